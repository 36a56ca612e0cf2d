// SPDX-License-Identifier: MIT
// The working folder: a name judged before its data, then the item made in a
// temporary file that takes the name once complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/item_copy.h"
#include "platform/posix/steps.h"
#include "platform/posix/temporary_file.h"

namespace pack::platform {

namespace {

// Where an item's name points: the folder, and the name in it. Pack names
// come from a platform where '\' separates directories too.
struct Place {
  std::string folder;
  std::string leaf;
};

Place place_of(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// What accept() found: the folder, opened, and the name in it.
struct PosixTarget : Target {
  Descriptor folder;
  std::string leaf;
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
    Descriptor folder(open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
      *why = errno == ENOENT || errno == ENOTDIR ? Refusal::kNoFolder : Refusal::kNotReplaceable;
      return nullptr;
    }
    if (place.leaf.size() > _POSIX_NAME_MAX) {
      const long longest = fpathconf(folder.get(), _PC_NAME_MAX);
      if (longest > 0 && place.leaf.size() > static_cast<std::size_t>(longest)) return nullptr;
    }
    *why = Refusal::kNotReplaceable;
    struct stat st;
    if (fstatat(folder.get(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) return nullptr;
    } else if (errno != ENOENT) {
      return nullptr;
    }
    *why = Refusal::kNone;
    auto target = std::make_unique<PosixTarget>();
    target->folder = std::move(folder);
    target->leaf = std::move(place.leaf);
    return target;
  }

  Written create(Target& accepted, const ItemData& data) override {
    auto& target = static_cast<PosixTarget&>(accepted);
    TemporaryFile file(std::move(target.folder), steps_);
    if (file.folder() < 0) return Written::kCannotCreate;
    // A replaced regular file keeps its permission bits, but no set-id bits
    // for data from a pack.
    struct stat old;
    const bool taken = fstatat(file.folder(), target.leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    const mode_t mode = taken && S_ISREG(old.st_mode) ? old.st_mode & 0777 : 0666 & ~umask_;
    bool unnamed = link_way_ != LinkWay::kNone && file.open_unnamed();
    if (unnamed && link_way_ == LinkWay::kUnknown) {
      link_way_ = file.probe_link();
      if (link_way_ == LinkWay::kNone) {
        file.drop_unnamed();
        unnamed = false;
      }
    }
    if (!unnamed && !file.open_named()) return Written::kCannotCreate;
    const mode_t created = (unnamed ? 0666 : 0600) & ~umask_;
    if (mode != created && !file.set_mode(mode)) return Written::kCannotCreate;
    const Written written = file.write(data, ways_);
    if (written != Written::kOk) return written;
    return file.commit(target.leaf, taken, link_way_) ? Written::kOk : Written::kCannotCreate;
  }

 private:
  Steps steps_;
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
