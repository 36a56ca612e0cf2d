// SPDX-License-Identifier: MIT
#include "pack/report.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace pack {
namespace {

// Each platform's console says which rule it prints by; both are tested
// here, on every platform.
constexpr C1 kRules[] = {C1::kControls, C1::kLetters};

TEST(ShownTest, ControlCharactersBecomeQuestionMarks) {
  for (const C1 c1 : kRules) {
    for (int b = 1; b < 256; ++b) {
      const char c = static_cast<char>(b);
      // 0x80 to 0x9F alone: C1 controls, or letters.
      const bool high = c1 == C1::kControls && b >= 0x80 && b <= 0x9f;
      const bool control = b < 0x20 || b == 0x7f || high;
      EXPECT_EQ(shown(std::string("a") + c + "z", c1), control ? "a?z" : std::string("a") + c + "z")
          << "byte " << b << ", rule " << static_cast<int>(c1);
    }
    EXPECT_EQ(shown("", c1), "");
    EXPECT_EQ(shown("\n\r\t\x1b[8m", c1), "????[8m");
    EXPECT_EQ(shown("caf\xc3\xa9 (1).txt", c1), "caf\xc3\xa9 (1).txt");
  }
}

// Where they are controls (POSIX), the C1 control characters U+0080 to
// U+009F in UTF-8, and bytes 0x80 to 0x9F that no well-formed UTF-8 sequence
// holds, each become one '?'; letters keep all their bytes, 0x80 to 0x9F
// among them. Where those bytes are letters of the ANSI code pages
// (Windows), every case prints unchanged but for the C0 control.
TEST(ShownTest, C1ControlCharacters) {
  struct Case {
    const char* what;
    std::string text;
    std::string controls;      // empty: unchanged
    std::string letters = "";  // empty: unchanged
  };
  const Case cases[] = {
      {"CSI in UTF-8", "a\xc2\x9bKz", "a?Kz"},
      {"first and last C1 in UTF-8", "\xc2\x80|\xc2\x9f", "?|?"},
      {"raw CSI", "red\x9bKz", "red?Kz"},
      {"raw 0x80 and 0x9F", "\x80\x9f", "??"},
      {"letters of two, three and four bytes", "caf\xc3\xa9 \xe2\x82\xac \xd0\x96 \xf0\x9f\x98\x80",
       ""},
      {"a letter whose last byte is 0x9B", "\xc3\x9b", ""},
      {"U+00A0 and U+00FF, beside the C1 range", "\xc2\xa0\xc3\xbf", ""},
      {"the highest code point", "\xf4\x8f\xbf\xbf", ""},
      {"a lead byte before a letter", "\xc3z", ""},
      {"continuation bytes alone", "\x82\xac\xa9", "?\xac\xa9"},
      {"overlong in two bytes", "\xc1\x80", "\xc1?"},
      {"CSI overlong in three bytes", "\xe0\x82\x9b", "\xe0??"},
      {"CSI overlong in four bytes", "\xf0\x80\x82\x9b", "\xf0???"},
      {"a surrogate", "\xed\xa0\x80", "\xed\xa0?"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\xf4???"},
      {"bytes above F4", "\xf5\x80\xff\x9b", "\xf5?\xff?"},
      {"three bytes cut at the end", "x\xe2\x82", "x\xe2?"},
      {"four bytes cut at the end", "x\xf0\x9f\x98", "x\xf0??"},
      {"a lead byte at the end", "x\xc2", ""},
      {"CSI in UTF-8 after a cut sequence", "\xe2\x82\xc2\x9b", "\xe2??"},
      {"a lead byte before a C0 control", "\xc2\n", "\xc2?", "\xc2?"},
  };
  for (const C1 c1 : kRules) {
    for (const Case& c : cases) {
      const std::string& changed = c1 == C1::kControls ? c.controls : c.letters;
      const std::string& expected = changed.empty() ? c.text : changed;
      EXPECT_EQ(shown(c.text, c1), expected) << c.what << ", rule " << static_cast<int>(c1);
    }
    // A sequence cut by the end of the text, though more bytes follow in
    // memory.
    const std::string_view cut("x\xe2\x82\xac", 3);
    EXPECT_EQ(shown(cut, c1), c1 == C1::kControls ? "x\xe2?" : std::string(cut));
  }
}

// A line keeps each name and the pack path as pieces of their own, each
// shown() by the rule it is printed by, so that a console can convert each
// one alone; its bytes are the pieces in turn. Our own words are never
// changed.
TEST(LineTest, PiecesKeepTheirOwnFormsAndShowEach) {
  const PackPath path{"p\x1b\x9b.pack", "p\x1b\xc3\xa9\xc2\x9b.pack"};
  const Line line = Line("Unable to extract ")
                        .name("a\x82\n")
                        .text(": read error \x9b in ")
                        .path(path)
                        .text("\n");
  for (const C1 c1 : kRules) {
    const bool controls = c1 == C1::kControls;
    struct Want {
      std::string bytes, utf8;
      bool is_path;
    };
    const std::vector<Want> want = {
        {"Unable to extract ", "", false},
        {controls ? "a??" : "a\x82?", "", false},
        {": read error \x9b in ", "", false},
        {controls ? "p??.pack" : "p?\x9b.pack",
         controls ? "p?\xc3\xa9?.pack" : "p?\xc3\xa9\xc2\x9b.pack", true},
        {"\n", "", false}};
    const std::vector<Line::Piece> pieces = line.pieces(c1);
    ASSERT_EQ(pieces.size(), want.size());
    std::string bytes;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(pieces[i].bytes, want[i].bytes) << i << ", rule " << static_cast<int>(c1);
      EXPECT_EQ(pieces[i].utf8, want[i].utf8) << i << ", rule " << static_cast<int>(c1);
      EXPECT_EQ(pieces[i].is_path, want[i].is_path) << i;
      bytes += want[i].bytes;
    }
    EXPECT_EQ(line.bytes(c1), bytes);
    // Empty pieces add nothing; a plain line is one piece.
    EXPECT_EQ(Line("").text("").name("").path(PackPath{}).pieces(c1).size(), 0u);
    EXPECT_EQ(Line("Usage: zedarorav <pack_file>\n").pieces(c1).size(), 1u);
  }
}

}  // namespace
}  // namespace pack

namespace pack {
namespace {

// Marks that draw nothing or turn the text around are shown as '?' where
// names are UTF-8, each whole; the letters beside their ranges are kept.
TEST(ShownTest, MarksThatDrawNothing) {
  const struct {
    const char* what;
    std::string text;
    std::string controls;
  } cases[] = {
      {"zero width space, first of its range",
       "a\xe2\x80\x8b"
       "b",
       "a?b"},
      {"right-to-left mark, last of its range", "a\xe2\x80\x8f", "a?"},
      {"right-to-left override", "cod\xe2\x80\xaetxt.exe", "cod?txt.exe"},
      {"embeddings' first and last", "\xe2\x80\xaa\xe2\x80\xae", "??"},
      {"word joiner to invisible plus", "\xe2\x81\xa0\xe2\x81\xa4", "??"},
      {"isolates", "\xe2\x81\xa6\xe2\x81\xa9", "??"},
      {"byte order mark", "\xef\xbb\xbfname", "?name"},
      {"soft hyphen", "pass\xc2\xadwd", "pass?wd"},
      {"Arabic letter mark", "a\xd8\x9c", "a?"},
      {"Hangul fillers", "\xe3\x85\xa4\xef\xbe\xa0\xe1\x85\x9f", "???"},
      {"Mongolian variation selector and vowel separator", "\xe1\xa0\x8b\xe1\xa0\x8e", "??"},
      {"line and paragraph separators", "a\xe2\x80\xa8\xe2\x80\xa9", "a??"},
      {"deprecated format characters", "\xe2\x81\xaa\xe2\x81\xaf", "??"},
      {"variation selectors", "\xef\xb8\x80\xef\xb8\x8f\xf3\xa0\x84\x80", "???"},
      {"interlinear annotation", "\xef\xbf\xb9\xef\xbf\xbb", "??"},
      {"musical formatting", "\xf0\x9d\x85\xb3", "?"},
      {"tags, first and last", "p\xf3\xa0\x80\x80\xf3\xa0\x81\xbfw", "p??w"},
      {"beside the ranges",
       "\xc2\xac\xc2\xae\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xb0"
       "\xef\xbf\xbc\xf3\xa1\x80\x80",
       "\xc2\xac\xc2\xae\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xb0"
       "\xef\xbf\xbc\xf3\xa1\x80\x80"},
      {"U+FEFE and U+FF01", "\xef\xbb\xbe\xef\xbc\x81", "\xef\xbb\xbe\xef\xbc\x81"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(c.text, C1::kControls), c.controls) << c.what;
    // Where names are read in an ANSI code page, these bytes are letters.
    EXPECT_EQ(shown(c.text, C1::kLetters), c.text) << c.what;
  }
  EXPECT_EQ(Line("Extracting ")
                .name("a\xe2\x80\xae"
                      "b")
                .text("\n")
                .bytes(C1::kControls),
            "Extracting a?b\n");
}

}  // namespace
}  // namespace pack
