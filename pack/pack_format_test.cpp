#include "pack/pack_format.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/pack_writer.h"

namespace pack {
namespace {

using pack_writer::item_header;
using pack_writer::pack_header;

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

struct HeaderCase {
  const char* what;
  std::string header;
  bool pack;
  bool item;
};

TEST(PackFormatTest, HeaderTests) {
  const HeaderCase cases[] = {
      {"valid pack header", pack_header(3), true, true},
      {"format version 2", pack_header(3, 2), false, true},
      {"format version 0", pack_header(3, 0), false, true},
      {"version 1 in the high byte", pack_header(3, 0x01000000), false, true},
      {"magic in lower case", pack_header(3, 1, 0, "sfpv"), false, false},
      {"magic one letter off", pack_header(3, 1, 0, "SFPw"), false, false},
      {"item header of name length 1", item_header(1, 99), true, true},
      {"item header of name length 5", item_header(5, 99), false, true},
      {"item header, wrong magic", item_header(5, 99, 0, "XFPv"), false, false},
  };
  for (const HeaderCase& c : cases) {
    EXPECT_EQ(is_pack_header(bytes(c.header)), c.pack) << c.what;
    EXPECT_EQ(is_item_header(bytes(c.header)), c.item) << c.what;
  }
}

TEST(PackFormatTest, DecodesLittleEndianFields) {
  const std::string raw =
      "SFPv" + std::string("\x01\x00\x00\x00\x04\x03\x02\x01\xff\xff\xff\xfe", 12);
  const PackHeader p = decode_pack_header(bytes(raw));
  EXPECT_EQ(std::string(p.magic, 4), "SFPv");
  EXPECT_EQ(p.format_version, 1u);
  EXPECT_EQ(p.item_count, 0x01020304u);
  EXPECT_EQ(p.reserved, 0xfeffffffu);

  const ItemHeader i = decode_item_header(bytes(item_header(0x80000001u, 0xffffffffu, 7)));
  EXPECT_EQ(i.name_length, 0x80000001u);
  EXPECT_EQ(i.reserved, 7u);
  EXPECT_EQ(i.data_size, 0xffffffffu);
}

// The position find_pack_header reports, or -1.
long find(const std::string& s) {
  const unsigned char* hit = find_pack_header(bytes(s), bytes(s) + s.size());
  return hit == nullptr ? -1 : static_cast<long>(hit - bytes(s));
}

struct FindCase {
  const char* what;
  std::string input;
  long expected;
};

TEST(PackFormatTest, FindsTheFirstPackHeader) {
  const std::string header = pack_header(0);
  const std::string near_miss = pack_header(0, 2);
  const FindCase cases[] = {
      {"empty", "", -1},
      {"shorter than a header", header.substr(0, 15), -1},
      {"exactly a header", header, 0},
      {"header ends at the very end", "junk" + header, 4},
      {"header cut short by one byte", "junk" + header.substr(0, 15), -1},
      {"near misses only", near_miss + near_miss + "SFPv", -1},
      {"near miss then a header", near_miss + "x" + header, 17},
      {"two headers: the first wins", "ab" + header + header, 2},
      {"magic split by a header", "SFP" + header, 3},
      {"runs of the first magic byte", std::string(40, 'S') + header, 40},
  };
  for (const FindCase& c : cases) EXPECT_EQ(find(c.input), c.expected) << c.what;
}

// Whatever the content, the result is that of testing every position in turn.
TEST(PackFormatTest, FindAgreesWithTestingEveryPosition) {
  std::mt19937 rng(7);
  const std::string pieces[] = {
      "S", "SF", "SFPv", pack_header(0), pack_header(0, 2), std::string("\x01\0\0\0", 4), "x"};
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    long expected = -1;
    for (std::size_t p = 0; p + kHeaderSize <= s.size(); ++p) {
      if (is_pack_header(bytes(s) + p)) {
        expected = static_cast<long>(p);
        break;
      }
    }
    ASSERT_EQ(find(s), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace pack
