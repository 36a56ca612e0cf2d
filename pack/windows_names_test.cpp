// SPDX-License-Identifier: MIT
#include "pack/windows_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pack::windows_names {
namespace {

// `text`, ASCII or the Latin-1 superscripts, in UTF-8.
std::string utf8(std::u16string_view text) {
  std::string bytes;
  for (const char16_t c : text) {
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else {
      bytes += static_cast<char>(0xc0 | c >> 6);
      bytes += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return bytes;
}

std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Reserved characters, parts that Windows would shorten, streams; and their
// near misses, which are fine.
TEST(WindowsNamesTest, CharactersAndParts) {
  const std::vector<std::string> refused = {
      "a\x01", "tab\tx", "a\x1f",   "a<b",     "a>b",    "a:b",  "a\"b",     "a|b",
      "a?",    "*",      "sub/a|b", "a.",      "a ",     "a. ",  "a .",      "...",
      "x..",   "sub./x", "sub /x",  "sub\\x.", "sub/x ", ". .",  "f:stream", "f::$DATA",
      "d:s/x", "x/a*b",  "a\nb",    "x\\y?",   "\x1b",   "x\\.."};
  const std::vector<std::string> allowed = {
      ".",     "./x",     "sub/./x", ".a",   " a",    "a.b",  "a .b",      "sub/.x",
      "a\x7f", "sub\\ok", "a b",     "#x%&", "a,b;c", "x//y", "(1)[2]{3}", "~$x.docx"};
  for (const std::string& name : refused) {
    EXPECT_FALSE(creatable(ascii(name))) << name;
  }
  for (const std::string& name : allowed) {
    EXPECT_TRUE(creatable(ascii(name))) << name;
  }
}

// The devices whatever their case and extension, as the last part only; the
// names that merely start or end like one are files.
TEST(WindowsNamesTest, DeviceNames) {
  std::vector<std::u16string> devices = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
  for (const char16_t* port : {u"COM", u"LPT"}) {
    for (const char16_t digit : std::u16string(u"0123456789\u00b9\u00b2\u00b3")) {
      devices.push_back(port + std::u16string(1, digit));
    }
  }
  for (const std::u16string& device : devices) {
    std::u16string lower = device;
    for (char16_t& c : lower) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    std::u16string mixed = lower;
    mixed[0] = device[0];
    for (const std::u16string& form :
         {device, lower, mixed, device + u".txt", lower + u".tar.gz", device + u" .x",
          device + u"  ", u"sub\\" + device, u"sub/" + lower + u".log", u"a/b\\" + mixed}) {
      EXPECT_TRUE(is_device_name(form.substr(form.find_last_of(u"/\\") + 1))) << utf8(form);
      EXPECT_FALSE(creatable(form)) << utf8(form);
      EXPECT_FALSE(creatable(utf16_or_bytes(utf8(form)))) << utf8(form);
    }
    // A device as a folder on the way is only a name there.
    EXPECT_TRUE(creatable(device + u"/x")) << utf8(device);
  }
  for (const char* name :
       {"COM", "COM10", "LPT", "LPTx", "CONIN", "CONOUT$$", "xNUL", "NUL_", "NULL", "CONSOLE",
        "con$", "AUX_.txt", "nul/x", "com1/a.txt", "COM\x7f", " CON", "C0N", "LPT\xc2\xb4"}) {
    EXPECT_TRUE(creatable(utf16_or_bytes(name))) << name;
  }
}

// A part of 255 UTF-16 units is the longest taken, wherever it stands; the
// units, not the UTF-8 bytes, count.
TEST(WindowsNamesTest, LongestPart) {
  const auto fits = [](const std::string& name) { return creatable(utf16_or_bytes(name)); };
  const std::string longest(kLongestPart, 'x');
  EXPECT_TRUE(fits(longest));
  EXPECT_TRUE(fits(longest + "/" + longest + "\\" + longest));
  EXPECT_FALSE(fits(longest + "x"));
  EXPECT_FALSE(fits("sub/" + longest + "x"));
  EXPECT_FALSE(fits(longest + "x/sub"));
  std::string e_acute;  // two bytes, one unit each
  for (std::size_t i = 0; i < kLongestPart; ++i) e_acute += "\xc3\xa9";
  EXPECT_TRUE(fits(e_acute));
  std::string emoji;  // four bytes, two units each
  for (std::size_t i = 0; i < kLongestPart / 2; ++i) emoji += "\xf0\x9f\x98\x80";
  EXPECT_TRUE(fits(emoji));
  EXPECT_FALSE(fits(emoji + "\xf0\x9f\x98\x80"));
}

// UTF-8 is read as its characters; bytes that are no UTF-8 are each taken as
// the letter of that number, so that no ill-formed sequence turns into a
// character that the rules would judge otherwise (an overlong '/').
TEST(WindowsNamesTest, Utf16OrBytes) {
  const struct {
    std::string bytes;
    std::u16string utf8;  // empty: no UTF-8, each byte a unit
  } cases[] = {
      {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xf0\x9f\x98\x80", u"\U0001f600"},
      {"\xef\xbf\xbd", u"\ufffd"},
      {"\xf4\x8f\xbf\xbf", u"\U0010ffff"},
      {"plain/a\\b", u"plain/a\\b"},
      {"\xe9t\xe9", u""},             // Latin-1
      {"\xc3", u""},                  // no trail byte
      {"a\xe2\x82", u""},             // one short
      {"\x80", u""},                  // a trail byte alone
      {"\xc0\xaf", u""},              // an overlong '/'
      {"\xe0\x80\xaf", u""},          // and again
      {"\xed\xa0\x80", u""},          // a surrogate
      {"\xf4\x90\x80\x80", u""},      // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", u""},  // no lead byte of UTF-8
      {"\xc3\xa9\xff", u""},          // well-formed but for its end
      {"\x95\x5c", u""},              // code page 932's letter U+8868
  };
  for (const auto& c : cases) {
    std::u16string want = c.utf8;
    if (want.empty()) {
      for (const char b : c.bytes) want += static_cast<char16_t>(static_cast<unsigned char>(b));
    }
    EXPECT_EQ(utf16_or_bytes(c.bytes), want) << c.bytes;
  }
}

TEST(WindowsNamesTest, AsciiFolded) {
  struct Pair {
    const char* a;
    const char* b;
    bool same;
  };
  const Pair pairs[] = {
      {"Readme.TXT", "README.txt", true},
      {"sub/A", "SUB/a", true},
      {"x", "x", true},
      {"", "", true},
      {"a", "b", false},
      {"ab", "abc", false},
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      {"\xc3\xa9", "\xc3\x89", false},
      {"Z", "z", true},
      {"a1", "A2", false},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(ascii_folded(p.a) == ascii_folded(p.b), p.same) << p.a << " " << p.b;
  }
  EXPECT_EQ(ascii_folded("sub/Readme.txt"), "SUB/README.TXT");
}

// The character rule splits UTF-16 units: code page 932's U+8868, whose
// trail byte is 0x5C, is one letter of one part here, where the byte rule
// (ByteParts) splits its bytes in two.
TEST(WindowsNamesTest, CharacterParts) {
  const struct {
    const char* what;
    std::u16string name;
    std::vector<std::u16string> parts;
  } cases[] = {
      {"U+8868", u"\u8868", {u"\u8868"}},
      {"U+8868 on both sides", u"\u8868\\x/\u8868", {u"\u8868", u"x", u"\u8868"}},
      {"nothing", u"", {u""}},
      {"separators at both ends", u"\\a/", {u"", u"a", u""}},
      {"an empty part and a dot", u"a//./b", {u"a", u"", u".", u"b"}},
      {"look-alikes of the separators", u"\uff3c\u2215", {u"\uff3c\u2215"}},
      {"letters whose low bytes are '\\' and '/'", u"\u015c\u012f", {u"\u015c\u012f"}},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> got;
    CharacterParts parts(c.name);
    std::u16string_view part;
    while (parts.next(&part)) got.emplace_back(part);
    EXPECT_EQ(got, c.parts) << c.what;
  }
  std::vector<std::string> bytes;
  ByteParts parts(std::string_view("\x95\x5c"));
  std::string_view part;
  while (parts.next(&part)) bytes.emplace_back(part);
  EXPECT_EQ(bytes, (std::vector<std::string>{"\x95", ""}));
}

}  // namespace
}  // namespace pack::windows_names
