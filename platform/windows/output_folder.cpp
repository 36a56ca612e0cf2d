// SPDX-License-Identifier: MIT
// The working folder on Windows: a name judged once, in its full form, before
// the item's data is read; the data put in place through a temporary file.
#include "pack/output_folder.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/platform.h"
#include "platform/windows/names.h"
#include "platform/windows/temporary_file.h"

namespace pack::platform {

namespace {

using windows::folded;
using windows::long_path;
using windows::Steps;
using windows::TemporaryFile;

// What accept() found at a name, for create().
struct WindowsTarget : Target {
  std::wstring path;     // in the long-path form
  std::size_t leaf = 0;  // where its last part starts
  bool exists = false;
  DWORD attributes = 0;  // of the file there, where it exists
  NativeFile pack = kNoFile;
};

// The attributes of a replaced file that the new one keeps, as a replaced
// file keeps its mode on POSIX: a desktop.ini stays a system file.
constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool same_file(NativeFile pack, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION ours, theirs;
  if (pack == kNoFile || !GetFileInformationByHandle(reinterpret_cast<HANDLE>(pack), &ours)) {
    return false;
  }
  // The name itself, not what a link there leads to: a link is replaced.
  const HANDLE h = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool got = GetFileInformationByHandle(h, &theirs) != 0;
  CloseHandle(h);
  return got && ours.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
         ours.nFileIndexHigh == theirs.nFileIndexHigh && ours.nFileIndexLow == theirs.nFileIndexLow;
}

enum class Found { kNothing, kReplaceable, kRefused, kShortName, kNoFolder };

// What stands at `target`, looked at closely: a folder, a read-only file, a
// file that answers to the name only as its 8.3 short name, and the open
// pack itself are not replaced. (Windows does not replace a read-only file;
// wine would, so it is checked here.) On NTFS a file answers to its short
// name too, so that an item named "QUARTE~1.DOC" would otherwise replace
// "Quarterly Report.docx", a file the pack never names.
Found look_at(WindowsTarget& target) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(target.path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Found::kNothing;
    return error == ERROR_PATH_NOT_FOUND ? Found::kNoFolder : Found::kRefused;
  }
  FindClose(find);
  const std::wstring_view leaf = std::wstring_view(target.path).substr(target.leaf);
  if (CompareStringOrdinal(leaf.data(), static_cast<int>(leaf.size()), found.cFileName, -1, TRUE) !=
      CSTR_EQUAL) {
    return Found::kShortName;
  }
  if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 ||
      same_file(target.pack, target.path)) {
    return Found::kRefused;
  }
  target.exists = true;
  target.attributes = found.dwFileAttributes;
  return Found::kReplaceable;
}

// Why a name is refused for what look_at() found there.
Refusal refusal_of(Found found) {
  switch (found) {
    case Found::kShortName:
      return Refusal::kInvalidName;
    case Found::kNoFolder:
      return Refusal::kNoFolder;
    case Found::kNothing:
    case Found::kReplaceable:
      return Refusal::kNone;
    case Found::kRefused:
      break;
  }
  return Refusal::kNotReplaceable;
}

// The names in one folder, long and short, case folded: read once, when the
// run first puts an item there, and kept as the run adds its own. Under wine
// every lookup of a name that is not there reads the whole folder, and a
// plain write of a new file takes one; so a name is looked at on its own
// only where the folder has it. Another program's change is seen by the
// folder's time of change, or at the latest when the name is found taken.
class FolderNames {
 public:
  // Past this many names a folder's listing would cost more memory than its
  // lookups cost time.
  static constexpr std::size_t kMostNames = 50000;

  // False where the folder is not there to put a file in.
  bool read(const std::wstring& folder) {
    names_.clear();
    complete_ = false;
    changed_ = changed(folder);
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileExW((folder + L"*").c_str(), FindExInfoStandard, &found,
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
  // Whether the names read are still the folder's, but for the run's own.
  bool current(const std::wstring& folder) const { return changed(folder) == changed_; }
  // Whether a file may stand under `leaf`.
  bool may_hold(std::wstring_view leaf) const {
    return !complete_ || names_.count(folded(leaf)) != 0;
  }
  // The run has put a file under `leaf`.
  void add(std::wstring_view leaf, const std::wstring& folder) {
    names_.insert(folded(leaf));
    changed_ = changed(folder);
  }

 private:
  static std::uint64_t changed(const std::wstring& folder) {
    // The folder by its own name, without the separator, but for a root.
    const std::wstring self = folder.size() > 7 ? folder.substr(0, folder.size() - 1) : folder;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(self.c_str(), GetFileExInfoStandard, &data)) return 0;
    return std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
           data.ftLastWriteTime.dwLowDateTime;
  }

  std::unordered_set<std::wstring> names_;
  bool complete_ = false;
  std::uint64_t changed_ = 0;
};

class WorkingFolder : public OutputFolder {
 public:
  explicit WorkingFolder(FaultHook fault) : steps_(std::move(fault)) {}

  std::unique_ptr<Target> look_up(const std::string& name, NativeFile pack, Refusal* why) override {
    *why = Refusal::kInvalidName;
    std::wstring wide;
    if (!windows::to_wide(name, &wide) || !windows::creatable(wide)) return nullptr;
    // Judged as characters: a trail byte of a double-byte character may be '\\'.
    const std::size_t named_leaf = windows::leaf_of(wide);
    if (named_leaf == wide.size() || wide.compare(named_leaf, std::wstring::npos, L".") == 0) {
      return nullptr;
    }
    auto target = std::make_unique<WindowsTarget>();
    target->path = long_path(wide);
    if (target->path.empty()) return nullptr;
    target->leaf = windows::leaf_of(target->path);
    const std::wstring folder = target->path.substr(0, target->leaf);
    FolderNames* names = names_of(folder);
    *why = Refusal::kNoFolder;
    if (names == nullptr) return nullptr;
    target->pack = pack;
    if (names->may_hold(std::wstring_view(target->path).substr(target->leaf))) {
      *why = refusal_of(look_at(*target));
      if (*why != Refusal::kNone) return nullptr;
    }
    *why = Refusal::kNone;
    return target;
  }

  Written create(Target& accepted, const ItemData& data) override {
    auto& target = static_cast<WindowsTarget&>(accepted);
    const std::wstring folder = target.path.substr(0, target.leaf);
    TemporaryFile file(steps_);
    if (!file.open(folder)) return Written::kCannotCreate;
    if ((target.attributes & kKept) != 0 && !file.keep_attributes(target.attributes & kKept)) {
      return Written::kCannotCreate;
    }
    const Written written = file.write(data);
    if (written != Written::kOk) return written;
    TemporaryFile::Placed placed = file.commit(target.path, target.exists);
    if (placed == TemporaryFile::Placed::kTaken) {
      // Made by another program since the name was judged: judged now.
      if (refusal_of(look_at(target)) != Refusal::kNone) return Written::kCannotCreate;
      if ((target.attributes & kKept) != 0 && !file.keep_attributes(target.attributes & kKept)) {
        return Written::kCannotCreate;
      }
      placed = file.commit(target.path, true);
    }
    if (placed != TemporaryFile::Placed::kDone) return Written::kCannotCreate;
    const auto names = folders_.find(folded(folder));
    if (names != folders_.end()) {
      names->second.add(std::wstring_view(target.path).substr(target.leaf), folder);
    }
    return file.close() ? Written::kOk : Written::kCannotCreate;
  }

 private:
  // The folder's names, read again where another program changed it; null
  // where there is no such folder.
  FolderNames* names_of(const std::wstring& folder) {
    const std::wstring key = folded(folder);
    auto found = folders_.find(key);
    if (found != folders_.end() && found->second.current(folder)) return &found->second;
    FolderNames names;
    if (!names.read(folder)) {
      if (found != folders_.end()) folders_.erase(found);
      return nullptr;
    }
    return &(folders_[key] = std::move(names));
  }

  Steps steps_;
  std::map<std::wstring, FolderNames> folders_;
};

}  // namespace

std::unique_ptr<OutputFolder> working_folder() { return working_folder(nullptr); }

std::unique_ptr<OutputFolder> working_folder(FaultHook fault) {
  return std::make_unique<WorkingFolder>(std::move(fault));
}

}  // namespace pack::platform
