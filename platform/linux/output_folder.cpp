// SPDX-License-Identifier: MIT
// The working folder: a name judged before its data, then the item made in a
// temporary file that takes the name once complete.
#include "platform/linux/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace pack::platform {

// What look_up() found, kept for create(): the folder, held open, the name
// in it, and what stands there now, where it was looked at.
struct LinuxTarget : Target {
  Folder folder;
  std::string leaf;
  bool looked = false;   // what stands at the name is known (below)
  bool taken = false;    // something stands at the name
  bool regular = false;  // a regular file, whose permission bits are `mode`
  mode_t mode = 0;
};

LinuxFolder::LinuxFolder(FaultHook fault, std::size_t most_per_call, bool keep)
    : steps_(std::move(fault), most_per_call), keep_(keep) {
  umask(umask_ = umask(0));
}

std::unique_ptr<Target> LinuxFolder::look_up(const std::string& name, NativeFile pack,
                                             Refusal* why) {
  return look_up_item(name, pack, UINT64_MAX, why);
}

// A small item's name, short enough for any folder, is not looked at
// before its write: most items go to free names, which the link that
// never replaces takes at once, and only a name it finds taken is looked
// at then, as any name is here (see create()). What such a look refuses
// gives the same line after the data as before it, and a large item,
// whose data a refusal spares, is looked at first. A folder that keeps
// what stands at a name looks at every name first, so that a kept item's
// data is never read.
std::unique_ptr<Target> LinuxFolder::look_up_item(const std::string& name, NativeFile,
                                                  std::uint64_t size, Refusal* why) {
  Place place = place_of(name);
  *why = Refusal::kInvalidName;
  if (place.leaf.empty() || place.leaf == "." || place.leaf == "..") return nullptr;
  Folder folder = folder_of(place, why);
  if (folder.fd == -1) return nullptr;
  auto target = std::make_unique<LinuxTarget>();
  target->folder = std::move(folder);
  target->leaf = std::move(place.leaf);
  if (keep_ || size >= kCopyAtLeast || target->leaf.size() > NAME_MAX) {
    *why = look(*target);
    if (*why == Refusal::kNone && keep_ && target->taken) *why = Refusal::kKept;
    if (*why != Refusal::kNone) return nullptr;
  }
  *why = Refusal::kNone;
  return target;
}

Written LinuxFolder::create(Target& accepted, const ItemData& data) {
  auto& target = static_cast<LinuxTarget&>(accepted);
  if (keep_) return create_kept(target, data);
  // A range of the pack is not copied into a file that may be refused.
  if (!target.looked && data.file != kNoFile && look(target) != Refusal::kNone) {
    return Written::kCannotCreate;
  }
  TemporaryFile file(target.folder.fd, steps_);
  const bool late = !target.looked;
  if (!file.open(&link_way_, mode_of(target), umask_, late)) return Written::kCannotCreate;
  // A named temporary is renamed over whatever stands at the name, so the
  // name is looked at before its data, and the file, which only its owner
  // may read so far, takes its mode from that look.
  if (late && file.named() && !looked_late(target, file, 0600 & ~umask_)) {
    return Written::kCannotCreate;
  }
  const Written written = file.write(data, ways_);
  if (written != Written::kOk) return written;
  // A name found free before the data may be taken meanwhile: it is
  // looked at again when the link finds it taken, so that what stands
  // there now is judged and a file's mode kept.
  if (!target.looked || (!target.taken && !file.named())) {
    switch (file.link_free(target.leaf, link_way_)) {
      case TemporaryFile::Link::kLinked:
        return file.close_linked() ? Written::kOk : Written::kCannotCreate;
      case TemporaryFile::Link::kTaken:
        break;
      case TemporaryFile::Link::kFailed:
        return Written::kCannotCreate;
    }
    if (!looked_late(target, file, 0666 & ~umask_)) return Written::kCannotCreate;
  }
  return file.commit(target.leaf, target.taken, link_way_) ? Written::kOk : Written::kCannotCreate;
}

// The name was found free: the file takes it only by a link or a rename
// that never replaces, and a name taken meanwhile is kept, with nothing of
// the attempt left.
Written LinuxFolder::create_kept(LinuxTarget& target, const ItemData& data) {
  TemporaryFile file(target.folder.fd, steps_);
  if (!file.open(&link_way_, mode_of(target), umask_)) return Written::kCannotCreate;
  const Written written = file.write(data, ways_);
  if (written != Written::kOk) return written;
  switch (file.take_free(target.leaf, link_way_)) {
    case TemporaryFile::Link::kLinked:
      return Written::kOk;
    case TemporaryFile::Link::kTaken:
      return Written::kKept;
    case TemporaryFile::Link::kFailed:
      break;
  }
  return Written::kCannotCreate;
}

// The one look at the name: what create() needs to know of it is kept.
Refusal LinuxFolder::look(LinuxTarget& target) {
  struct stat st;
  const bool taken =
      steps_(Step::kLookUp, [&] {
        return fstatat(target.folder.fd, target.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      }) == 0;
  const int error = taken ? 0 : errno;
  if (error == ENAMETOOLONG) return Refusal::kInvalidName;
  // Not every file system says so of a name too long for it that it has
  // no file under.
  if (error == ENOENT && target.leaf.size() > _POSIX_NAME_MAX) {
    const long longest = FolderNames::longest_leaf(target.folder.fd);
    if (longest > 0 && target.leaf.size() > static_cast<std::size_t>(longest)) {
      return Refusal::kInvalidName;
    }
  }
  // Whatever stands there is kept, a folder too.
  if (keep_ && taken) {
    target.looked = target.taken = true;
    return Refusal::kNone;
  }
  if (taken ? S_ISDIR(st.st_mode) : error != ENOENT) return Refusal::kNotReplaceable;
  target.looked = true;
  target.taken = taken;
  target.regular = taken && S_ISREG(st.st_mode);
  if (target.regular) target.mode = st.st_mode & 0777;
  return Refusal::kNone;
}

// A replaced regular file keeps its permission bits, but no set-id bits
// for data from a pack.
mode_t LinuxFolder::mode_of(const LinuxTarget& target) const {
  return target.regular ? target.mode : 0666 & ~umask_;
}

// The look of a name left to create(), for a file opened with the mode of
// a new one (`created`): what is refused there is refused now, and a
// replaced file's mode is taken.
bool LinuxFolder::looked_late(LinuxTarget& target, TemporaryFile& file, mode_t created) {
  if (look(target) != Refusal::kNone) return false;
  return mode_of(target) == created || file.set_mode(mode_of(target));
}

namespace {

// The working folder, named by its path: folders on a name's way are only
// entered, wherever they lead.
class WorkingFolder : public LinuxFolder {
 public:
  WorkingFolder(FaultHook fault, std::size_t most_per_call)
      : LinuxFolder(std::move(fault), most_per_call, false) {}

 protected:
  Folder folder_of(const Place& place, Refusal* why) override {
    Folder folder = folders_.find(place.folder);
    if (folder.fd == -1) {
      *why = errno == ENOENT || errno == ENOTDIR ? Refusal::kNoFolder : Refusal::kNotReplaceable;
    }
    return folder;
  }

 private:
  FolderNames folders_;
};

}  // namespace

std::unique_ptr<OutputFolder> working_folder() { return working_folder(nullptr); }

std::unique_ptr<OutputFolder> working_folder(FaultHook fault, std::size_t most_per_call) {
  return std::make_unique<WorkingFolder>(std::move(fault), most_per_call);
}

}  // namespace pack::platform
