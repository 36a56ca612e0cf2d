// SPDX-License-Identifier: MIT
#include "platform/posix/item_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/posix/descriptor.h"

namespace pack::platform {

namespace {

// A mapped view and the read buffer stay this small, so that address space
// and private memory stay flat whatever the item's size.
constexpr std::size_t kViewSize = std::size_t{16} << 20;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// The pipe through which the kernel's copy moves pages: the most an
// unprivileged process may ask for by default.
constexpr std::size_t kPipeSize = std::size_t{1} << 20;

std::uint64_t page_size() {
  static const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return page;
}

Written write_bytes(int out, const char* data, std::size_t size, const Steps& steps) {
  while (size > 0) {
    const ssize_t n =
        steps(Step::kWrite, [&] { return ::write(out, data, std::min(size, kMaxIoChunk)); });
    if (n < 0 && errno == EINTR) continue;
    // Mapped data that the pack no longer holds: it was cut short under us.
    if (n < 0 && errno == EFAULT) return Written::kReadError;
    if (n <= 0) return Written::kCannotCreate;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Written::kOk;
}

// Errors by which a system says it has no kernel copy between these files.
bool refused(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
         error == ENOTSUP || error == EPERM;
}

// Why a call of the kernel's copy that reads from the pack moved nothing:
// refused by this system (kOk, the copy turned off: the rest goes another
// way), the pack ending before the item, or a failure.
Written read_stopped(ssize_t n, CopyWays& ways) {
  if (n < 0 && refused(errno)) {
    ways.copy = false;
    return Written::kOk;
  }
  if (n == 0) return Written::kReadError;
  return errno == EIO ? Written::kReadError : Written::kCannotCreate;
}

// The kernel's copy by copy_file_range, from the pack's offset, which the
// pack's own position never sees. `*done` counts what is in the file,
// wherever it stops.
Written copy_range(int out, const ItemData& data, std::size_t* done, const Steps& steps,
                   CopyWays& ways) {
  while (*done < data.size) {
    auto from = static_cast<off_t>(data.offset + *done);
    const std::size_t want = std::min(data.size - *done, kMaxIoChunk);
    const ssize_t n = steps(Step::kCopy, [&] {
      return copy_file_range(descriptor_of(data.file), &from, out, nullptr, want, 0);
    });
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return read_stopped(n, ways);
    *done += static_cast<std::size_t>(n);
  }
  return Written::kOk;
}

// The kernel's copy by splice: the pack's pages moved into a large pipe of
// our own and from there into the file, with no copy in user space.
Written splice_range(int out, const ItemData& data, std::size_t* done, const Steps& steps,
                     CopyWays& ways) {
  int ends[2];
  // No pipe to be had: this item goes another way, the next tries again.
  if (pipe2(ends, O_CLOEXEC) != 0) return Written::kOk;
  const Descriptor from_pipe(ends[0]), to_pipe(ends[1]);
  // Where the system allows no pipe this large, a smaller one only takes
  // more rounds.
  fcntl(to_pipe.get(), F_SETPIPE_SZ, static_cast<int>(kPipeSize));
  while (*done < data.size) {
    auto from = static_cast<loff_t>(data.offset + *done);
    const std::size_t want = std::min(data.size - *done, kPipeSize);
    const ssize_t n = steps(Step::kCopy, [&] {
      return splice(descriptor_of(data.file), &from, to_pipe.get(), nullptr, want, SPLICE_F_MOVE);
    });
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return read_stopped(n, ways);
    // What is still in the pipe when a way fails goes with the pipe: the
    // next way starts from what the file holds.
    for (std::size_t in_pipe = static_cast<std::size_t>(n); in_pipe > 0;) {
      const ssize_t m = steps(Step::kCopy, [&] {
        return splice(from_pipe.get(), nullptr, out, nullptr, in_pipe, SPLICE_F_MOVE);
      });
      if (m < 0 && errno == EINTR) continue;
      if (m < 0 && refused(errno)) {
        ways.copy = false;
        return Written::kOk;
      }
      if (m <= 0) return Written::kCannotCreate;
      in_pipe -= static_cast<std::size_t>(m);
      *done += static_cast<std::size_t>(m);
    }
  }
  return Written::kOk;
}

// From a page-aligned offset, copy_file_range keeps pace with cp (which
// copies whole files the same way), and a file system that shares blocks
// may share them. From any other offset, as most items lie, its pipe of a
// few pages makes it markedly slower than a large pipe of our own (Linux
// 6.18: 1.4 times as long as cp, against 1.0).
Written copy_by_kernel(int out, const ItemData& data, std::size_t* done, const Steps& steps,
                       CopyWays& ways) {
  if (data.offset % page_size() == 0) return copy_range(out, data, done, steps, ways);
  return splice_range(out, data, done, steps, ways);
}

// The pack mapped a view at a time, each view's pages read in at once and
// written from there.
Written copy_by_mapping(int out, const ItemData& data, std::size_t* done, const Steps& steps,
                        CopyWays& ways) {
  const std::uint64_t page = page_size();
  while (*done < data.size) {
    const std::uint64_t at = data.offset + *done;
    const std::uint64_t start = at / page * page;
    const std::size_t skip = static_cast<std::size_t>(at - start);
    const std::size_t piece = std::min(data.size - *done, kViewSize - skip);
    void* view = MAP_FAILED;
    if (steps(Step::kMap, [&] {
          view = mmap(nullptr, skip + piece, PROT_READ, MAP_PRIVATE, descriptor_of(data.file),
                      static_cast<off_t>(start));
          return view == MAP_FAILED ? -1 : 0;
        }) != 0) {
      ways.map = false;
      return Written::kOk;  // the rest by reading
    }
#ifdef MADV_POPULATE_READ
    // Pages the pack no longer holds fail here; older kernels know no such
    // advice, and the write below reads the pages in anyway.
    if (madvise(view, skip + piece, MADV_POPULATE_READ) != 0 && errno == EFAULT) {
      munmap(view, skip + piece);
      return Written::kReadError;
    }
#endif
    const Written written = write_bytes(out, static_cast<const char*>(view) + skip, piece, steps);
    munmap(view, skip + piece);
    if (written != Written::kOk) return written;
    *done += piece;
  }
  return Written::kOk;
}

// The pack read a piece at a time into a buffer that is never zero-filled.
Written copy_by_reading(int out, const ItemData& data, std::size_t* done, const Steps& steps) {
  std::unique_ptr<char[]> buffer;
  if (steps(Step::kRead, [&] {
        buffer.reset(new (std::nothrow) char[kReadChunk]);
        if (buffer) return 0;
        errno = ENOMEM;
        return -1;
      }) != 0) {
    return Written::kNoMemory;
  }
  while (*done < data.size) {
    const std::size_t want = std::min(data.size - *done, kReadChunk);
    const ssize_t n = pread(descriptor_of(data.file), buffer.get(), want,
                            static_cast<off_t>(data.offset + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Written::kReadError;
    const Written written = write_bytes(out, buffer.get(), static_cast<std::size_t>(n), steps);
    if (written != Written::kOk) return written;
    *done += static_cast<std::size_t>(n);
  }
  return Written::kOk;
}

}  // namespace

Written write_item(int out, const ItemData& data, const Steps& steps, CopyWays& ways) {
  if (data.file == kNoFile) return write_bytes(out, data.bytes, data.size, steps);
  std::size_t done = 0;
  // Each way goes on from where the one before it stopped.
  if (ways.copy) {
    const Written written = copy_by_kernel(out, data, &done, steps, ways);
    if (written != Written::kOk || done == data.size) return written;
  }
  if (ways.map) {
    const Written written = copy_by_mapping(out, data, &done, steps, ways);
    if (written != Written::kOk || done == data.size) return written;
  }
  return copy_by_reading(out, data, &done, steps);
}

}  // namespace pack::platform
