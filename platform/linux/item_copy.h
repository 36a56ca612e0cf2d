// SPDX-License-Identifier: MIT
// An item's data written into its file: bytes from memory, a range of the
// pack copied by the cheapest way this system has, or data read from a pipe
// as it arrives.
#pragma once

#include <cstdint>

#include "pack/input_stream.h"
#include "pack/output_folder.h"
#include "platform/linux/steps.h"

namespace pack::platform {

// The ways a range is copied, tried in this order: copy_file_range (only
// from a page of the source onto a page of the file), splice through a pipe, the pack mapped a
// view at a time, the pack read through a small buffer. Each way goes on
// from where the one before it stopped; a way the system refuses once is
// not tried again in the run.
struct CopyWays {
  bool copy_range = true;
  bool splice = true;
  bool view = true;
};

// Writes all of `data` to `out` from its current offset on, which is `at`.
// A range the pack no longer holds in full, or a stream that ends before the
// data, is a read error.
Written write_item(int out, std::uint64_t at, const ItemData& data, const Steps& steps,
                   CopyWays& ways);

}  // namespace pack::platform
