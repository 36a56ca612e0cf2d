// SPDX-License-Identifier: MIT
// What the packer's writer of the pack (pack_out.cpp, the same on every
// platform) asks of the system: what stands at OUT, the temporary file that
// the pack is written through, and the files read into it. Each platform's
// pack_out.cpp has the calls; the buffer, the checks of each file's size and
// the judging of OUT are the shared writer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pack/input_stream.h"
#include "pack/output_folder.h"
#include "pack/pack_plan.h"
#include "platform/platform.h"

namespace pack::platform {

// What stands at OUT, as far as the platform tells it apart.
enum class AtOut {
  kNoName,   // OUT names no file: it ends in a separator, say
  kNothing,  // no file: the pack takes a free name
  kFile,     // a file, which the pack replaces
  kFolder,
  kOther,  // a link, a device, a FIFO: what a user may mean to write through
  // A read-only file, which Windows does not replace (it would refuse the
  // rename only once the whole pack is written); POSIX replaces it.
  kReadOnly,
};

// What an open file to be packed is, from its descriptor or handle: what
// tells it from another and what tells that it changed.
struct FileState {
  bool regular = false;  // a regular file, not a link, a folder or a device
  std::uint64_t size = 0;
  FileId id;
  // Its times of last modification and of last change (of its data or of
  // what the system keeps about it), in the system's own units.
  std::int64_t modified = 0;
  std::int64_t changed = 0;
};

// The pack's own file, beside OUT, and the calls that fill it. Each call
// that fails gives the system's words for why in `*why`.
class PackFile {
 public:
  virtual ~PackFile() = default;
  // Creates the temporary file.
  virtual bool begin(std::string* why) = 0;
  // Appends `size` bytes from memory.
  bool append(const char* bytes, std::size_t size, std::string* why) {
    ItemData data;
    data.size = size;
    data.bytes = bytes;
    return write(data, why) == Written::kOk;
  }
  // Appends the whole of `file`, `size` bytes from its start, by the ways of
  // copying an item. `*why` is given only where it fails.
  Written append_file(NativeFile file, std::size_t size, std::string* why) {
    ItemData data;
    data.size = size;
    data.file = file;
    return write(data, why);
  }
  // Reads up to `want` bytes of `file` from `at`, where its reads so far
  // have left it: how many, 0 at its end, or -1.
  virtual long long read(NativeFile file, char* into, std::size_t want, std::uint64_t at,
                         std::string* why) = 0;
  // What `file` is now; false where the system cannot tell.
  virtual bool state(NativeFile file, FileState* state, std::string* why) = 0;
  // Puts the complete pack in place under OUT; false with the whole reason.
  virtual bool commit(std::string* error) = 0;
  // Before begin(): a new OUT takes the execute bits of `stub`, less the
  // umask, where the platform has such bits.
  virtual void take_execute_bits(const PathChar* stub) { (void)stub; }

 private:
  // Appends `data` as an item is written; `*why` only where it fails.
  virtual Written write(const ItemData& data, std::string* why) = 0;
};

// OUT looked at, what stands there in `*found`, and its pack's file ready to
// begin. Null with the reason where OUT cannot be looked at (its folder
// cannot be opened). A test may fail any step of the write, as for
// working_folder().
std::unique_ptr<PackFile> pack_file_at(const PathChar* out, AtOut* found, FaultHook fault,
                                       std::size_t most_per_call, std::string* error);

// The pack's file for the standard output: begin() makes an unnamed file in
// the temporary folder, which nothing can leave behind, and commit() sends
// what it holds to the standard output.
std::unique_ptr<PackFile> standard_output_pack_file(FaultHook fault, std::size_t most_per_call);

// The system's words for a lack of memory.
std::string no_memory_words();

}  // namespace pack::platform
