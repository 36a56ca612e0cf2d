// SPDX-License-Identifier: MIT
// The pack on POSIX: written through the temporary file that an item is
// written through, beside the target, and put in place over it as an item
// replaces a file. Files' data comes by the ways that copy an item.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/packing.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/item_copy.h"
#include "platform/posix/steps.h"
#include "platform/posix/temporary_file.h"

namespace pack::platform {

namespace {

// Headers, names and small files gather here and go out in one write.
constexpr std::size_t kBuffer = std::size_t{1} << 20;
// Files of this size or more are copied on their own; smaller ones are read
// into the buffer, which costs fewer calls.
constexpr std::uint64_t kLarge = std::uint64_t{64} << 10;

std::string reason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

class PosixPackOut : public PackOut {
 public:
  // `kept_mode`: the permission bits of the file it replaces, or -1 for a
  // new one.
  PosixPackOut(Descriptor folder, std::string leaf, bool taken, int kept_mode, BeforeData before,
               FaultHook fault, std::size_t most_per_call)
      : folder_(std::move(folder)),
        target_(std::move(leaf)),
        taken_(taken),
        kept_mode_(kept_mode),
        before_(std::move(before)),
        steps_(std::move(fault), most_per_call),
        file_(folder_.get(), steps_) {}

  bool open(std::string* error) {
    buffer_.reset(new (std::nothrow) char[kBuffer]);
    if (!buffer_) {
      *error = reason("cannot create its temporary file", ENOMEM);
      return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = kept_mode_ >= 0 ? static_cast<mode_t>(kept_mode_) : 0666 & ~mask;
    if (!file_.open(&link_way_, mode, mask)) {
      *error = reason("cannot create its temporary file", errno);
      return false;
    }
    return true;
  }

  bool write(std::string_view bytes, std::string* error) override {
    if (bytes.size() > kBuffer - used_ && !flush(error)) return false;
    if (bytes.size() >= kBuffer) return put(bytes.data(), bytes.size(), error);
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
  }

  Copied copy(PackSource& from, const PlannedItem& item, std::string* error) override {
    const Descriptor in(descriptor_of(from.open_file(item.name, error)));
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
    if (!flush(error)) return Copied::kCannotWrite;
    ItemData data;
    data.size = static_cast<std::size_t>(item.size);
    data.file = in.get();
    const Written written = file_.write(data, ways_);
    const int copy_error = errno;
    // Cut short before or under the copy, which ends where the file does;
    // grown behind its back, which it does not see.
    if (fstat(in.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != item.size) {
      return changed(error);
    }
    switch (written) {
      case Written::kOk:
        return Copied::kOk;
      case Written::kReadError:
        *error = std::strerror(copy_error);
        return Copied::kCannotRead;
      case Written::kNoMemory:
        *error = reason("cannot write", ENOMEM);
        return Copied::kCannotWrite;
      case Written::kCannotCreate:
        break;
    }
    *error = reason("cannot write", copy_error);
    return Copied::kCannotWrite;
  }

  bool commit(std::string* error) override {
    if (!flush(error)) return false;
    if (!file_.commit(target_, taken_, link_way_)) {
      *error = reason("cannot put it in place", errno);
      return false;
    }
    return true;
  }

 private:
  static Copied changed(std::string* error) {
    *error = "changed size while it was packed";
    return Copied::kChanged;
  }

  bool put(const char* bytes, std::size_t size, std::string* error) {
    ItemData data;
    data.size = size;
    data.bytes = bytes;
    if (file_.write(data, ways_) == Written::kOk) return true;
    *error = reason("cannot write", errno);
    return false;
  }

  bool flush(std::string* error) {
    if (used_ == 0) return true;
    const bool put_all = put(buffer_.get(), used_, error);
    used_ = 0;
    return put_all;
  }

  // Into the buffer, asking for one byte more than the file should hold, so
  // that a file grown since it was looked at shows at no extra call: the
  // read that comes short is at the file's end.
  Copied read_small(int in, std::uint64_t size, std::string* error) {
    if (kBuffer - used_ < size + 1 && !flush(error)) return Copied::kCannotWrite;
    const auto want = static_cast<std::size_t>(size);
    std::size_t got = 0;
    while (got <= want) {
      const ssize_t n = steps_(Step::kRead, [&] {
        return pread(in, buffer_.get() + used_ + got, want + 1 - got, static_cast<off_t>(got));
      });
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

  // Declared in this order: the folder and the steps outlive the file.
  Descriptor folder_;
  std::string target_;
  bool taken_;  // a file stood at the target when the pack was begun
  int kept_mode_;
  BeforeData before_;
  Steps steps_;
  TemporaryFile file_;
  LinkWay link_way_ = LinkWay::kUnknown;
  CopyWays ways_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

std::unique_ptr<PackOut> create_pack_out(const PathChar* out, std::string* error, BeforeData before,
                                         FaultHook fault, std::size_t most_per_call) {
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
  if (leaf.empty()) {
    *error = "names no file";
    return nullptr;
  }
  const bool taken = fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (taken && S_ISDIR(st.st_mode)) {
    *error = "a folder, which a pack cannot replace";
    return nullptr;
  }
  // A link, a device or a FIFO at OUT would be replaced by a file, where the
  // user may have meant to write through it: /dev/null as root, say.
  if (taken && !S_ISREG(st.st_mode)) {
    *error = "not a regular file, which a pack does not replace: remove it first";
    return nullptr;
  }
  // A rebuilt pack keeps the permission bits of the one it replaces, but no
  // set-id bits, as an unpacked item keeps those of the file it replaces.
  const int kept_mode = taken ? static_cast<int>(st.st_mode & 0777) : -1;
  auto pack_out = std::make_unique<PosixPackOut>(
      std::move(dir), leaf, taken, kept_mode, std::move(before), std::move(fault), most_per_call);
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
