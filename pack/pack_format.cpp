// SPDX-License-Identifier: MIT
#include "pack/pack_format.h"

#include <cstring>

namespace pack {

namespace {
// Field offsets within a header.
constexpr std::size_t kWord1 = 4;
constexpr std::size_t kWord2 = 8;
constexpr std::size_t kWord3 = 12;

// Four bytes must be readable at `bytes`; kMagic has no closing zero, so its size is just those
// four.
bool has_magic(const unsigned char* bytes) {
  return std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}
}  // namespace

// Built by shifts, so neither the host's byte order nor the alignment of `p` matters: bytes 04 03
// 02 01 give 0x01020304. Each byte is widened first, as a promoted int of 0x80 or more shifted by
// 24 would not fit.
std::uint32_t decode_u32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

bool is_pack_header(const unsigned char* bytes) {
  // An item header whose name length is 1 passes too, since that length lies in the same word as
  // the version.
  return has_magic(bytes) && decode_u32(bytes + kWord1) == kFormatVersion;
}

bool is_item_header(const unsigned char* bytes) { return has_magic(bytes); }

PackHeader decode_pack_header(const unsigned char* bytes) {
  PackHeader h;
  std::memcpy(h.magic, bytes, sizeof h.magic);
  h.format_version = decode_u32(bytes + kWord1);
  h.item_count = decode_u32(bytes + kWord2);
  h.reserved = decode_u32(bytes + kWord3);
  return h;
}

// Nothing is checked here, and the reserved word comes before the size, not last as in a pack
// header.
ItemHeader decode_item_header(const unsigned char* bytes) {
  ItemHeader h;
  std::memcpy(h.magic, bytes, sizeof h.magic);
  h.name_length = decode_u32(bytes + kWord1);
  h.reserved = decode_u32(bytes + kWord2);
  h.data_size = decode_u32(bytes + kWord3);
  return h;
}

void encode_u32(std::uint32_t value, unsigned char* p) {
  // Lowest byte first; the cast drops the higher bits.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

void encode_pack_header(std::uint32_t item_count, unsigned char* bytes) {
  std::memcpy(bytes, kMagic, sizeof kMagic);
  encode_u32(kFormatVersion, bytes + kWord1);
  encode_u32(item_count, bytes + kWord2);
  encode_u32(0, bytes + kWord3);
}

void encode_item_header(std::uint32_t name_length, std::uint32_t data_size, unsigned char* bytes) {
  std::memcpy(bytes, kMagic, sizeof kMagic);
  encode_u32(name_length, bytes + kWord1);
  encode_u32(0, bytes + kWord2);
  encode_u32(data_size, bytes + kWord3);
}

}  // namespace pack
