// SPDX-License-Identifier: MIT
// An item's data written into its file: bytes from memory, a range of the
// pack copied by the cheapest way this system has, or data read from the
// input as it arrives.
#pragma once

#include <windows.h>

#include "pack/input_stream.h"
#include "pack/output_folder.h"
#include "platform/windows/steps.h"

namespace pack::platform::windows {

// Writes all of `data` to `out` from its current offset on. A range is
// written from views of a mapping of the pack, and from where no view can be
// had, by reading the pack through a small buffer; a range the pack no
// longer holds in full, or a stream that ends before the data, is a read
// error.
Written write_item(HANDLE out, const ItemData& data, const Steps& steps);

}  // namespace pack::platform::windows
