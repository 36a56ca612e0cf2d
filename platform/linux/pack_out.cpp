// SPDX-License-Identifier: MIT
// The pack's system calls on POSIX (platform/pack_out.cpp writes it): written
// through the temporary file that an item is written through, beside the
// target, and put in place over it as an item replaces a file; OUT's mode
// kept. Files' data comes by the ways that copy an item.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/linux/descriptor.h"
#include "platform/linux/interrupts.h"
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

// The reads of the files packed, whatever the pack is written to.
class FileReads : public PackFile {
 public:
  FileReads(FaultHook fault, std::size_t most_per_call) : steps_(std::move(fault), most_per_call) {}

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

 protected:
  Steps steps_;  // before the file, which keeps it
  CopyWays ways_;
};

class LinuxPackFile : public FileReads {
 public:
  // `kept_mode`: the permission bits of the file it replaces, or -1 for a
  // new one.
  LinuxPackFile(Descriptor folder, std::string leaf, bool taken, int kept_mode, FaultHook fault,
                std::size_t most_per_call)
      : FileReads(std::move(fault), most_per_call),
        folder_(std::move(folder)),
        target_(std::move(leaf)),
        taken_(taken),
        kept_mode_(kept_mode),
        file_(folder_.get(), steps_) {}

  // As cp gives a new file the mode of its source: the stub's execute bits
  // make a self-extracting OUT runnable.
  void take_execute_bits(const PathChar* stub) override {
    struct stat st;
    if (stat(stub, &st) == 0) execute_bits_ = st.st_mode & 0111;
  }

  bool begin(std::string* why) override {
    mode_t mask = umask(0);
    umask(mask);
    const mode_t mode =
        kept_mode_ >= 0 ? static_cast<mode_t>(kept_mode_) : (0666 | execute_bits_) & ~mask;
    if (!file_.open(&link_way_, mode, mask)) {
      *why = std::strerror(errno);
      return false;
    }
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
  Written write(const ItemData& data, std::string* why) override {
    const Written written = file_.write(data, ways_);
    if (written != Written::kOk) *why = std::strerror(errno);
    return written;
  }

  // Declared in this order: the folder and the steps outlive the file.
  Descriptor folder_;
  std::string target_;
  bool taken_;  // a file stood at the target when the pack was begun
  int kept_mode_;
  mode_t execute_bits_ = 0;
  TemporaryFile file_;
  LinkWay link_way_ = LinkWay::kUnknown;
};

// The pack for the standard output, whole in a file of the temporary folder
// before a byte is sent: unnamed, or named for no longer than it takes to
// remove the name, with the ending signals held.
class StandardOutputFile : public FileReads {
 public:
  using FileReads::FileReads;

  bool begin(std::string* why) override {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    file_.reset(steps_(Step::kOpenUnnamed,
                       [&] { return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
    if (file_.get() < 0) {
      std::string name = folder + "/" + kTempPrefix + "XXXXXX";
      const SignalsHeld held;
      file_.reset(steps_(Step::kOpenNamed, [&] { return mkostemp(name.data(), O_CLOEXEC); }));
      if (file_.get() >= 0) unlink(name.c_str());
    }
    if (file_.get() < 0) {
      *why = std::strerror(errno);
      return false;
    }
    return true;
  }

  bool commit(std::string* error) override {
    std::uint64_t sent = 0;
    bool by_kernel = true;
    std::unique_ptr<char[]> piece;
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    while (sent < size_) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(size_ - sent, kPiece));
      ssize_t n = -1;
      if (by_kernel) {
        off_t at = static_cast<off_t>(sent);
        n = sendfile(STDOUT_FILENO, file_.get(), &at, want);
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
          by_kernel = false;
          continue;
        }
      } else {
        if (!piece) piece.reset(new (std::nothrow) char[kPiece]);
        if (!piece) {
          errno = ENOMEM;
        } else if ((n = pread(file_.get(), piece.get(), want, static_cast<off_t>(sent))) > 0) {
          n = write_all(piece.get(), static_cast<std::size_t>(n));
        }
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = reason("cannot send it to the standard output", n == 0 ? EIO : errno);
        return false;
      }
      sent += static_cast<std::uint64_t>(n);
    }
    return true;
  }

 private:
  Written write(const ItemData& data, std::string* why) override {
    const Written written = write_item(file_.get(), size_, data, steps_, ways_);
    if (written == Written::kOk) {
      size_ += data.size;
    } else {
      *why = std::strerror(errno);
    }
    return written;
  }

  // The whole piece, or -1.
  static ssize_t write_all(const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(STDOUT_FILENO, bytes + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  Descriptor file_;
  std::uint64_t size_ = 0;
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

std::unique_ptr<PackFile> standard_output_pack_file(FaultHook fault, std::size_t most_per_call) {
  return std::make_unique<StandardOutputFile>(std::move(fault), most_per_call);
}

NativePath standard_output_path() { return "/proc/self/fd/1"; }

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
