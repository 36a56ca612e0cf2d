// SPDX-License-Identifier: MIT
// Writes the fuzzers' seed corpus: valid packs, packs behind other content,
// the trigger of each failure, and names that must be refused.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/pack_writer.h"

namespace {

using pack_writer::item;
using pack_writer::item_header;
using pack_writer::pack;
using pack_writer::pack_header;

struct Seed {
  const char* name;
  std::string bytes;
};

std::vector<Seed> seeds() {
  const std::string junk(100, '#');
  const std::string two = pack({{"a.txt", "alpha"}, {"b.bin", std::string("\0\1\2", 3)}});
  return {
      {"empty", ""},
      {"short", "SFPv\1\0"},
      {"empty_pack", pack_header(0)},
      {"two_items", two},
      {"behind_content", junk + two},
      {"empty_pack_at_end", junk + pack_header(0)},
      {"version_2", pack_header(1, 2) + item({"x", "y"})},
      {"near_misses",
       pack_header(0, 2) + pack_header(0, 2) + "S" + pack_header(1) + item({"n", ""})},
      {"item_as_header", junk + item_header(1, 2, 1) + "x" + "hi"},
      {"count_above_stored", pack_header(3) + item({"1", "one"})},
      {"bad_item_magic", pack_header(1) + item_header(1, 1, 0, "SFPX") + "a1"},
      {"name_length_0", pack_header(1) + item_header(0, 1) + "x"},
      {"name_past_end", pack_header(1) + item_header(500, 0) + "abc"},
      {"data_short", pack_header(1) + item_header(1, 100) + "a" + "abc"},
      {"data_size_max", pack_header(1) + item_header(1, 0xffffffffu) + "a" + "abc"},
      {"zero_in_name", pack_header(1) + item_header(3, 2) + std::string("a\0b", 3) + "hi"},
      {"empty_name", pack_header(1) + item_header(1, 1) + std::string(1, '\0') + "z"},
      {"names_traversal", pack({{"../up", "1"}, {"a/../../up", "2"}, {"..\\up", "3"}})},
      // Into the working folder of the fuzz target, which unpacks in its own
      // process: a broken rule writes nowhere else.
      {"names_absolute", pack({{"/proc/self/cwd/abs", "1"},
                               {"\\proc\\self\\cwd\\abs", "2"},
                               {"C:abs", "3"},
                               {"c:\\abs", "4"}})},
      {"names_directories", pack({{"keep/x", "1"}, {"keep\\y", "2"}, {"nodir/z", "3"}})},
      // Through the link out of the extract fuzzer's chosen folder, with no
      // NAME or option (its last byte); a folder missing elsewhere.
      {"names_through_a_link",
       pack({{"up/x", "1"}, {"d/up\\y", "2"}, {"up", "3"}}) + std::string(1, '\0')},
      {"names_windows", pack({{"nul.txt", "1"}, {"a<b", "2"}, {"what?", "3"}, {".. ", "4"}})},
      {"same_name_twice", pack({{"n", "first"}, {"n", "2nd"}})},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIR\n");
    return 2;
  }
  for (const Seed& s : seeds()) {
    const std::string path = std::string(argv[1]) + "/" + s.name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size() ||
        std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
