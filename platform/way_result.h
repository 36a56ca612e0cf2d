// SPDX-License-Identifier: MIT
// What one way of copying a range of the pack into an item's file reports:
// how far the file has the range, and why the way stopped. Each platform's
// item_copy.cpp has its ways; this is the value they share.
#pragma once

#include <algorithm>
#include <cstddef>

#include "pack/input_stream.h"
#include "pack/output_folder.h"

namespace pack::platform {

struct WayResult {
  enum class End {
    kDone,        // the whole range is in the file
    kRefused,     // the system has no such way for these files: the rest goes
                  // another way, and this one is not tried again in the run
    kNotNow,      // what the way needs (a pipe, a buffer) could not be had
                  // for this item: the rest goes another way
    kPackFailed,  // the pack could not be read there, or ends before the range
    kFileFailed,  // the item's file could not be written
  };
  std::size_t done;  // the range's bytes in the file, from its start
  End end;
};

// The one way for data still to come from the input (a pipe): read a piece
// at a time as it arrives and handed to `write`, which writes those bytes to
// the item's file and tells how that ended. Where the file fails, the input
// is left where the write stopped.
template <typename Write>
WayResult from_stream(const ItemData& data, Write write) {
  std::size_t done = 0;
  while (done < data.size) {
    const std::size_t want = std::min(data.size - done, kStreamPiece);
    const std::size_t got = data.stream->read(data.piece, want);
    if (got > 0) {
      const WayResult::End end = write(data.piece, got);
      if (end != WayResult::End::kDone) return {done, end};
      done += got;
    }
    if (got < want) return {done, WayResult::End::kPackFailed};
  }
  return {done, WayResult::End::kDone};
}

// What a way that did not go on to another way means for the item.
inline Written written(WayResult::End end) {
  switch (end) {
    case WayResult::End::kDone:
      return Written::kOk;
    case WayResult::End::kPackFailed:
      return Written::kReadError;
    case WayResult::End::kRefused:
    case WayResult::End::kNotNow:
      // No way at all could be had, not even a buffer.
      return Written::kNoMemory;
    case WayResult::End::kFileFailed:
      break;
  }
  return Written::kCannotCreate;
}

}  // namespace pack::platform
