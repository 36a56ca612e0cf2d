// SPDX-License-Identifier: MIT
#include "pack/file_stream.h"

#include <algorithm>

#include "pack/platform.h"

namespace pack::platform {

// Reads and seeks a C stdio file, keeping pos_ in step by hand: a short read still advances it by
// the bytes that arrived, and a failed seek leaves it unchanged.
std::size_t FileStream::read(void* buffer, std::size_t n) {
  char* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < n) {
    const std::size_t want = std::min(n - got, kMaxIoChunk);
    const std::size_t piece = std::fread(out + got, 1, want, f_);
    got += piece;
    // A short piece means end of file or an error.
    if (piece != want) break;
  }
  pos_ += got;
  return got;
}

bool FileStream::seek(std::uint64_t offset) {
#ifdef _WIN32
  const bool ok = _fseeki64(f_, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  const bool ok = fseeko(f_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
  if (ok) pos_ = offset;
  return ok;
}

}  // namespace pack::platform
