// SPDX-License-Identifier: MIT
#include "platform/windows/folder_names.h"

#include "platform/windows/names.h"
#include "platform/windows/relative.h"

namespace pack::platform::windows {

bool FolderNames::read(const std::wstring& folder, const Steps& steps) {
  names_.clear();
  complete_ = false;
  WIN32_FIND_DATAW found;
  const HANDLE find =
      steps.fail(Step::kLookUp)
          ? INVALID_HANDLE_VALUE
          : FindFirstFileExW((folder + L"*").c_str(), FindExInfoStandard, &found,
                             FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // An empty root has not even "." to list; a folder that cannot be
    // listed has its names looked up one by one.
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) return false;
    complete_ = error == ERROR_FILE_NOT_FOUND;
    return true;
  }
  do {
    names_.insert(folded(found.cFileName));
    if (found.cAlternateFileName[0] != L'\0') names_.insert(folded(found.cAlternateFileName));
  } while (names_.size() < kMostNames && FindNextFileW(find, &found));
  complete_ = names_.size() < kMostNames && GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(find);
  // A folder too large to keep in mind has its names looked up one by one,
  // as NTFS does cheaply from its index.
  if (!complete_) names_ = {};
  return true;
}

void FolderNames::read_in(HANDLE folder, const Steps& steps) {
  names_.clear();
  // A folder that cannot be listed has its names looked up one by one.
  complete_ = !steps.fail(Step::kLookUp) &&
              list_names(folder, [this](std::wstring_view name, std::wstring_view short_name) {
                names_.insert(folded(name));
                if (!short_name.empty()) names_.insert(folded(short_name));
                return names_.size() < kMostNames;
              });
  if (!complete_) names_ = {};
}

bool FolderNames::may_hold(std::wstring_view leaf) const {
  return !complete_ || names_.count(folded(leaf)) != 0;
}

void FolderNames::add(std::wstring_view leaf) {
  if (complete_) names_.insert(folded(leaf));
}

}  // namespace pack::platform::windows
