// SPDX-License-Identifier: MIT
// The unpacker's lines, each made from the values it tells of, so that every
// program that speaks of a pack says the same words from the same facts.
#pragma once

#include <cstdint>

#include "pack/pack_format.h"
#include "pack/report.h"

namespace pack::messages {

Line usage();
Line cannot_open(const PackPath& path);
Line unreadable_pack(const PackPath& path);
Line pack_found_at(std::uint64_t offset);
Line not_a_pack(const PackPath& path);
Line contains(const PackPath& path, std::uint32_t item_count);
Line not_an_item(std::uint32_t k);
Line unreadable_name(std::uint32_t k);
Line extracting(const std::string& name, std::uint32_t data_size);
Line no_memory(const std::string& name, std::uint32_t data_size);
Line read_error(const std::string& name);
Line cannot_create(const std::string& name);
Line unpacked(const PackPath& path);

}  // namespace pack::messages
