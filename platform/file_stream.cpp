// SPDX-License-Identifier: MIT
#include "platform/file_stream.h"

#include <algorithm>

#include "platform/platform.h"

namespace pack::platform {

std::size_t FileStream::read(void* buffer, std::size_t n) {
  char* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < n) {
    const std::size_t want = std::min(n - got, kMaxIoChunk);
    const std::size_t piece = std::fread(out + got, 1, want, f_);
    got += piece;
    if (piece != want) break;
  }
  pos_ += got;
  return got;
}

}  // namespace pack::platform
