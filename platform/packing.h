// SPDX-License-Identifier: MIT
// What the packer needs of the operating system: the folder its paths are
// named in, walked (tree.cpp), and the pack written under a temporary name
// beside its target (pack_out.cpp), a file per concern in each platform's
// folder.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pack/pack_plan.h"
#include "platform/platform.h"

namespace pack::platform {

// --- The tree (tree.cpp) ---

// The folder that the paths are named in. Names are stored bytes, '/'
// between parts; on Windows, the ANSI code page's, as the unpacker there
// reads them.
class PackSource : public Tree {
 public:
  // The file walked as `item`, opened for reading, or kNoFile with the
  // reason. What stands at its name is opened as it is, never through a link
  // (but where the walk reached the file through one) and without waiting
  // for a FIFO's writer, so that what was swapped in since the walk shows as
  // such: `*link` where a link stands there now. Whether it is the file
  // walked is the writer's to judge, by its identity.
  virtual NativeFile open_file(const PlannedItem& item, bool* link, std::string* error) = 0;
  // Whether `path`, as given, is the pack being written, by file identity.
  virtual bool names_out(const PathChar* path) = 0;
};

// `folder`, or the working folder where it is null; `out` is the pack to be
// written, recognised by its identity wherever the walk meets it. Null with
// the reason where the folder cannot be opened.
std::unique_ptr<PackSource> open_source(const PathChar* folder, const PathChar* out,
                                        std::string* error);

// An argument as a stored name: its bytes on POSIX; on Windows its ANSI form,
// false where that code page cannot hold it.
bool stored_form(const PathChar* argument, std::string* bytes);

// The rules of names on this platform, for pack::plan(): whether bytes of
// 0x80 and above and '\' are unportable here, and how Windows folds case.
Rules name_rules();

// Closes a file of open_file().
void close_file(NativeFile file);

// --- The pack written (pack_out.cpp) ---
//
// One writer for every platform (platform/pack_out.cpp), over each
// platform's system calls (pack_file.h): through the temporary file and the
// ways of copying that the output folder writes an item through
// (temporary_file.cpp, item_copy.cpp), and so behind the same steps.

// Called once an item's file is open and its size checked, before its data
// is read: a test changes the file there, as another program may.
using BeforeData = std::function<void(const std::string& name)>;

class PackOut {
 public:
  virtual ~PackOut() = default;
  // Appends bytes; false with the reason.
  virtual bool write(std::string_view bytes, std::string* error) = 0;
  enum class Copied { kOk, kCannotRead, kReplaced, kChanged, kCannotWrite };
  // Appends the item's data from its file, by the kernel where it can. A file
  // that is not the one walked (no regular file, or another by its identity)
  // is kReplaced; one that is not `item.size` bytes long when it is read, or
  // whose size or times differ after its copy from before it, kChanged.
  virtual Copied copy(PackSource& from, const PlannedItem& item, std::string* error) = 0;
  // Puts the complete pack in place under its name. Until then, and after
  // any failure, the name holds what it held before and the temporary file
  // is removed, on an ending signal too.
  virtual bool commit(std::string* error) = 0;
};

// The pack `out`, begun as a temporary file beside it. Null with the reason.
// A test may fail any step of the write, and have each call of a way of
// copying move at most `most_per_call` bytes, as for working_folder().
std::unique_ptr<PackOut> create_pack_out(const PathChar* out, std::string* error,
                                         BeforeData before = {}, FaultHook fault = {},
                                         std::size_t most_per_call = 0);
// The same behind the stub `stub` (null for none). A new OUT takes the
// stub's execute bits, less the umask, as cp gives a new file its source's
// mode; one replaced keeps its own mode. `out` null: the standard output,
// the pack made whole in an unnamed file of the temporary folder and sent
// only by commit().
std::unique_ptr<PackOut> create_pack_out(const PathChar* out, const PathChar* stub,
                                         std::string* error, BeforeData before = {},
                                         FaultHook fault = {}, std::size_t most_per_call = 0);

// A path in the platform's characters.
using NativePath = std::basic_string<PathChar>;
// A path that names the file standard output goes to, for the walk to know
// it by its identity; one that names nothing where it is none (a pipe).
NativePath standard_output_path();

// The whole of a small file, such as a stub; false with the reason.
bool read_whole(const PathChar* path, std::string* bytes, std::string* error);

}  // namespace pack::platform
