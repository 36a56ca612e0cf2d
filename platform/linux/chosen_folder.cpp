// SPDX-License-Identifier: MIT
// A chosen folder, and the folders that items need made inside it: each part
// of a name's way made and opened relative to its parent's descriptor, never
// through a link, so that no name leads out of the chosen folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/item_name.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/folder_names.h"
#include "platform/linux/output_folder.h"
#include "platform/linux/steps.h"
#include "platform/platform.h"

namespace pack::platform {

namespace {

using Held = std::shared_ptr<const Descriptor>;

// A real folder `part` in `parent`, opened without following a link; -1
// with errno where none stands there, or something else does.
int open_folder(const Steps& steps, int parent, const char* part) {
  return steps(Step::kOpenFolder,
               [&] { return openat(parent, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

class ChosenFolder : public LinuxFolder {
 public:
  ChosenFolder(Held root, Existing existing, ChosenFolderSeams seams)
      : LinuxFolder(std::move(seams.fault), 0, existing == Existing::kKeep),
        root_(std::move(root)),
        opening_(std::move(seams.opening)) {}

 protected:
  Folder folder_of(const Place& place, Refusal* why) override {
    // The whole name is judged before any folder is made for it.
    std::vector<std::string_view> parts;
    ByteParts split(place.folder);
    std::string_view part;
    while (split.next(&part)) {
      if (part.empty() || part == ".") continue;
      if (part.size() > NAME_MAX) {
        *why = Refusal::kNoFolder;
        return {-1, nullptr};
      }
      parts.push_back(part);
    }
    if (place.leaf.size() > NAME_MAX) {
      *why = Refusal::kInvalidName;
      return {-1, nullptr};
    }
    if (parts.empty()) return {root_->get(), root_};
    std::string path;
    for (const std::string_view p : parts) {
      if (!path.empty()) path += '/';
      path.append(p);
    }
    // The way goes on from the nearest folder that a recent item went to.
    Held at = root_;
    std::string at_path;
    for (const Cached& cached : cache_) {
      const std::string& known = cached.path;
      if (known.size() <= at_path.size() || path.compare(0, known.size(), known) != 0) continue;
      if (known.size() < path.size() && path[known.size()] != '/') continue;
      at = cached.folder;
      at_path = known;
    }
    std::size_t taken = 0;
    if (!at_path.empty()) {
      taken = 1;
      for (const char c : at_path) taken += c == '/' ? 1 : 0;
    }
    // Only the parent is held while its child is opened.
    for (std::size_t i = taken; i < parts.size(); ++i) {
      const std::string child(parts[i]);
      Held next = enter(*at, at_path, child);
      if (!next) {
        *why = Refusal::kNoFolder;
        return {-1, nullptr};
      }
      at = std::move(next);
      if (!at_path.empty()) at_path += '/';
      at_path += child;
    }
    remember(path, at);
    return {at->get(), at};
  }

 private:
  struct Cached {
    std::string path;
    Held folder;
  };
  // Recent folders, the latest first: items in byte order of their names
  // come folder by folder, and siblings share their parents.
  static constexpr std::size_t kCached = 4;

  // The folder `part` inside `parent` (at `parent_path` in the chosen
  // folder), made where nothing stands there; null where something else
  // stands there or it cannot be made.
  Held enter(const Descriptor& parent, const std::string& parent_path, const std::string& part) {
    if (opening_) opening_(parent_path, part);
    int fd = open_folder(steps(), parent.get(), part.c_str());
    if (fd < 0 && errno == ENOENT) {
      const int made =
          steps()(Step::kMakeFolder, [&] { return mkdirat(parent.get(), part.c_str(), 0777); });
      // Made meanwhile by someone else: entered only if it is a real folder.
      if (made != 0 && errno != EEXIST) return nullptr;
      fd = open_folder(steps(), parent.get(), part.c_str());
    }
    if (fd < 0) return nullptr;
    return std::make_shared<const Descriptor>(fd);
  }

  void remember(const std::string& path, const Held& folder) {
    for (std::size_t i = 0; i < cache_.size(); ++i) {
      if (cache_[i].path == path) {
        cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    cache_.insert(cache_.begin(), Cached{path, folder});
    if (cache_.size() > kCached) cache_.pop_back();
  }

  Held root_;
  std::function<void(const std::string&, const std::string&)> opening_;
  std::vector<Cached> cache_;
};

}  // namespace

std::unique_ptr<OutputFolder> chosen_folder(const PathChar* dir, Existing existing,
                                            FolderTrouble* trouble, std::string* reason,
                                            ChosenFolderSeams seams) {
  *trouble = FolderTrouble::kNone;
  const Steps steps(seams.fault);
  // DIR as the user names it may be or pass through a link; only its
  // parents must exist.
  if (dir != nullptr && steps(Step::kMakeFolder, [&] { return mkdir(dir, 0777); }) != 0 &&
      errno != EEXIST) {
    *trouble = FolderTrouble::kCannotMake;
    *reason = std::strerror(errno);
    return nullptr;
  }
  Descriptor root(steps(Step::kOpenFolder, [&] {
    return open(dir != nullptr ? dir : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }));
  // Entered only where it may be searched.
  struct stat st;
  if (root.get() < 0 || fstatat(root.get(), ".", &st, 0) != 0) {
    *trouble = FolderTrouble::kCannotEnter;
    *reason = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<ChosenFolder>(std::make_shared<const Descriptor>(root.release()),
                                        existing, std::move(seams));
}

}  // namespace pack::platform
