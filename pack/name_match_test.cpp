// SPDX-License-Identifier: MIT
#include "pack/name_match.h"

#include <gtest/gtest.h>

#include <string>

namespace pack {
namespace {

struct Case {
  const char* pattern;
  const char* name;
  bool selected;
};

TEST(NameMatch, SelectsByPartsAndFolders) {
  const Case cases[] = {
      {"a.txt", "a.txt", true},
      {"a.txt", "b.txt", false},
      {"A.txt", "a.txt", false},  // case counts
      {"*.txt", "a.txt", true},
      {"*.txt", "docs/a.txt", false},  // '*' never crosses a separator
      {"*/a.txt", "docs/a.txt", true},
      {"*/*.txt", "docs\\a.txt", true},  // '\' separates in names
      {"docs\\*", "docs/a", true},       // and in patterns
      {"docs", "docs/a", true},          // a folder selects all under it
      {"docs", "docs/b/c", true},
      {"docs/", "docs/a", true},
      {"docs", "docsx", false},
      {"doc", "docs/a", false},
      {"docs/b", "docs/a", false},
      {"docs/a/b", "docs/a", false},  // more parts than the name
      {"?", "a", true},
      {"?", "ab", false},
      {"?", "", false},
      {"a?c", "a/c", false},  // '?' never matches a separator
      {"a?c", "a\\c", false},
      {"*", "anything", true},
      {"*", "a/b", true},  // the folder a, and so what it holds
      {"**", "ab", true},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybz", false},
      {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"a//b", "a/b", true},  // empty parts are passed over
      {"/", "a", false},      // a pattern of separators names nothing
      {"", "a", false},
      {"\xc3\xa9?", "\xc3\xa9\xc3\xa9", true},  // '?' is one character, not one byte
      {"?", "\xc3\xa9", true},
      {"??", "\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selects(c.pattern, c.name), c.selected) << c.pattern << " against " << c.name;
  }
}

// Under a code page of two-byte letters, a trail byte 0x5C is part of its
// letter, not a separator, and '?' takes the whole letter.
std::size_t double_byte(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  return lead >= 0x81 && lead <= 0x9F && text.size() > 1 ? 2 : 1;
}

TEST(NameMatch, TrailBytesAreNoSeparators) {
  const std::string so = "\x83\x5c";  // one letter at code page 932
  EXPECT_TRUE(selects("?", so, double_byte));
  EXPECT_TRUE(selects(so, so, double_byte));
  EXPECT_FALSE(selects("\x83", so, double_byte));
  EXPECT_TRUE(selects("*", so + "x", double_byte));
  EXPECT_TRUE(selects("?x", so + "x", double_byte));
  EXPECT_FALSE(selects("?x", so + "x", utf8_character));  // bytes: a folder "\x83", then "x"
  EXPECT_TRUE(selects("\x83", so, utf8_character));
}

TEST(NameMatch, Utf8CharacterLengths) {
  EXPECT_EQ(utf8_character("a"), 1u);
  EXPECT_EQ(utf8_character("\xc3\xa9"), 2u);
  EXPECT_EQ(utf8_character("\xe3\x83\x9d"), 3u);
  EXPECT_EQ(utf8_character("\xf0\x9f\x98\x80"), 4u);
  EXPECT_EQ(utf8_character("\xc3"), 1u);  // cut short
  EXPECT_EQ(utf8_character("\xc3"
                           "a"),
            1u);  // no continuation
  EXPECT_EQ(utf8_character("\xff"), 1u);
}

}  // namespace
}  // namespace pack
