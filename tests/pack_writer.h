// SPDX-License-Identifier: MIT
// Builds pack bytes for tests, fixtures and benchmarks: valid packs as well as
// deliberately broken ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pack_writer {

inline std::string u32(std::uint32_t v) {
  std::string s(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i) & 0xff);
  return s;
}

inline std::string pack_header(std::uint32_t item_count, std::uint32_t version = 1,
                               std::uint32_t reserved = 0, std::string_view magic = "SFPv") {
  return std::string(magic) + u32(version) + u32(item_count) + u32(reserved);
}

inline std::string item_header(std::uint32_t name_length, std::uint32_t data_size,
                               std::uint32_t reserved = 0, std::string_view magic = "SFPv") {
  return std::string(magic) + u32(name_length) + u32(reserved) + u32(data_size);
}

struct Item {
  std::string name;
  std::string data;
};

inline std::string item(const Item& it) {
  return item_header(static_cast<std::uint32_t>(it.name.size()),
                     static_cast<std::uint32_t>(it.data.size())) +
         it.name + it.data;
}

// A complete pack of these items.
inline std::string pack(const std::vector<Item>& items) {
  std::string out = pack_header(static_cast<std::uint32_t>(items.size()));
  for (const Item& it : items) out += item(it);
  return out;
}

}  // namespace pack_writer
