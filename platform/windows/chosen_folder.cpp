// SPDX-License-Identifier: MIT
// A chosen folder on Windows, and the folders that items need made inside it.
// The folder is opened once, by the name the user gave; from there on every
// name is opened, made or renamed relative to a folder's handle, and each
// folder on an item's way is opened without following a reparse point, so
// that nothing swapped in between two steps is ever followed.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pack/output_folder.h"
#include "pack/windows_names.h"
#include "platform/platform.h"
#include "platform/windows/at_name.h"
#include "platform/windows/folder_names.h"
#include "platform/windows/handle.h"
#include "platform/windows/names.h"
#include "platform/windows/relative.h"
#include "platform/windows/steps.h"
#include "platform/windows/temporary_file.h"

namespace pack::platform {

namespace {

using windows::Found;
using windows::Steps;
using windows::TemporaryFile;

constexpr DWORD kKept = windows::kKeptAttributes;

// What a folder's handle is opened for: its names looked up, made and listed.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// A folder of the chosen one, held open, and its names as the run first
// found them (see FolderNames): a name the folder lacked then is not looked
// at again, and one taken meanwhile is found taken by the rename.
struct Folder {
  explicit Folder(Handle opened) : handle(std::move(opened)) {}
  HANDLE get() const { return handle.get(); }
  Handle handle;
  windows::FolderNames names;
  bool listed = false;
};

// What accept() found at a name, for create(): its folder, held until then,
// and its last part there.
struct ChosenTarget : Target {
  std::shared_ptr<Folder> folder;
  std::wstring leaf;
  bool exists = false;
  DWORD attributes = 0;  // of the file there, where it exists
  NativeFile pack = kNoFile;
};

// The folders on an item's way and its last part, as characters: the empty
// parts and "." dropped, as a full path drops them.
void split(const std::wstring& wide, std::vector<std::wstring>* folders, std::wstring* leaf) {
  std::wstring part;
  for (std::size_t i = 0; i <= wide.size(); ++i) {
    if (i < wide.size() && !windows::is_separator(wide[i])) {
      part += wide[i];
      continue;
    }
    if (i == wide.size()) {
      *leaf = std::move(part);
    } else if (!part.empty() && part != L".") {
      folders->push_back(std::move(part));
    }
    part.clear();
  }
}

class ChosenFolder : public OutputFolder {
 public:
  ChosenFolder(Handle root, Existing existing, ChosenFolderSeams seams)
      : root_(std::make_shared<Folder>(std::move(root))),
        existing_(existing),
        steps_(std::move(seams.fault)),
        opening_(std::move(seams.opening)) {}

  std::unique_ptr<Target> look_up(const std::string& name, NativeFile pack, Refusal* why) override {
    *why = Refusal::kInvalidName;
    std::wstring wide;
    if (!windows::item_characters(name, &wide)) return nullptr;
    auto target = std::make_unique<ChosenTarget>();
    std::vector<std::wstring> folders;
    split(wide, &folders, &target->leaf);
    *why = Refusal::kNoFolder;
    // A device is no folder to the working folder, which meets it in a path;
    // relative to a handle it would be one, which no other program could open.
    for (const std::wstring& part : folders) {
      if (windows_names::is_device_name(windows::utf16(part))) return nullptr;
    }
    target->folder = folder_of(folders);
    if (!target->folder) return nullptr;
    target->pack = pack;
    Folder& folder = *target->folder;
    if (!folder.listed) {
      folder.names.read_in(folder.get(), steps_);
      folder.listed = true;
    }
    *why = Refusal::kNone;
    if (!folder.names.may_hold(target->leaf)) return target;
    *why = existing_ == Existing::kKeep ? kept_or_free(*target)
                                        : windows::refusal_of(look_at(*target));
    if (*why != Refusal::kNone) return nullptr;
    return target;
  }

  Written create(Target& accepted, const ItemData& data) override {
    auto& target = static_cast<ChosenTarget&>(accepted);
    const HANDLE folder = target.folder->get();
    TemporaryFile file(steps_);
    if (!file.open_in(folder)) return Written::kCannotCreate;
    if ((target.attributes & kKept) != 0 && !file.keep_attributes(target.attributes & kKept)) {
      return Written::kCannotCreate;
    }
    const Written written = file.write(data);
    if (written != Written::kOk) return written;
    TemporaryFile::Placed placed = file.commit_in(folder, target.leaf, target.exists);
    if (placed == TemporaryFile::Placed::kTaken) {
      // Taken by another program since the name was judged: kept as it is,
      // the file going with its handle; or judged now.
      if (existing_ == Existing::kKeep) return Written::kKept;
      if (windows::refusal_of(look_at(target)) != Refusal::kNone) return Written::kCannotCreate;
      if ((target.attributes & kKept) != 0 && !file.keep_attributes(target.attributes & kKept)) {
        return Written::kCannotCreate;
      }
      placed = file.commit_in(folder, target.leaf, true);
    }
    if (placed != TemporaryFile::Placed::kDone) return Written::kCannotCreate;
    target.folder->names.add(target.leaf);
    return file.close() ? Written::kOk : Written::kCannotCreate;
  }

 private:
  // The folders kept open for the items that follow, most recent first: a
  // few, so that a pack of deep names holds no more handles than these.
  static constexpr std::size_t kKeptFolders = 4;

  // The folder `folders` leads to inside the chosen one, each part opened
  // relative to its parent, made where missing; null where one cannot be
  // had as a real folder. Only the parent is held while its child is opened.
  std::shared_ptr<Folder> folder_of(const std::vector<std::wstring>& folders) {
    if (folders.empty()) return root_;
    // The folded parts, each ending in a backslash.
    std::wstring key;
    for (const std::wstring& part : folders) key += windows::folded(part) + L'\\';
    // The way goes on from the nearest folder that a recent item went to.
    std::shared_ptr<Folder> parent = root_;
    std::size_t nearest = 0;
    for (const Recent& recent : recent_) {
      const std::size_t size = recent.key.size();
      if (size > nearest && key.compare(0, size, recent.key) == 0) {
        parent = recent.folder;
        nearest = size;
      }
    }
    const auto taken = static_cast<std::size_t>(
        std::count(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(nearest), L'\\'));
    std::string parent_name;
    for (std::size_t i = 0; i < taken; ++i) {
      parent_name += (i == 0 ? "" : "/") + windows::to_ansi(folders[i]);
    }
    for (std::size_t i = taken; i < folders.size(); ++i) {
      const std::string part_name = windows::to_ansi(folders[i]);
      if (opening_) opening_(parent_name, part_name);
      Handle child = enter(parent->get(), folders[i]);
      if (!child) return nullptr;
      parent = std::make_shared<Folder>(std::move(child));
      parent_name += (parent_name.empty() ? "" : "/") + part_name;
    }
    for (auto recent = recent_.begin(); recent != recent_.end(); ++recent) {
      if (recent->key == key) {
        recent_.erase(recent);
        break;
      }
    }
    recent_.push_front(Recent{std::move(key), parent});
    if (recent_.size() > kKeptFolders) recent_.pop_back();
    return parent;
  }

  // `part` in `parent` as a folder: opened where it is one, made where
  // nothing is there. Not a link (a symbolic link or a junction, standing
  // there already or swapped in), nor a file: none such is followed. (wine 8
  // shows a link made on its host as what it leads to, with no reparse
  // point, and follows it itself, here and at an item's name; Windows has
  // the link's tag seen here.)
  Handle enter(HANDLE parent, const std::wstring& part) const {
    constexpr ULONG kAsFolder = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
    Handle folder;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (steps_.fail(Step::kOpenFolder)) return Handle();
      NTSTATUS status =
          windows::open_relative(parent, part, kFolderAccess, FILE_OPEN, kAsFolder, &folder);
      if (status == windows::kNameNotFound) {
        if (steps_.fail(Step::kMakeFolder)) return Handle();
        status =
            windows::open_relative(parent, part, kFolderAccess, FILE_CREATE, kAsFolder, &folder);
        // Made meanwhile by another program: opened as any other.
        if (status == windows::kNameCollision) continue;
        if (!NT_SUCCESS(status)) return Handle();
        // Made and opened by one call, with no reparse point; the open is a
        // step of its own, as where a folder is made, then opened.
        if (steps_.fail(Step::kOpenFolder)) return Handle();
        return folder;
      }
      if (!NT_SUCCESS(status)) return Handle();
      DWORD attributes = 0;
      DWORD tag = 0;
      if (!windows::attribute_tag(folder.get(), &attributes, &tag) ||
          windows::is_link(attributes, tag)) {
        return Handle();
      }
      return folder;
    }
    return Handle();
  }

  // What stands at the target's name, as the working folder judges it.
  Found look_at(ChosenTarget& target) const {
    target.exists = false;
    target.attributes = 0;
    if (steps_.fail(Step::kLookUp)) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return Found::kNothing;
      return error == ERROR_PATH_NOT_FOUND ? Found::kNoFolder : Found::kRefused;
    }
    Handle there;
    const NTSTATUS status =
        windows::open_relative(target.folder->get(), target.leaf, FILE_READ_ATTRIBUTES, FILE_OPEN,
                               FILE_OPEN_REPARSE_POINT, &there);
    if (status == windows::kNameNotFound) return Found::kNothing;
    DWORD attributes = 0;
    DWORD tag = 0;
    if (!NT_SUCCESS(status) || !windows::attribute_tag(there.get(), &attributes, &tag)) {
      return Found::kRefused;
    }
    // Where the folder cannot be listed, what answers cannot be told from a
    // short name's file, as the working folder cannot look at it.
    std::wstring full;
    if (!windows::full_name_of(target.folder->get(), target.leaf, &full)) return Found::kRefused;
    const Found found = windows::found_at(attributes, windows::same_name(target.leaf, full), [&] {
      const windows::FileIdentity ours = target.pack == kNoFile
                                             ? windows::FileIdentity{}
                                             : windows::identity_of(handle_of(target.pack));
      return windows::same_file(ours, windows::identity_of(there.get()));
    });
    if (found != Found::kReplaceable) return found;
    target.exists = true;
    target.attributes = attributes;
    return found;
  }

  // For a folder that keeps what it finds: whether anything at all stands at
  // the name, a link (even a dangling one) as it is, never followed.
  Refusal kept_or_free(const ChosenTarget& target) const {
    Handle there;
    if (steps_.fail(Step::kLookUp)) {
      return GetLastError() == ERROR_FILE_NOT_FOUND ? Refusal::kNone : Refusal::kNotReplaceable;
    }
    const NTSTATUS status =
        windows::open_relative(target.folder->get(), target.leaf, FILE_READ_ATTRIBUTES, FILE_OPEN,
                               FILE_OPEN_REPARSE_POINT, &there);
    if (NT_SUCCESS(status)) return Refusal::kKept;
    switch (windows::error_of(status)) {
      case ERROR_FILE_NOT_FOUND:
        return Refusal::kNone;
      case ERROR_ACCESS_DENIED:  // there, but not to be looked at
      case ERROR_SHARING_VIOLATION:
        return Refusal::kKept;
      default:
        return Refusal::kNotReplaceable;
    }
  }

  std::shared_ptr<Folder> root_;
  Existing existing_;
  Steps steps_;
  std::function<void(const std::string&, const std::string&)> opening_;
  struct Recent {
    std::wstring key;  // its parts folded, each ending in a backslash
    std::shared_ptr<Folder> folder;
  };
  std::list<Recent> recent_;
};

}  // namespace

std::unique_ptr<OutputFolder> chosen_folder(const PathChar* dir, Existing existing,
                                            FolderTrouble* trouble, std::string* reason,
                                            ChosenFolderSeams seams) {
  *trouble = FolderTrouble::kNone;
  reason->clear();
  const Steps steps(seams.fault);
  const auto refuse = [&](FolderTrouble why, DWORD error) {
    *trouble = why;
    *reason = windows::error_text(error);
    return nullptr;
  };
  // The folder as the user names it, through any link on its way or at it.
  const std::wstring path =
      windows::long_path(dir == nullptr ? L"." : dir, windows::DeviceNamespace::kKept);
  if (path.empty()) return refuse(FolderTrouble::kCannotEnter, ERROR_INVALID_NAME);
  // Made if missing, not its parents; where it stands, whatever stops the
  // making is left to the opening to say.
  DWORD made = ERROR_ALREADY_EXISTS;
  if (dir != nullptr) {
    if (steps.fail(Step::kMakeFolder)) return refuse(FolderTrouble::kCannotMake, GetLastError());
    if (!CreateDirectoryW(path.c_str(), nullptr)) made = GetLastError();
  }
  if (steps.fail(Step::kOpenFolder)) return refuse(FolderTrouble::kCannotEnter, GetLastError());
  Handle root(CreateFileW(path.c_str(), kFolderAccess | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!root) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return refuse(FolderTrouble::kCannotMake, made != ERROR_ALREADY_EXISTS ? made : error);
    }
    return refuse(FolderTrouble::kCannotEnter, error);
  }
  DWORD attributes = 0;
  DWORD tag = 0;
  if (!windows::attribute_tag(root.get(), &attributes, &tag)) {
    return refuse(FolderTrouble::kCannotEnter, GetLastError());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return refuse(FolderTrouble::kCannotEnter, ERROR_DIRECTORY);
  }
  return std::make_unique<ChosenFolder>(std::move(root), existing, std::move(seams));
}

}  // namespace pack::platform
