// SPDX-License-Identifier: MIT
// Random packs from a seed, sound or damaged, with names chosen to meet every
// judging: folders on the way, repeats, names that a platform refuses, '..'
// and absolute names, control characters and bytes that are no UTF-8. The
// same seed makes the same choices on every platform; the absolute names and
// drive letters are the process's own folder's (e2e::absolute_name()), so
// that a broken rule writes where the check after each test sees it.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/pack_writer.h"

namespace random_pack {

class Source {
 public:
  explicit Source(std::uint32_t seed) : engine_(seed) {}
  // 0 to n - 1, from the engine's own numbers, which the standard fixes.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }
  bool one_in(std::uint32_t n) { return below(n) == 0; }
  std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(below(256));
    return s;
  }

 private:
  std::mt19937 engine_;
};

// Names that items take, each meeting some rule.
inline const std::vector<std::string> kNames = {
    "a", "b.txt", "d", "d/x", "d/y/z", "d\\w", "e/f", "e/g/h", "dup", "DUP", "./c", "d//v", "..",
    "../up", "d/../up", e2e::absolute_name("abs"), e2e::absolute_name("abs", '\\'),
    e2e::on_our_drive("C:drive"), "a/", ".", "CON", "nul.txt", "d/aux", "ctl\x01x", "\xff\xfe",
    "trail.", "trail ", e2e::on_our_drive("x:y"), "q?", "star*", "long~1.txt",
    std::string("zero\0tail", 9), std::string("\0lead", 5),
    // In code page 932 one letter whose trail byte is '\\'; elsewhere a folder
    // and nothing.
    "\x95\x5c", "\x95\x5c/f",
    "\x95\x5c"
    "f"};

// A pack of a few items, now and then damaged: a stub before it, an item
// count that is off, an item header or name broken, data cut short or claimed
// longer, the file cut anywhere.
inline std::string make(std::uint32_t seed) {
  Source r(seed);
  std::string file;
  if (r.one_in(4)) {
    // Other content before the pack, without the magic in it.
    std::string stub = r.bytes(1 + r.below(40));
    for (char& c : stub) {
      if (c == 'S') c = 's';
    }
    file += stub;
  }
  const std::uint32_t count = r.below(7);
  std::uint32_t stored_count = count;
  if (r.one_in(8)) stored_count = count + 1 + r.below(2);
  if (count > 0 && r.one_in(10)) stored_count = count - 1;
  file += pack_writer::pack_header(stored_count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name = kNames[r.below(static_cast<std::uint32_t>(kNames.size()))];
    if (r.one_in(6)) name = name + "/" + kNames[r.below(static_cast<std::uint32_t>(kNames.size()))];
    const std::string data = r.bytes(r.below(3) == 0 ? 0 : r.below(40));
    auto name_length = static_cast<std::uint32_t>(name.size());
    auto data_size = static_cast<std::uint32_t>(data.size());
    std::string magic = "SFPv";
    switch (r.below(24)) {
      case 0:
        magic = "SFPV";
        break;
      case 1:
        name_length = 0;
        break;
      case 2:
        data_size += 1 + r.below(3u << 20);  // longer than the file holds
        break;
      case 3:
        name_length += 1 + r.below(100);
        break;
      default:
        break;
    }
    file += pack_writer::item_header(name_length, data_size, r.below(3), magic);
    file += name;
    file += data;
  }
  if (r.one_in(8) && !file.empty()) file.resize(r.below(static_cast<std::uint32_t>(file.size())));
  return file;
}

}  // namespace random_pack
