// SPDX-License-Identifier: MIT
#include "platform/linux/item_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/copy_progress.h"
#include "platform/linux/descriptor.h"
#include "platform/way_result.h"

namespace pack::platform {

namespace {

using End = WayResult::End;

// A mapped view and the read buffer stay this small, so that address space
// and private memory stay flat whatever the item's size.
constexpr std::size_t kViewSize = std::size_t{16} << 20;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// The pipe through which splice moves pages: the most an unprivileged
// process may ask for by default.
constexpr std::size_t kPipeSize = std::size_t{1} << 20;

std::uint64_t page_size() {
  static const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return page;
}

End write_bytes(int out, const char* data, std::size_t size, const Steps& steps) {
  while (size > 0) {
    const ssize_t n =
        steps(Step::kWrite, [&] { return ::write(out, data, std::min(size, kMaxIoChunk)); });
    if (n < 0 && errno == EINTR) continue;
    // Mapped data that the pack no longer holds: it was cut short under us.
    if (n < 0 && errno == EFAULT) return End::kPackFailed;
    if (n <= 0) return End::kFileFailed;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return End::kDone;
}

// Errors by which a system says it has no kernel copy between these files.
bool refused(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
         error == ENOTSUP || error == EPERM;
}

// Whose fault an EIO of copy_file_range at `done` is, which either file may
// raise: the pack's if a byte of it cannot be read there, else the file's.
End whose_eio(const ItemData& data, std::size_t done, const Steps& steps) {
  char byte;
  ssize_t n;
  do {
    n = steps(Step::kRead, [&] {
      return pread(descriptor_of(data.file), &byte, 1, static_cast<off_t>(data.offset + done));
    });
  } while (n < 0 && errno == EINTR);
  return n == 1 ? End::kFileFailed : End::kPackFailed;
}

// copy_file_range, from the pack's offset, which the pack's own position
// never sees.
WayResult copy_range(int out, const ItemData& data, std::size_t done, const Steps& steps) {
  while (done < data.size) {
    auto from = static_cast<off_t>(data.offset + done);
    const std::size_t want = steps.most(copies::piece(std::min(data.size - done, kMaxIoChunk)));
    const ssize_t n = steps(Step::kCopyRange, [&] {
      return copy_file_range(descriptor_of(data.file), &from, out, nullptr, want, 0);
    });
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return {done, End::kPackFailed};  // the pack ends before the item
    if (n < 0) {
      if (refused(errno)) return {done, End::kRefused};
      return {done, errno == EIO ? whose_eio(data, done, steps) : End::kFileFailed};
    }
    done += static_cast<std::size_t>(n);
    copies::moved(static_cast<std::size_t>(n));
  }
  return {done, End::kDone};
}

// splice: the pack's pages moved into a large pipe of our own and from there
// into the file, with no copy in user space. Only what has left the pipe is
// done: what is still in it when the way stops goes with the pipe.
WayResult splice_range(int out, const ItemData& data, std::size_t done, const Steps& steps) {
  int ends[2];
  // No pipe to be had: this item goes another way, the next tries again.
  if (steps(Step::kPipe, [&] { return pipe2(ends, O_CLOEXEC); }) != 0) return {done, End::kNotNow};
  const Descriptor from_pipe(ends[0]), to_pipe(ends[1]);
  // Where the system allows no pipe this large, a smaller one only takes
  // more rounds.
  steps(Step::kPipeSize,
        [&] { return fcntl(to_pipe.get(), F_SETPIPE_SZ, static_cast<int>(kPipeSize)); });
  while (done < data.size) {
    auto from = static_cast<loff_t>(data.offset + done);
    const std::size_t want = steps.most(std::min(data.size - done, kPipeSize));
    const ssize_t n = steps(Step::kSpliceIn, [&] {
      return splice(descriptor_of(data.file), &from, to_pipe.get(), nullptr, want, SPLICE_F_MOVE);
    });
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return {done, End::kPackFailed};  // the pack ends before the item
    if (n < 0) {
      if (refused(errno)) return {done, End::kRefused};
      // Nothing but the pack is read here.
      return {done, errno == EIO ? End::kPackFailed : End::kFileFailed};
    }
    for (std::size_t in_pipe = static_cast<std::size_t>(n); in_pipe > 0;) {
      const ssize_t m = steps(Step::kSpliceOut, [&] {
        return splice(from_pipe.get(), nullptr, out, nullptr, in_pipe, SPLICE_F_MOVE);
      });
      if (m < 0 && errno == EINTR) continue;
      if (m < 0 && refused(errno)) return {done, End::kRefused};
      if (m <= 0) return {done, End::kFileFailed};
      in_pipe -= static_cast<std::size_t>(m);
      done += static_cast<std::size_t>(m);
      copies::moved(static_cast<std::size_t>(m));
    }
  }
  return {done, End::kDone};
}

// The pack mapped a view at a time, each view's pages read in at once and
// written from there.
WayResult copy_by_views(int out, const ItemData& data, std::size_t done, const Steps& steps) {
  const std::uint64_t page = page_size();
  while (done < data.size) {
    const std::uint64_t at = data.offset + done;
    const std::uint64_t start = at / page * page;
    const std::size_t skip = static_cast<std::size_t>(at - start);
    const std::size_t piece = steps.most(std::min(data.size - done, kViewSize - skip));
    void* view = MAP_FAILED;
    if (steps(Step::kView, [&] {
          view = mmap(nullptr, skip + piece, PROT_READ, MAP_PRIVATE, descriptor_of(data.file),
                      static_cast<off_t>(start));
          return view == MAP_FAILED ? -1 : 0;
        }) != 0) {
      return {done, End::kRefused};
    }
    End end = End::kDone;
#ifdef MADV_POPULATE_READ
    // Pages the pack no longer holds fail here; older kernels know no such
    // advice, and the write below reads the pages in anyway.
    if (steps(Step::kPopulate, [&] { return madvise(view, skip + piece, MADV_POPULATE_READ); }) !=
            0 &&
        errno == EFAULT) {
      end = End::kPackFailed;
    }
#endif
    if (end == End::kDone)
      end = write_bytes(out, static_cast<const char*>(view) + skip, piece, steps);
    munmap(view, skip + piece);
    if (end != End::kDone) return {done, end};
    done += piece;
    copies::moved(piece);
  }
  return {done, End::kDone};
}

// The pack read a piece at a time into a buffer that is never zero-filled.
WayResult copy_by_reading(int out, const ItemData& data, std::size_t done, const Steps& steps) {
  std::unique_ptr<char[]> buffer;
  if (steps(Step::kReadBuffer, [&] {
        buffer.reset(new (std::nothrow) char[kReadChunk]);
        if (buffer) return 0;
        errno = ENOMEM;
        return -1;
      }) != 0) {
    return {done, End::kNotNow};
  }
  while (done < data.size) {
    const std::size_t want = steps.most(std::min(data.size - done, kReadChunk));
    const ssize_t n = steps(Step::kRead, [&] {
      return pread(descriptor_of(data.file), buffer.get(), want,
                   static_cast<off_t>(data.offset + done));
    });
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {done, End::kPackFailed};
    const End end = write_bytes(out, buffer.get(), static_cast<std::size_t>(n), steps);
    if (end != End::kDone) return {done, end};
    done += static_cast<std::size_t>(n);
    copies::moved(static_cast<std::size_t>(n));
  }
  return {done, End::kDone};
}

}  // namespace

Written write_item(int out, std::uint64_t at, const ItemData& data, const Steps& steps,
                   CopyWays& ways) {
  // Data that is still to come takes no blocks ahead: its size is only
  // claimed.
  if (data.stream != nullptr) {
    return written(from_stream(data, [&](const char* bytes, std::size_t n) {
                     const End end = write_bytes(out, bytes, n, steps);
                     if (end == End::kDone) copies::moved(n);
                     return end;
                   }).end);
  }
  if (data.file == kNoFile) return written(write_bytes(out, data.bytes, data.size, steps));
  // From a page-aligned offset, copy_file_range keeps pace with cp (which
  // copies whole files the same way), and a file system that shares blocks
  // may share them. From any other offset, as most items lie, its pipe of a
  // few pages makes it markedly slower than a large pipe of our own (Linux
  // 6.18: 1.4 times as long as cp, against 1.0); so too onto any offset of
  // the file but a page's, as a pack is appended to (1 GiB of files packed:
  // 0.48 s by copy_file_range, 0.21 s by splice).
  const bool aligned = data.offset % page_size() == 0 && at % page_size() == 0;
  struct Way {
    bool to_try;
    bool* on;  // what a refusal turns off; reading, the last way, has none
    WayResult (*copy)(int, const ItemData&, std::size_t, const Steps&);
  };
  const Way order[] = {{aligned && ways.copy_range, &ways.copy_range, copy_range},
                       {ways.splice, &ways.splice, splice_range},
                       {ways.view, &ways.view, copy_by_views},
                       {true, nullptr, copy_by_reading}};
  // The item's blocks taken at once spare ext4 growing the file a piece at a
  // time (1 GiB in items of 64 MiB: a quarter less time; for small items the
  // call costs more than it saves). Not where copy_file_range goes first,
  // which a file system that shares blocks may share instead. Where it
  // fails, the file grows as it is written.
  if (!order[0].to_try) {
    steps(Step::kReserve,
          [&] { return fallocate(out, 0, static_cast<off_t>(at), static_cast<off_t>(data.size)); });
  }
  WayResult copied{0, End::kNotNow};
  for (const Way& way : order) {
    if (!way.to_try) continue;
    copied = way.copy(out, data, copied.done, steps);
    if (copied.end == End::kRefused && way.on != nullptr) *way.on = false;
    if (copied.end != End::kRefused && copied.end != End::kNotNow) break;
  }
  return written(copied.end);
}

}  // namespace pack::platform
