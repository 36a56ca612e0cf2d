// SPDX-License-Identifier: MIT
#include "pack/messages.h"

#include <string>

namespace pack::messages {

Line usage() { return Line("Usage: zedarorav <pack_file>\n"); }

Line cannot_open(const PackPath& path) { return Line("Couldn't open ").path(path).text("\n"); }

Line unreadable_pack(const PackPath& path) {
  return Line("Unable to open ").path(path).text(": read error\n");
}

Line pack_found_at(std::uint64_t offset) {
  return Line("Pack data found at offset " + std::to_string(offset) + "\n");
}

Line not_a_pack(const PackPath& path) { return Line().path(path).text(" isn't a pack file\n"); }

Line contains(const PackPath& path, std::uint32_t item_count) {
  return Line().path(path).text(" contains " + std::to_string(item_count) + " files.\n");
}

Line not_an_item(std::uint32_t k) {
  return Line("Problem extracting file #" + std::to_string(k) + ": not a pack file item\n");
}

Line unreadable_name(std::uint32_t k) {
  return Line("Problem extracting file #" + std::to_string(k) + ": unable to extract file name\n");
}

Line extracting(const std::string& name, std::uint32_t data_size) {
  return Line("Extracting ").name(name).text(" (" + std::to_string(data_size) + " bytes)\n");
}

Line no_memory(const std::string& name, std::uint32_t data_size) {
  return Line("Unable to extract ")
      .name(name)
      .text(": out of memory (" + std::to_string(data_size) + " bytes)\n");
}

Line read_error(const std::string& name) {
  return Line("Unable to extract ").name(name).text(": read error\n");
}

Line cannot_create(const std::string& name) {
  return Line("Unable to extract and create ").name(name).text(".\n");
}

Line unpacked(const PackPath& path) { return Line("Successfully unpacked ").path(path).text("\n"); }

}  // namespace pack::messages
