// SPDX-License-Identifier: MIT
// Where a file's data is, as the file system tells it, so that the search
// goes past the holes of a sparse file instead of reading their zeros.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/file_stream.h"

namespace pack::platform {

namespace {

// lseek's answer for `whence` from `offset`, or -1 with errno. The query
// moves the descriptor's offset, under the C stream's feet: it is put back
// where the stream left it.
off_t ask(std::FILE* f, std::uint64_t offset, int whence) {
  const int fd = fileno(f);
  const off_t here = lseek(fd, 0, SEEK_CUR);
  if (here < 0) return -1;
  const off_t answer = lseek(fd, static_cast<off_t>(offset), whence);
  const int error = errno;
  if (lseek(fd, here, SEEK_SET) != here) return -1;
  errno = error;
  return answer;
}

}  // namespace

std::uint64_t FileStream::data_from(std::uint64_t offset) {
#ifdef SEEK_DATA
  const off_t data = ask(f_, offset, SEEK_DATA);
  if (data >= 0) return std::max(offset, static_cast<std::uint64_t>(data));
  // No data behind the offset: the rest of the file is a hole.
  if (errno == ENXIO && length_ && *length_ > offset) return *length_;
#endif
  return offset;
}

std::uint64_t FileStream::hole_from(std::uint64_t offset) {
#ifdef SEEK_HOLE
  // The end of the file counts as a hole.
  const off_t hole = ask(f_, offset, SEEK_HOLE);
  if (hole >= 0) return std::max(offset, static_cast<std::uint64_t>(hole));
#endif
  return UINT64_MAX;
}

}  // namespace pack::platform
