// SPDX-License-Identifier: MIT
// The names in one folder on Windows, long and short, case folded: read once,
// when the run first puts an item there, and kept as the run adds its own.
// Under wine every lookup of a name that is not there reads the whole folder,
// and a plain write of a new file takes one; so a name is looked at on its
// own only where the folder has it, and the folder is not asked again. What
// another program does there meanwhile is seen all the same: a name it takes
// is found taken when the item's file is given it, and judged then; a name it
// frees is looked at once more and found free.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/windows/temporary_file.h"

namespace pack::platform::windows {

class FolderNames {
 public:
  // Past this many names a folder's listing would cost more memory than its
  // lookups cost time.
  static constexpr std::size_t kMostNames = 50000;

  // Lists `folder`, a full path ending in its separator, in one lookup.
  // False where the folder is not there to put a file in.
  bool read(const std::wstring& folder, const Steps& steps);
  // Lists the folder of the handle `folder`, through a handle of its own.
  void read_in(HANDLE folder, const Steps& steps);
  // Whether a file may stand under `leaf`.
  bool may_hold(std::wstring_view leaf) const;
  // The run has put a file under `leaf`.
  void add(std::wstring_view leaf);

 private:
  std::unordered_set<std::wstring> names_;
  bool complete_ = false;  // every name of the folder is in names_
};

}  // namespace pack::platform::windows
