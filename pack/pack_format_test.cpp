// SPDX-License-Identifier: MIT
#include "pack/pack_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/pack_writer.h"

namespace pack {
namespace {

using pack_writer::item_header;
using pack_writer::pack_header;

// Points into `s`, so a temporary passed here lasts only to the end of the full expression that
// uses it.
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// `pack` and `item` are the answers wanted of is_pack_header and is_item_header for the same
// bytes.
struct HeaderCase {
  const char* what;
  std::string header;
  bool pack;
  bool item;
};

TEST(PackFormatTest, HeaderTests) {
  // Version 0x01000000 is stored as 00 00 00 01, which would pass as 1 if read high byte first. An
  // item header with name length 1 passes both tests, its length standing where the version does.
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
  // The length 12 is given because the bytes include zeros, at the first of which a plain C string
  // would end.
  const std::string raw =
      "SFPv" + std::string("\x01\x00\x00\x00\x04\x03\x02\x01\xff\xff\xff\xfe", 12);
  const PackHeader p = decode_pack_header(bytes(raw));
  EXPECT_EQ(std::string(p.magic, 4), "SFPv");
  EXPECT_EQ(p.format_version, 1u);
  EXPECT_EQ(p.item_count, 0x01020304u);
  // The last stored byte, fe, becomes the highest.
  EXPECT_EQ(p.reserved, 0xfeffffffu);

  // Values with the top bit set must come through unsigned, and a reserved word that is not 0 is
  // handed on as read.
  const ItemHeader i = decode_item_header(bytes(item_header(0x80000001u, 0xffffffffu, 7)));
  EXPECT_EQ(i.name_length, 0x80000001u);
  EXPECT_EQ(i.reserved, 7u);
  EXPECT_EQ(i.data_size, 0xffffffffu);
}

// The encoders against the tests' own generator, byte for byte, at values
// whose every byte differs, so that a swapped word or byte order shows.
TEST(PackFormatTest, EncodesWhatTheGeneratorWrites) {
  struct Case {
    std::uint32_t a, b;
  };
  // `a` serves as both item count and name length, `b` only as data size.
  for (const Case c : {Case{0, 0}, Case{1, 0x04030201u}, Case{0xfffffffeu, 0xffffffffu}}) {
    unsigned char out[kHeaderSize];
    encode_pack_header(c.a, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), kHeaderSize), pack_header(c.a)) << c.a;
    // Holds for every count, as the count is not looked at.
    EXPECT_TRUE(is_pack_header(out));
    encode_item_header(c.a, c.b, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), kHeaderSize), item_header(c.a, c.b)) << c.a;
    const ItemHeader i = decode_item_header(out);
    EXPECT_EQ(i.name_length, c.a);
    EXPECT_EQ(i.data_size, c.b);
    EXPECT_EQ(i.reserved, 0u);
  }
}

// Whatever the buffer held before, the reserved words come out 0.
TEST(PackFormatTest, ReservedWordsWrittenAsZero) {
  unsigned char out[kHeaderSize];
  // Filled with ones, so that a reserved word left unwritten would read as 0xffffffff.
  std::memset(out, 0xff, sizeof out);
  encode_pack_header(2, out);
  EXPECT_EQ(decode_pack_header(out).reserved, 0u);
  // Filled again, as the pack header left its count, 2, where an item header has its reserved
  // word.
  std::memset(out, 0xff, sizeof out);
  encode_item_header(2, 3, out);
  EXPECT_EQ(decode_item_header(out).reserved, 0u);
}

}  // namespace
}  // namespace pack
