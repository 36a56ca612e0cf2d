// SPDX-License-Identifier: MIT
// Where a file's data is, as the file system tells it, so that the search
// goes past the holes of a sparse file instead of reading their zeros.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_stream.h"

namespace pack::platform {

std::uint64_t FileStream::data_from(std::uint64_t offset) {
#ifdef SEEK_DATA
  const int fd = fileno(f_);
  // The query moves the descriptor's offset, under the C stream's feet: it is
  // put back where the stream left it.
  const off_t here = lseek(fd, 0, SEEK_CUR);
  if (here < 0) return offset;
  const off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  const int error = errno;
  if (lseek(fd, here, SEEK_SET) != here) return offset;
  if (data >= 0) return std::max(offset, static_cast<std::uint64_t>(data));
  // No data behind the offset: the rest of the file is a hole.
  if (error == ENXIO && length_ && *length_ > offset) return *length_;
#endif
  return offset;
}

}  // namespace pack::platform
