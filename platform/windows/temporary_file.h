// SPDX-License-Identifier: MIT
// An item's file before it has its name: created beside its target under a
// name of our own, marked for deletion from the start, so that whatever ends
// the process (a console event, taskkill /f, a crash) leaves nothing of it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "pack/input_stream.h"
#include "pack/output_folder.h"
#include "platform/platform.h"
#include "platform/windows/handle.h"
#include "platform/windows/item_copy.h"
#include "platform/windows/steps.h"

namespace pack::platform::windows {

// The attributes of a replaced file that the new one keeps, as a replaced
// file keeps its mode on POSIX: a desktop.ini stays a system file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

class TemporaryFile {
 public:
  explicit TemporaryFile(const Steps& steps) : steps_(steps) {}
  // Whatever is left of the file goes with its handle.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates the file in `folder`, a full path ending in its separator, marked
  // for deletion and known to the console control handler.
  bool open(std::wstring_view folder);
  // The same in the folder of the handle `folder`, named relative to it.
  bool open_in(HANDLE folder);
  // The attributes of the file it replaces that a new file lacks (hidden,
  // system), given before any data.
  bool keep_attributes(DWORD attributes);
  Written write(const ItemData& data) { return write_item(file_.get(), data, steps_); }

  enum class Placed { kDone, kTaken, kFailed };
  // Gives the file the name `target`, a full path in the long-path form,
  // through its handle: without replacing anything unless `replace`, when
  // kTaken says the name holds a file. A target held open elsewhere for a
  // moment is waited for.
  Placed commit(const std::wstring& target, bool replace);
  // The same for the name `leaf` in the folder of the handle `folder`,
  // renamed relative to that handle.
  Placed commit_in(HANDLE folder, const std::wstring& leaf, bool replace);
  // Closes the file, in place or not.
  bool close();

 private:
  // Where `folder` is null, `folder_path` ends in its separator and the
  // names are full paths; else they are relative to `folder`.
  bool create(HANDLE folder, std::wstring_view folder_path);
  Placed commit(HANDLE folder, const std::wstring& target, bool replace);
  // kDone, or kTaken where the rename itself was refused (its error is the
  // thread's last error), or kFailed where it could not even be tried.
  Placed rename(HANDLE folder, const std::wstring& target, bool replace);
  bool mark(bool gone);

  const Steps& steps_;
  Handle file_;
  bool placed_ = false;  // the file has its name: it is the item's, not ours
};

}  // namespace pack::platform::windows
