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

// The length of a regular file tells at once whether a large item is all
// there. One that is not is short without a byte of it read: room for it is
// asked for first, as for any item read into memory, but never touched, so a
// tiny sparse file that claims gigabytes costs none.
Fetch FileStream::fetch(std::size_t n, ItemBuffer& buffer, ItemData* data) {
  if (!ranged(n)) return InputStream::fetch(n, buffer, data);
  const std::uint64_t at = position();
  if (*length_ < at || *length_ - at < n) {
    return buffer.reserve(n) == nullptr ? Fetch::kNoMemory : Fetch::kShort;
  }
  if (!seek(at + n)) return Fetch::kShort;
  *data = ItemData{};
  data->size = n;
  data->file = native_file();
  data->offset = at;
  return Fetch::kOk;
}

bool FileStream::room_for(std::size_t n, ItemBuffer& buffer) {
  return ranged(n) || InputStream::room_for(n, buffer);
}

bool FileStream::ranged(std::size_t n) const {
  return n >= kCopyAtLeast && length_ && native_file() != kNoFile;
}

}  // namespace pack::platform
