// SPDX-License-Identifier: MIT
// The pack on POSIX: a named temporary file beside the target, known to the
// signal handler from its creation, renamed over the target once complete.
// Data comes by copy_file_range where the kernel has it, else by reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/packing.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/interrupts.h"

namespace pack::platform {

namespace {

// Headers, names and small files gather here and go out in one write.
constexpr std::size_t kBuffer = std::size_t{1} << 20;
// Files of this size or more are copied on their own; smaller ones are read
// into the buffer, which costs fewer calls.
constexpr std::uint64_t kLarge = std::uint64_t{64} << 10;
// The kernel's copy is taken where the data lands on a page boundary of the
// pack, where a file system may share the blocks and the page cache moves
// whole pages. Elsewhere it copies partial pages, slower than reading into a
// buffer: 1 GiB took 0.51 s by copy_file_range and 0.31 s by read and write
// on ext4, where cp -r takes 0.31 s.
constexpr std::uint64_t kPage = 4096;

// A temporary name of our own, new on each call, formatted in place.
void temporary_leaf(char (&leaf)[kTemporaryLeafSize]) {
  static std::uint64_t state = static_cast<std::uint64_t>(getpid()) << 32 ^
                               static_cast<std::uint64_t>(std::time(nullptr)) ^
                               reinterpret_cast<std::uintptr_t>(&state);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char letters[7] = {};
  for (std::size_t i = 0; i < 6; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    letters[i] = kLetters[(state >> 33) % (sizeof kLetters - 1)];
  }
  std::snprintf(leaf, sizeof leaf, "%s%s", kTempPrefix, letters);
}

// Whether copy_file_range cannot copy between these two files at all, and
// reading must.
bool no_kernel_copy(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
         error == EBADF || error == EPERM;
}

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class PosixPackOut : public PackOut {
 public:
  PosixPackOut(Descriptor folder, std::string leaf, BeforeData before)
      : folder_(std::move(folder)), target_(std::move(leaf)), before_(std::move(before)) {}

  ~PosixPackOut() override {
    if (!armed_) return;
    const SignalsHeld held;
    file_.reset();
    unlinkat(folder_.get(), temporary_, 0);
    keep_on_interrupt();
  }

  bool open(std::string* error) {
    buffer_.reset(new char[kBuffer]);
    // An unnamed file first, which nothing can leave behind, not even
    // SIGKILL or a power cut; it is given a name only once complete. Used
    // only where the kernel will link it in: probed by a link to "." that
    // can only fail, with EEXIST where the link itself would be taken.
    file_.reset(openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file_.get() >= 0) {
      if (link_unnamed(".") != 0 && errno == EEXIST) return true;
      file_.reset();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      const SignalsHeld held;
      temporary_leaf(temporary_);
      file_.reset(openat(folder_.get(), temporary_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (file_.get() >= 0) {
        remove_on_interrupt(folder_.get(), temporary_);
        armed_ = true;
        return true;
      }
      if (errno != EEXIST) break;
    }
    *error = reason("cannot create its temporary file");
    return false;
  }

  bool write(std::string_view bytes, std::string* error) override {
    while (!bytes.empty()) {
      if (used_ == kBuffer && !flush(error)) return false;
      const std::size_t n = std::min(bytes.size(), kBuffer - used_);
      std::memcpy(buffer_.get() + used_, bytes.data(), n);
      used_ += n;
      bytes.remove_prefix(n);
    }
    return true;
  }

  Copied copy(PackSource& from, const PlannedItem& item, std::string* error) override {
    const Descriptor in(from.open_file(item.name, error));
    if (in.get() < 0) return Copied::kCannotRead;
    struct stat st;
    if (fstat(in.get(), &st) != 0) {
      *error = std::strerror(errno);
      return Copied::kCannotRead;
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != item.size) {
      return changed(error);
    }
    if (before_) before_(item.name);
    if (item.size < kLarge) return read_small(in.get(), item.size, error);
    const Copied copied = copy_large(in.get(), item.size, error);
    if (copied != Copied::kOk) return copied;
    // Grown or cut short behind the copy's back.
    if (fstat(in.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != item.size) {
      return changed(error);
    }
    return Copied::kOk;
  }

  bool commit(std::string* error) override {
    if (!flush(error)) return false;
    for (int attempt = 0; !armed_ && attempt < 100; ++attempt) {
      const SignalsHeld held;
      temporary_leaf(temporary_);
      if (link_unnamed(temporary_) == 0) {
        remove_on_interrupt(folder_.get(), temporary_);
        armed_ = true;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (!armed_) {
      *error = reason("cannot put it in place");
      return false;
    }
    if (close(file_.release()) != 0) {
      *error = reason("cannot write");
      return false;
    }
    const SignalsHeld held;
    if (renameat(folder_.get(), temporary_, folder_.get(), target_.c_str()) != 0) {
      *error = reason("cannot put it in place");
      return false;
    }
    keep_on_interrupt();
    armed_ = false;
    return true;
  }

 private:
  // Links the unnamed file in under `leaf`: by AT_EMPTY_PATH, which needs a
  // privilege or a recent kernel, else through /proc.
  int link_unnamed(const char* leaf) const {
    if (linkat(file_.get(), "", folder_.get(), leaf, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file_.get());
    return linkat(AT_FDCWD, self, folder_.get(), leaf, AT_SYMLINK_FOLLOW);
  }

  static Copied changed(std::string* error) {
    *error = "changed size while it was packed";
    return Copied::kChanged;
  }

  bool flush(std::string* error) {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(file_.get(), buffer_.get() + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        *error = reason("cannot write");
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    written_ += used_;
    used_ = 0;
    return true;
  }

  // Into the buffer, asking for one byte more than the file should hold, so
  // that a file grown since it was looked at shows at no extra call: the
  // read that comes short is at the file's end.
  Copied read_small(int in, std::uint64_t size, std::string* error) {
    if (kBuffer - used_ < size + 1 && !flush(error)) return Copied::kCannotWrite;
    const auto want = static_cast<std::size_t>(size);
    std::size_t got = 0;
    while (got <= want) {
      const ssize_t n = read(in, buffer_.get() + used_ + got, want + 1 - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = std::strerror(errno);
        return Copied::kCannotRead;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
      // A regular file reads short only at its end.
      if (got < want + 1) break;
    }
    if (got != want) return changed(error);
    used_ += got;
    return Copied::kOk;
  }

  Copied copy_large(int in, std::uint64_t size, std::string* error) {
    if (!flush(error)) return Copied::kCannotWrite;
    std::uint64_t done = 0;
    if (kernel_copies_ && written_ % kPage == 0) {
      loff_t from = 0;
      while (done < size) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kMaxIoChunk));
        const ssize_t n = copy_file_range(in, &from, file_.get(), nullptr, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          if (done == 0 && no_kernel_copy(errno)) {
            kernel_copies_ = false;
            break;
          }
          *error = reason("cannot copy");
          return Copied::kCannotWrite;
        }
        if (n == 0) return changed(error);  // the file ends early
        done += static_cast<std::uint64_t>(n);
        written_ += static_cast<std::uint64_t>(n);
      }
      if (kernel_copies_) return Copied::kOk;
    }
    while (done < size) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kBuffer));
      const ssize_t n = pread(in, buffer_.get(), want, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = std::strerror(errno);
        return Copied::kCannotRead;
      }
      if (n == 0) return changed(error);
      used_ = static_cast<std::size_t>(n);
      if (!flush(error)) return Copied::kCannotWrite;
      done += static_cast<std::uint64_t>(n);
    }
    return Copied::kOk;
  }

  Descriptor folder_;
  std::string target_;
  BeforeData before_;
  Descriptor file_;
  char temporary_[kTemporaryLeafSize] = {};
  bool armed_ = false;
  bool kernel_copies_ = true;
  std::uint64_t written_ = 0;  // bytes in the file, behind the buffer's
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

std::unique_ptr<PackOut> create_pack_out(const PathChar* out, std::string* error,
                                         BeforeData before) {
  const std::string path(out);
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    *error = reason("cannot open its folder");
    return nullptr;
  }
  struct stat st;
  if (leaf.empty()) {
    *error = "names no file";
    return nullptr;
  }
  if (fstatat(dir.get(), leaf.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
    *error = "a folder, which a pack cannot replace";
    return nullptr;
  }
  auto pack_out = std::make_unique<PosixPackOut>(std::move(dir), leaf, std::move(before));
  if (!pack_out->open(error)) return nullptr;
  return pack_out;
}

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
