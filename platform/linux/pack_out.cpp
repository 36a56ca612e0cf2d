// SPDX-License-Identifier: MIT
// The pack's system calls on POSIX (platform/pack_out.cpp writes it): written
// through the temporary file that an item is written through, beside the
// target, and put in place over it as an item replaces a file; OUT's mode
// kept. Files' data comes by the ways that copy an item.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/linux/descriptor.h"
#include "platform/linux/item_copy.h"
#include "platform/linux/steps.h"
#include "platform/linux/temporary_file.h"
#include "platform/pack_file.h"
#include "platform/packing.h"

namespace pack::platform {

namespace {

std::string reason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

class LinuxPackFile : public PackFile {
 public:
  // `kept_mode`: the permission bits of the file it replaces, or -1 for a
  // new one.
  LinuxPackFile(Descriptor folder, std::string leaf, bool taken, int kept_mode, FaultHook fault,
                std::size_t most_per_call)
      : folder_(std::move(folder)),
        target_(std::move(leaf)),
        taken_(taken),
        kept_mode_(kept_mode),
        steps_(std::move(fault), most_per_call),
        file_(folder_.get(), steps_) {}

  bool begin(std::string* why) override {
    mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = kept_mode_ >= 0 ? static_cast<mode_t>(kept_mode_) : 0666 & ~mask;
    if (!file_.open(&link_way_, mode, mask)) {
      *why = std::strerror(errno);
      return false;
    }
    return true;
  }

  bool append(const char* bytes, std::size_t size, std::string* why) override {
    ItemData data;
    data.size = size;
    data.bytes = bytes;
    if (file_.write(data, ways_) == Written::kOk) return true;
    *why = std::strerror(errno);
    return false;
  }

  Written append_file(NativeFile in, std::size_t size, std::string* why) override {
    ItemData data;
    data.size = size;
    data.file = in;
    const Written written = file_.write(data, ways_);
    if (written != Written::kOk) *why = std::strerror(errno);
    return written;
  }

  long long read(NativeFile in, char* into, std::size_t want, std::uint64_t at,
                 std::string* why) override {
    while (true) {
      const ssize_t n = steps_(Step::kRead, [&] {
        return pread(descriptor_of(in), into, want, static_cast<off_t>(at));
      });
      if (n >= 0) return n;
      if (errno != EINTR) break;
    }
    *why = std::strerror(errno);
    return -1;
  }

  bool state(NativeFile in, FileState* state, std::string* why) override {
    struct stat st;
    if (fstat(descriptor_of(in), &st) != 0) {
      *why = std::strerror(errno);
      return false;
    }
    state->regular = S_ISREG(st.st_mode);
    state->size = static_cast<std::uint64_t>(st.st_size);
    state->id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       true, false};
    state->modified = nanoseconds(st.st_mtim);
    state->changed = nanoseconds(st.st_ctim);
    return true;
  }

  bool commit(std::string* error) override {
    if (!file_.commit(target_, taken_, link_way_)) {
      *error = reason("cannot put it in place", errno);
      return false;
    }
    return true;
  }

 private:
  // Declared in this order: the folder and the steps outlive the file.
  Descriptor folder_;
  std::string target_;
  bool taken_;  // a file stood at the target when the pack was begun
  int kept_mode_;
  Steps steps_;
  TemporaryFile file_;
  LinkWay link_way_ = LinkWay::kUnknown;
  CopyWays ways_;
};

}  // namespace

std::unique_ptr<PackFile> pack_file_at(const PathChar* out, AtOut* found, FaultHook fault,
                                       std::size_t most_per_call, std::string* error) {
  const std::string path(out);
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    *error = reason("cannot open its folder", errno);
    return nullptr;
  }
  struct stat st;
  const bool taken =
      !leaf.empty() && fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (leaf.empty()) {
    *found = AtOut::kNoName;
  } else if (!taken) {
    *found = AtOut::kNothing;
  } else if (S_ISDIR(st.st_mode)) {
    *found = AtOut::kFolder;
  } else {
    *found = S_ISREG(st.st_mode) ? AtOut::kFile : AtOut::kOther;
  }
  // A rebuilt pack keeps the permission bits of the one it replaces, but no
  // set-id bits, as an unpacked item keeps those of the file it replaces.
  const int kept_mode = *found == AtOut::kFile ? static_cast<int>(st.st_mode & 0777) : -1;
  return std::make_unique<LinuxPackFile>(std::move(dir), leaf, taken, kept_mode, std::move(fault),
                                         most_per_call);
}

std::string no_memory_words() { return std::strerror(ENOMEM); }

bool read_whole(const PathChar* path, std::string* bytes, std::string* error) {
  Descriptor named(path != nullptr ? open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY) : -1);
  const int in = path != nullptr ? named.get() : STDIN_FILENO;
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (path != nullptr && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    *error = "not a file";
    return false;
  }
  char piece[1 << 16];
  while (true) {
    const ssize_t n = read(in, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    bytes->append(piece, static_cast<std::size_t>(n));
  }
}

}  // namespace pack::platform
