// SPDX-License-Identifier: MIT
#include "pack/pack_search.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pack {

namespace {

// The offset of the version word within a header.
constexpr std::size_t kWord1 = 4;

// Lanes of bytes, compared all at once by the compiler's vector operations.
using Lanes16 = unsigned char __attribute__((vector_size(16)));
using Lanes32 = unsigned char __attribute__((vector_size(32)));

// The bytes of a pack header that is_pack_header tests: the magic and the
// whole version word.
constexpr unsigned char kHeaderStart[8] = {'S', 'F', 'P', 'v', kFormatVersion, 0, 0, 0};

// Sets lane i to 0xFF where p + i could start a pack header: the magic's first
// byte at p + i and the version's low byte four bytes later. (Through a
// pointer: a vector return value would change the ABI by the target.)
template <typename Lanes>
[[gnu::always_inline]] inline void flag_lanes(const unsigned char* p, Lanes* flagged) {
  Lanes first, version;
  std::memcpy(&first, p, sizeof(Lanes));
  std::memcpy(&version, p + kWord1, sizeof(Lanes));
  *flagged = (first == kMagic[0]) & (version == kFormatVersion);
}

// Keeps lane i of `flagged` only where all 8 bytes at p + i are those of
// kHeaderStart; flag_lanes has compared bytes 0 and 4 already.
template <typename Lanes>
[[gnu::always_inline]] inline void confirm_lanes(const unsigned char* p, Lanes* flagged) {
  for (std::size_t k = 1; k < sizeof kHeaderStart; ++k) {
    if (k == kWord1) continue;
    Lanes bytes;
    std::memcpy(&bytes, p + k, sizeof(Lanes));
    *flagged &= bytes == kHeaderStart[k];
  }
}

// The lowest lane that is set, or -1.
template <typename Lanes>
[[gnu::always_inline]] inline int lowest_lane(const Lanes& lanes) {
  std::uint64_t words[sizeof(Lanes) / 8];
  std::memcpy(words, &lanes, sizeof words);
  for (std::size_t j = 0; j < sizeof(Lanes) / 8; ++j) {
    std::uint64_t w = words[j];
    if (w == 0) continue;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);  // the lowest lane in the lowest byte
#endif
    return static_cast<int>(8 * j) + __builtin_ctzll(w) / 8;
  }
  return -1;
}

// Whether any lane is set.
template <typename Lanes>
[[gnu::always_inline]] inline bool any_lane(const Lanes& lanes) {
  std::uint64_t words[sizeof(Lanes) / 8];
  std::memcpy(words, &lanes, sizeof words);
  std::uint64_t any = 0;
  for (std::uint64_t w : words) any |= w;
  return any != 0;
}

// Nearly every stretch of input holds no flagged lane and is passed over a
// stride at a time. In a stride that holds some, the flagged lanes are checked
// against the other six bytes all at once rather than one after another: input
// that is full of near misses then costs a few more vector compares per byte,
// however densely they lie.
template <typename Lanes>
[[gnu::always_inline]] inline const unsigned char* find_in_strides(const unsigned char* p,
                                                                   const unsigned char* end,
                                                                   const unsigned char** rest) {
  constexpr std::ptrdiff_t kWidth = sizeof(Lanes);
  constexpr std::ptrdiff_t kStride = scan::stride(kWidth);
  for (; end - p >= kStride + static_cast<std::ptrdiff_t>(kHeaderSize); p += kStride) {
    Lanes flagged[kStride / kWidth];  // few enough to stay in registers
    Lanes any{};
    for (std::ptrdiff_t k = 0; k < kStride / kWidth; ++k) {
      flag_lanes(p + k * kWidth, &flagged[k]);
      any |= flagged[k];
    }
    if (!any_lane(any)) continue;
    Lanes headers{};
    for (std::ptrdiff_t k = 0; k < kStride / kWidth; ++k) {
      confirm_lanes(p + k * kWidth, &flagged[k]);
      headers |= flagged[k];
    }
    if (!any_lane(headers)) continue;
    for (std::ptrdiff_t k = 0; k < kStride / kWidth; ++k) {
      const int lane = lowest_lane(flagged[k]);
      if (lane >= 0) return p + k * kWidth + lane;
    }
  }
  *rest = p;
  return nullptr;
}

// The positions the strides left over, one at a time.
const unsigned char* find_in_tail(const unsigned char* p, const unsigned char* end) {
  for (; end - p >= static_cast<std::ptrdiff_t>(kHeaderSize); ++p) {
    if (is_pack_header(p)) return p;
  }
  return nullptr;
}

#if defined(__x86_64__) || defined(__i386__)
// Twice the lanes where the processor has AVX2.
[[gnu::target("avx2")]] const unsigned char* find_wide(const unsigned char* p,
                                                       const unsigned char* end) {
  const unsigned char* rest = p;
  if (const unsigned char* hit = find_in_strides<Lanes32>(p, end, &rest)) return hit;
  return find_in_tail(rest, end);
}
const bool kHaveWide = __builtin_cpu_supports("avx2");
#else
const bool kHaveWide = false;
#endif

}  // namespace

const unsigned char* find_pack_header(const unsigned char* begin, const unsigned char* end) {
  return scan::find_32_lanes(begin, end);
}

namespace scan {

const unsigned char* find_16_lanes(const unsigned char* begin, const unsigned char* end) {
  const unsigned char* p = begin;
  if (const unsigned char* hit = find_in_strides<Lanes16>(begin, end, &p)) return hit;
  return find_in_tail(p, end);
}

bool have_32_lanes() { return kHaveWide; }

const unsigned char* find_32_lanes(const unsigned char* begin, const unsigned char* end) {
#if defined(__x86_64__) || defined(__i386__)
  if (kHaveWide) return find_wide(begin, end);
#endif
  return find_16_lanes(begin, end);
}

}  // namespace scan

}  // namespace pack
