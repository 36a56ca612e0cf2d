// SPDX-License-Identifier: MIT
// The pack container: a 16-byte pack header, then items, each a 16-byte item
// header, its name and its data. All words are 32-bit little-endian, unaligned.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pack {

// Both headers are four 32-bit words.
constexpr std::size_t kHeaderSize = 16;
// Every header starts with these four bytes, compared byte for byte.
constexpr char kMagic[4] = {'S', 'F', 'P', 'v'};
// The only pack header version that is read.
constexpr std::uint32_t kFormatVersion = 1;
// The longest item name read; a longer one is treated as unreadable.
constexpr std::uint32_t kMaxNameLength = 65535;

struct PackHeader {
  char magic[4];
  std::uint32_t format_version;
  std::uint32_t item_count;
  std::uint32_t reserved;
};

struct ItemHeader {
  char magic[4];
  std::uint32_t name_length;
  std::uint32_t reserved;
  std::uint32_t data_size;
};

std::uint32_t decode_u32(const unsigned char* p);

// Each takes exactly kHeaderSize bytes.
bool is_pack_header(const unsigned char* bytes);
bool is_item_header(const unsigned char* bytes);
PackHeader decode_pack_header(const unsigned char* bytes);
ItemHeader decode_item_header(const unsigned char* bytes);

// The writer's side: each fills exactly kHeaderSize bytes, the magic first and
// the reserved word 0.
void encode_u32(std::uint32_t value, unsigned char* p);
void encode_pack_header(std::uint32_t item_count, unsigned char* bytes);
void encode_item_header(std::uint32_t name_length, std::uint32_t data_size, unsigned char* bytes);

}  // namespace pack
