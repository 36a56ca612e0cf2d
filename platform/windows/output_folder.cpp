// SPDX-License-Identifier: MIT
// The working folder on Windows: a name judged once, in its full form, before
// the item's data is read; the data put in place through a temporary file.
#include "pack/output_folder.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "pack/windows_names.h"
#include "platform/platform.h"
#include "platform/windows/at_name.h"
#include "platform/windows/folder_names.h"
#include "platform/windows/handle.h"
#include "platform/windows/names.h"
#include "platform/windows/temporary_file.h"

namespace pack::platform {

namespace {

using windows::folded;
using windows::FolderNames;
using windows::Found;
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

constexpr DWORD kKept = windows::kKeptAttributes;

// Whether `path` names the open pack itself.
bool is_the_pack(NativeFile pack, const std::wstring& path, const Steps& steps) {
  const windows::FileIdentity ours =
      pack == kNoFile ? windows::FileIdentity{} : windows::identity_of(handle_of(pack));
  if (!ours.known || steps.fail(Step::kLookUp)) return false;
  // The name itself, not what a link there leads to: a link is replaced.
  const Handle theirs(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return theirs && windows::same_file(ours, windows::identity_of(theirs.get()));
}

// What stands at `target`, looked at closely (see windows::found_at).
Found look_at(WindowsTarget& target, const Steps& steps) {
  WIN32_FIND_DATAW found;
  const HANDLE find = steps.fail(Step::kLookUp) ? INVALID_HANDLE_VALUE
                                                : FindFirstFileW(target.path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Found::kNothing;
    return error == ERROR_PATH_NOT_FOUND ? Found::kNoFolder : Found::kRefused;
  }
  FindClose(find);
  const std::wstring_view leaf = std::wstring_view(target.path).substr(target.leaf);
  const Found there =
      windows::found_at(found.dwFileAttributes, windows::same_name(leaf, found.cFileName),
                        [&] { return is_the_pack(target.pack, target.path, steps); });
  if (there != Found::kReplaceable) return there;
  target.exists = true;
  target.attributes = found.dwFileAttributes;
  return Found::kReplaceable;
}

class WorkingFolder : public OutputFolder {
 public:
  WorkingFolder(FaultHook fault, std::size_t most_per_call)
      : steps_(std::move(fault), most_per_call) {}

  std::unique_ptr<Target> look_up(const std::string& name, NativeFile pack, Refusal* why) override {
    *why = Refusal::kInvalidName;
    std::wstring wide;
    if (!windows::item_characters(name, &wide)) return nullptr;
    auto target = std::make_unique<WindowsTarget>();
    target->path = long_path(wide, windows::DeviceNamespace::kRefused);
    if (target->path.empty()) return nullptr;
    target->leaf = windows::leaf_of(target->path);
    const std::wstring folder = target->path.substr(0, target->leaf);
    FolderNames* names = names_of(folder);
    *why = Refusal::kNoFolder;
    if (names == nullptr) return nullptr;
    target->pack = pack;
    if (names->may_hold(std::wstring_view(target->path).substr(target->leaf))) {
      *why = windows::refusal_of(look_at(*target, steps_));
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
      if (windows::refusal_of(look_at(target, steps_)) != Refusal::kNone) {
        return Written::kCannotCreate;
      }
      if ((target.attributes & kKept) != 0 && !file.keep_attributes(target.attributes & kKept)) {
        return Written::kCannotCreate;
      }
      placed = file.commit(target.path, true);
    }
    if (placed != TemporaryFile::Placed::kDone) return Written::kCannotCreate;
    const auto names = folders_.find(folded(folder));
    if (names != folders_.end()) {
      names->second.add(std::wstring_view(target.path).substr(target.leaf));
    }
    return file.close() ? Written::kOk : Written::kCannotCreate;
  }

 private:
  // The folder's names, read when the run first comes to it; null where
  // there is no such folder.
  FolderNames* names_of(const std::wstring& folder) {
    const std::wstring key = folded(folder);
    const auto found = folders_.find(key);
    if (found != folders_.end()) return &found->second;
    FolderNames names;
    if (!names.read(folder, steps_)) return nullptr;
    return &(folders_[key] = std::move(names));
  }

  Steps steps_;
  std::map<std::wstring, FolderNames> folders_;
};

}  // namespace

std::unique_ptr<OutputFolder> working_folder() { return working_folder(nullptr); }

std::unique_ptr<OutputFolder> working_folder(FaultHook fault, std::size_t most_per_call) {
  return std::make_unique<WorkingFolder>(std::move(fault), most_per_call);
}

}  // namespace pack::platform
