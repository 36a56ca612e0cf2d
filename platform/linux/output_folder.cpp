// SPDX-License-Identifier: MIT
// The working folder: a name judged before its data, then the item made in a
// temporary file that takes the name once complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/folder_names.h"
#include "platform/linux/item_copy.h"
#include "platform/linux/steps.h"
#include "platform/linux/temporary_file.h"
#include "platform/platform.h"

namespace pack::platform {

namespace {

// What look_up() found, kept for create(): the folder, held open, the name
// in it, and what stands there now.
struct LinuxTarget : Target {
  Folder folder;
  std::string leaf;
  bool taken = false;    // something stands at the name
  bool regular = false;  // a regular file, whose permission bits are `mode`
  mode_t mode = 0;
};

class WorkingFolder : public OutputFolder {
 public:
  WorkingFolder(FaultHook fault, std::size_t most_per_call)
      : steps_(std::move(fault), most_per_call) {
    umask(umask_ = umask(0));
  }

  std::unique_ptr<Target> look_up(const std::string& name, NativeFile, Refusal* why) override {
    Place place = place_of(name);
    *why = Refusal::kInvalidName;
    if (place.leaf.empty() || place.leaf == "." || place.leaf == "..") return nullptr;
    Folder folder = folders_.find(place.folder);
    if (folder.fd == -1) {
      *why = errno == ENOENT || errno == ENOTDIR ? Refusal::kNoFolder : Refusal::kNotReplaceable;
      return nullptr;
    }
    // The one look at the name: what create() needs to know of it is kept.
    struct stat st;
    const bool taken = steps_(Step::kLookUp, [&] {
                         return fstatat(folder.fd, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
                       }) == 0;
    const int error = taken ? 0 : errno;
    if (error == ENAMETOOLONG) return nullptr;
    // Not every file system says so of a name too long for it that it has
    // no file under.
    if (error == ENOENT && place.leaf.size() > _POSIX_NAME_MAX) {
      const long longest = FolderNames::longest_leaf(folder.fd);
      if (longest > 0 && place.leaf.size() > static_cast<std::size_t>(longest)) return nullptr;
    }
    *why = Refusal::kNotReplaceable;
    if (taken ? S_ISDIR(st.st_mode) : error != ENOENT) return nullptr;
    *why = Refusal::kNone;
    auto target = std::make_unique<LinuxTarget>();
    target->folder = std::move(folder);
    target->leaf = std::move(place.leaf);
    target->taken = taken;
    target->regular = taken && S_ISREG(st.st_mode);
    if (target->regular) target->mode = st.st_mode & 0777;
    return target;
  }

  Written create(Target& accepted, const ItemData& data) override {
    auto& target = static_cast<LinuxTarget&>(accepted);
    TemporaryFile file(target.folder.fd, steps_);
    // A replaced regular file keeps its permission bits, but no set-id bits
    // for data from a pack.
    const mode_t mode = target.regular ? target.mode : 0666 & ~umask_;
    if (!file.open(&link_way_, mode, umask_)) return Written::kCannotCreate;
    const Written written = file.write(data, ways_);
    if (written != Written::kOk) return written;
    return file.commit(target.leaf, target.taken, link_way_) ? Written::kOk
                                                             : Written::kCannotCreate;
  }

 private:
  Steps steps_;
  FolderNames folders_;
  mode_t umask_;
  LinkWay link_way_ = LinkWay::kUnknown;
  CopyWays ways_;
};

}  // namespace

std::unique_ptr<OutputFolder> working_folder() { return working_folder(nullptr); }

std::unique_ptr<OutputFolder> working_folder(FaultHook fault, std::size_t most_per_call) {
  return std::make_unique<WorkingFolder>(std::move(fault), most_per_call);
}

}  // namespace pack::platform
