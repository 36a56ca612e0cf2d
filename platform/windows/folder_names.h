// SPDX-License-Identifier: MIT
// The names in one folder on Windows, long and short, case folded: read once,
// when the run first puts an item there, and kept as the run adds its own.
// Under wine every lookup of a name that is not there reads the whole folder,
// and a plain write of a new file takes one; so a name is looked at on its
// own only where the folder has it. Another program's change is seen by the
// folder's time of change, or at the latest when the name is found taken.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace pack::platform::windows {

class FolderNames {
 public:
  // Past this many names a folder's listing would cost more memory than its
  // lookups cost time.
  static constexpr std::size_t kMostNames = 50000;

  // Lists `folder`, a full path ending in its separator. False where the
  // folder is not there to put a file in.
  bool read(const std::wstring& folder);
  // Whether the names read are still the folder's, but for the run's own.
  bool current(const std::wstring& folder) const { return changed(folder) == changed_; }
  // Whether a file may stand under `leaf`.
  bool may_hold(std::wstring_view leaf) const;
  // The run has put a file under `leaf`.
  void add(std::wstring_view leaf, const std::wstring& folder);

 private:
  static std::uint64_t changed(const std::wstring& folder);

  std::unordered_set<std::wstring> names_;
  bool complete_ = false;
  std::uint64_t changed_ = 0;
};

}  // namespace pack::platform::windows
