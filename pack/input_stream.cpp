// SPDX-License-Identifier: MIT
#include "pack/input_stream.h"

#include <new>

namespace pack {

// Provides the room for an item's data and fills it: fetch reads the whole item into the reused
// buffer or, for a streamed one, reserves a single piece and leaves the reading to whoever writes
// the data.
char* ItemBuffer::reserve(std::size_t n) {
  if (n > capacity_) {
    // Release first, so that peak memory is one item's data, not two.
    bytes_.reset();
    capacity_ = 0;
    bytes_.reset(new (std::nothrow) char[n]);
    if (!bytes_) return nullptr;
    capacity_ = n;
  }
  return bytes_.get();
}

void ItemBuffer::end_item() {
  if (capacity_ <= kKeptBetweenItems) return;
  bytes_.reset();
  capacity_ = 0;
}

Fetch InputStream::fetch(std::size_t n, ItemBuffer& buffer, ItemData* data) {
  *data = ItemData{};
  data->size = n;
  if (streamed(n)) {
    data->piece = buffer.reserve(kStreamPiece);
    if (data->piece == nullptr) return Fetch::kNoMemory;
    data->stream = this;
    return Fetch::kOk;
  }
  char* bytes = buffer.reserve(n);
  // For n of 0 an unused buffer returns nullptr, which is no failure.
  if (bytes == nullptr && n > 0) return Fetch::kNoMemory;
  data->bytes = bytes;
  return read(bytes, n) == n ? Fetch::kOk : Fetch::kShort;
}

}  // namespace pack
