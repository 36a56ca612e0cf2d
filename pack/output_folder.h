// SPDX-License-Identifier: MIT
// Where the reader puts the items: the working folder of the run, or one that
// a test stands in with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pack/input_stream.h"
#include "pack/item_name.h"

namespace pack {

enum class Written {
  kOk,
  kCannotCreate,  // the file could not be made, written or put in place
  kReadError,     // the item's data could not be read while it was written
                  // (a pack that shrank under a copy or a mapping)
  kNoMemory,      // no way to copy the data could be had, not even a buffer
  kKept,          // a folder that keeps existing names found one taken
                  // meanwhile: nothing replaced, nothing of the attempt left
};

// What accept() found at a name, kept for create() so that the name is
// resolved once. Each folder has a kind of its own.
class Target {
 public:
  virtual ~Target() = default;
};

class OutputFolder {
 public:
  virtual ~OutputFolder() = default;
  // Whether a file can be made under `name`, judged without writing anything,
  // so that the reader can refuse a name before it reads the data: first by
  // the rules of the name alone, then by what this folder holds. `pack` is the
  // open pack: the Windows folder refuses a name that leads to it; the POSIX
  // folder takes no notice of it, and an item named like the pack replaces
  // it by a rename, while the run reads on from the original through the open
  // pack. Null if refused, with the reason in `*why` where it is asked for.
  std::unique_ptr<Target> accept(const std::string& name, NativeFile pack, Refusal* why = nullptr) {
    Refusal refusal = judge_name(name);
    std::unique_ptr<Target> target;
    if (refusal == Refusal::kNone) target = look_up(name, pack, &refusal);
    if (why != nullptr) *why = target ? Refusal::kNone : refusal;
    return target;
  }
  // The same for an item of `size` bytes, as the reader asks: a folder may
  // leave the look at the name to create() where that costs the item nothing
  // that shows, a small item whose write finds out for itself whether the
  // name is free. Refusals and their lines stay the same.
  std::unique_ptr<Target> accept(const std::string& name, NativeFile pack, std::uint64_t size,
                                 Refusal* why) {
    Refusal refusal = judge_name(name);
    std::unique_ptr<Target> target;
    if (refusal == Refusal::kNone) target = look_up_item(name, pack, size, &refusal);
    if (why != nullptr) *why = target ? Refusal::kNone : refusal;
    return target;
  }
  // Makes the accepted name hold exactly `data`, as a new file that takes the
  // name only once complete. On failure the name holds what it held before,
  // and nothing of the attempt is left.
  virtual Written create(Target& target, const ItemData& data) = 0;

 protected:
  // The folder's part of accept(), for a name that its rules let through: not
  // where it names no file (empty, ".", ending in a separator), nor where a
  // folder on the way is missing, nor where a folder, a device or a file that
  // cannot be replaced stands. Null if refused, with the reason in `*why`.
  virtual std::unique_ptr<Target> look_up(const std::string& name, NativeFile pack,
                                          Refusal* why) = 0;
  // look_up() for an item whose size is known.
  virtual std::unique_ptr<Target> look_up_item(const std::string& name, NativeFile pack,
                                               std::uint64_t size, Refusal* why) {
    (void)size;
    return look_up(name, pack, why);
  }
};

}  // namespace pack
