// SPDX-License-Identifier: MIT
// Where an item's name leads: the folder it goes into, found as seldom as the
// run allows, and the name in it. Small items make this the most frequent
// work of a run: most of them go to the working folder, or to the same
// folder as the item before.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/linux/descriptor.h"

namespace pack::platform {

// An item's name split at its last separator. Pack names come from a
// platform where '\' separates directories too.
struct Place {
  std::string folder;  // "." for the working folder, else ending in '/'
  std::string leaf;
};
Place place_of(const std::string& name);

// A folder found for a name: the descriptor to make the item through, and
// what keeps that descriptor open for as long as the item needs it, even
// after the cache has moved on to another folder.
struct Folder {
  int fd = -1;  // AT_FDCWD for the working folder
  std::shared_ptr<const Descriptor> held;
};

// The working folder is the process's own at the moment of each item, named
// by AT_FDCWD: nothing to open, and never stale, whatever folder the process
// has moved to since the last item. One other folder is kept open, the last
// one an item went to, and used again only while its path still leads to
// it: a name's folder part may pass through a symlink that an item has since
// replaced, or through a folder renamed or replaced by someone else. So at
// most one descriptor is held here.
class FolderNames {
 public:
  // The folder that `path` (a Place's folder) leads to now; fd -1 and errno
  // set where it leads to none.
  Folder find(const std::string& path);

  // The longest leaf that `folder` takes.
  static long longest_leaf(int folder);

 private:
  std::shared_ptr<const Descriptor> kept_;
  std::string kept_path_;
  // The kept folder's identity, taken the first time its path comes again.
  bool known_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace pack::platform
