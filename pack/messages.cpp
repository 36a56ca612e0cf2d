// SPDX-License-Identifier: MIT
#include "pack/messages.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace pack::messages {

// Each function builds one newline-ended line from its arguments and returns it without printing,
// so the caller decides where it goes. Paths and item names enter through path() and name(), apart
// from the fixed words and numbers.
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
  // Made for every item: the size's words in place, with no string built for
  // them.
  char tail[32] = " (";
  // The result's error code can go unchecked because the room always suffices: 2 bytes for " (",
  // at most 10 digits for 32 bits and 8 for the ending make 20 of 32.
  char* end = std::to_chars(tail + 2, tail + sizeof tail, data_size).ptr;
  static constexpr char kBytes[] = " bytes)\n";
  std::memcpy(end, kBytes, sizeof kBytes - 1);
  // No NUL is written after the digits or the ending, so `end` alone marks the length: a size of
  // 100 gives 2 + 3 + 8 = 13 bytes, which the view below must be given explicitly.
  end += sizeof kBytes - 1;
  Line line("Extracting ");
  line.name(name).text(std::string_view(tail, static_cast<std::size_t>(end - tail)));
  return line;  // moved, where what text() returns would be copied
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
