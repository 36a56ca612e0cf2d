#include "pack/pack_format.h"

#include <cstring>

namespace pack {

namespace {
// Field offsets within a header.
constexpr std::size_t kWord1 = 4;
constexpr std::size_t kWord2 = 8;
constexpr std::size_t kWord3 = 12;

bool has_magic(const unsigned char* bytes) {
  return std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}
}  // namespace

std::uint32_t decode_u32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

bool is_pack_header(const unsigned char* bytes) {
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

ItemHeader decode_item_header(const unsigned char* bytes) {
  ItemHeader h;
  std::memcpy(h.magic, bytes, sizeof h.magic);
  h.name_length = decode_u32(bytes + kWord1);
  h.reserved = decode_u32(bytes + kWord2);
  h.data_size = decode_u32(bytes + kWord3);
  return h;
}

namespace {
// Sixteen byte lanes, compared all at once by the compiler's vector operations.
using Lanes = unsigned char __attribute__((vector_size(16)));

// Lane i is nonzero where p + i could start a pack header: the magic's first
// byte at p + i and the version's low byte four bytes later.
Lanes candidates(const unsigned char* p) {
  Lanes first, version;
  std::memcpy(&first, p, sizeof first);
  std::memcpy(&version, p + kWord1, sizeof version);
  return (first == kMagic[0]) & (version == kFormatVersion);
}
}  // namespace

const unsigned char* find_pack_header(const unsigned char* begin, const unsigned char* end) {
  // Nearly every stretch of input, near-miss headers included, holds no
  // candidate, and is passed over 128 positions at a time.
  constexpr std::ptrdiff_t kLanes = sizeof(Lanes);
  constexpr std::ptrdiff_t kStride = 8 * kLanes;
  const unsigned char* p = begin;
  for (; end - p >= kStride + static_cast<std::ptrdiff_t>(kHeaderSize); p += kStride) {
    Lanes any = candidates(p);
    for (std::ptrdiff_t i = kLanes; i < kStride; i += kLanes) any |= candidates(p + i);
    std::uint64_t halves[2];
    std::memcpy(halves, &any, sizeof any);
    if ((halves[0] | halves[1]) == 0) continue;
    for (std::ptrdiff_t i = 0; i < kStride; ++i) {
      if (is_pack_header(p + i)) return p + i;
    }
  }
  for (; end - p >= static_cast<std::ptrdiff_t>(kHeaderSize); ++p) {
    if (is_pack_header(p)) return p;
  }
  return nullptr;
}

}  // namespace pack
