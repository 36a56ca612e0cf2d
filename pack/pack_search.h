// SPDX-License-Identifier: MIT
// The search for a pack header anywhere in a stretch of bytes, a vector of
// positions at a time.
#pragma once

#include <cstddef>

#include "pack/pack_format.h"

namespace pack {

// The first position p in [begin, end - kHeaderSize] whose bytes pass
// is_pack_header, or nullptr.
const unsigned char* find_pack_header(const unsigned char* begin, const unsigned char* end);

// find_pack_header with each vector width, so that tests can run every width
// this processor has on the same input. 32 lanes need AVX2: without it
// find_32_lanes searches with 16, as find_pack_header then does.
namespace scan {
const unsigned char* find_16_lanes(const unsigned char* begin, const unsigned char* end);
bool have_32_lanes();
const unsigned char* find_32_lanes(const unsigned char* begin, const unsigned char* end);
// Bytes a stride of that many lanes covers at once.
constexpr std::size_t stride(std::size_t lanes) { return 8 * lanes; }
}  // namespace scan

}  // namespace pack
