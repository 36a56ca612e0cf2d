// SPDX-License-Identifier: MIT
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

// Lanes of bytes, compared all at once by the compiler's vector operations.
using Lanes16 = unsigned char __attribute__((vector_size(16)));
using Lanes32 = unsigned char __attribute__((vector_size(32)));

// Nonzero where p + i could start a pack header: the magic's first byte at
// p + i and the version's low byte four bytes later. Nearly every stretch of
// input, near-miss headers included, holds none, and is passed over a stride
// at a time.
template <typename Lanes>
[[gnu::always_inline]] inline const unsigned char* find_in_strides(const unsigned char* p,
                                                                   const unsigned char* end,
                                                                   const unsigned char** rest) {
  constexpr std::ptrdiff_t kWidth = sizeof(Lanes);
  constexpr std::ptrdiff_t kStride = scan::stride(kWidth);
  for (; end - p >= kStride + static_cast<std::ptrdiff_t>(kHeaderSize); p += kStride) {
    Lanes any{};
    for (std::ptrdiff_t i = 0; i < kStride; i += kWidth) {
      Lanes first, version;
      std::memcpy(&first, p + i, kWidth);
      std::memcpy(&version, p + i + kWord1, kWidth);
      any |= (first == kMagic[0]) & (version == kFormatVersion);
    }
    std::uint64_t words[kWidth / 8];
    std::memcpy(words, &any, kWidth);
    std::uint64_t found = 0;
    for (std::uint64_t w : words) found |= w;
    if (found == 0) continue;
    for (std::ptrdiff_t i = 0; i < kStride; ++i) {
      if (is_pack_header(p + i)) return p + i;
    }
  }
  *rest = p;
  return nullptr;
}

#if defined(__x86_64__) || defined(__i386__)
// Twice the lanes where the processor has AVX2.
[[gnu::target("avx2")]] const unsigned char* find_wide(const unsigned char* p,
                                                       const unsigned char* end,
                                                       const unsigned char** rest) {
  return find_in_strides<Lanes32>(p, end, rest);
}
const bool kHaveWide = __builtin_cpu_supports("avx2");
#else
const unsigned char* find_wide(const unsigned char* p, const unsigned char* end,
                               const unsigned char** rest) {
  return find_in_strides<Lanes16>(p, end, rest);
}
const bool kHaveWide = false;
#endif

// The positions the strides left over, one at a time.
const unsigned char* find_in_tail(const unsigned char* p, const unsigned char* end) {
  for (; end - p >= static_cast<std::ptrdiff_t>(kHeaderSize); ++p) {
    if (is_pack_header(p)) return p;
  }
  return nullptr;
}

}  // namespace

const unsigned char* find_pack_header(const unsigned char* begin, const unsigned char* end) {
  return kHaveWide ? scan::find_32_lanes(begin, end) : scan::find_16_lanes(begin, end);
}

namespace scan {

const unsigned char* find_16_lanes(const unsigned char* begin, const unsigned char* end) {
  const unsigned char* p = begin;
  if (const unsigned char* hit = find_in_strides<Lanes16>(begin, end, &p)) return hit;
  return find_in_tail(p, end);
}

bool have_32_lanes() { return kHaveWide; }

const unsigned char* find_32_lanes(const unsigned char* begin, const unsigned char* end) {
  if (!kHaveWide) return nullptr;
  const unsigned char* p = begin;
  if (const unsigned char* hit = find_wide(begin, end, &p)) return hit;
  return find_in_tail(p, end);
}

}  // namespace scan

}  // namespace pack
