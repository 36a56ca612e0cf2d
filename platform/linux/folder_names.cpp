// SPDX-License-Identifier: MIT
#include "platform/linux/folder_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pack/item_name.h"

namespace pack::platform {

Place place_of(const std::string& name) {
  Place place;
  ByteParts parts(name);
  std::string_view part;
  while (parts.next(&part)) {
    if (parts.at_last()) {
      place.leaf = part;
    } else {
      place.folder.append(part);
      place.folder += '/';
    }
  }
  if (place.folder.empty()) place.folder = ".";
  return place;
}

Folder FolderNames::find(const std::string& path) {
  if (path == ".") return {AT_FDCWD, nullptr};
  if (kept_ && path == kept_path_) {
    // One look at where the path leads now; the kept folder serves only if
    // that is still the folder it holds open. (An open folder's inode number
    // is not given to another while it is held.)
    struct stat now;
    if (fstatat(AT_FDCWD, path.c_str(), &now, 0) != 0) {
      const int error = errno;
      kept_.reset();
      errno = error;
      return {-1, nullptr};
    }
    struct stat held;
    if (!known_ && fstat(kept_->get(), &held) == 0) {
      known_ = true;
      dev_ = held.st_dev;
      ino_ = held.st_ino;
    }
    if (known_ && now.st_dev == dev_ && now.st_ino == ino_) return {kept_->get(), kept_};
  }
  Descriptor opened(openat(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0) return {-1, nullptr};
  // Its identity is taken from the descriptor itself, and only if the path
  // comes again: most folders serve a run of items, or one item alone.
  kept_ = std::make_shared<const Descriptor>(opened.release());
  kept_path_ = path;
  known_ = false;
  return {kept_->get(), kept_};
}

long FolderNames::longest_leaf(int folder) {
  return folder == AT_FDCWD ? pathconf(".", _PC_NAME_MAX) : fpathconf(folder, _PC_NAME_MAX);
}

}  // namespace pack::platform
