// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "pack/report.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/console.h"
#endif

namespace pack {
namespace {

#ifdef _WIN32
// The characters of `drawn` that a console would act on: controls other
// than the "\r\n" that ends the line.
int controls_in(const std::wstring& drawn) {
  int found = 0;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const wchar_t c = drawn[i];
    const bool line_end = i + 2 == drawn.size() && c == L'\r' && drawn[i + 1] == L'\n';
    const bool end = i + 1 == drawn.size() && c == L'\n' && i > 0 && drawn[i - 1] == L'\r';
    if ((c < 0x20 || (c >= 0x7f && c <= 0x9f)) && !line_end && !end) ++found;
  }
  return found;
}
#endif

// At a console, each piece of a line is converted from its own encoding on
// its own: a name that ends in a lone lead byte of a double-byte code page
// never takes the space, the colon or the '.' of our words after it, and no
// name draws a control character. Every byte is tried as a name, alone and
// before a trail byte, in the single-byte 1252 and the double-byte 932.
TEST(ConsoleTest, EachPieceConvertedOnItsOwn) {
#ifndef _WIN32
  GTEST_SKIP() << "a POSIX terminal takes the line's bytes as they are";
#else
  struct Words {
    const char* before;
    const char* after;
  };
  const Words lines[] = {
      {"Extracting ", " (1 bytes)\n"},
      {"Unable to extract ", ": read error\n"},
      {"Unable to extract and create ", ".\n"},
  };
  for (const UINT code_page : {1252u, 932u}) {
    for (int b = 1; b < 256; ++b) {
      for (const std::string& name :
           {std::string(1, static_cast<char>(b)), std::string(1, static_cast<char>(b)) + "\x5c"}) {
        for (const Words& w : lines) {
          const std::wstring drawn =
              platform::windows::console_text(Line(w.before).name(name).text(w.after), code_page);
          const std::string what = std::to_string(code_page) + ", byte " + std::to_string(b) +
                                   (name.size() > 1 ? " before 0x5C, " : ", ") + w.before;
          std::wstring after;
          for (const char* p = w.after; *p != '\n'; ++p) after += static_cast<wchar_t>(*p);
          after += L"\r\n";
          const std::wstring before(w.before, w.before + std::char_traits<char>::length(w.before));
          ASSERT_GE(drawn.size(), before.size() + after.size()) << what;
          EXPECT_EQ(drawn.substr(0, before.size()), before) << what;
          EXPECT_EQ(drawn.substr(drawn.size() - after.size()), after) << what;
          EXPECT_EQ(controls_in(drawn), 0) << what;
        }
      }
    }
  }
  // The pack path is drawn from its UTF-8 form, whatever the code page.
  const PackPath path{"???.pack", u8"\u65e5\u672c\u8a9e.pack"};
  EXPECT_EQ(platform::windows::console_text(Line().path(path).text(" contains 1 files.\n"), 932),
            L"\u65e5\u672c\u8a9e.pack contains 1 files.\r\n");
  // A double-byte character whose trail byte is '\\' stays one character.
  EXPECT_EQ(platform::windows::console_text(
                Line("Extracting ").name("\x95\x5c.txt").text(" (1 bytes)\n"), 932),
            L"Extracting \u8868.txt (1 bytes)\r\n");
  // Our own words are drawn as they are: the listing's tabs, the NULs of -0.
  EXPECT_EQ(platform::windows::console_text(
                Line("1\t37\t5\t").name("a\tb").text(std::string("\t\0", 2)), 1252),
            std::wstring(L"1\t37\t5\ta?b\t\0", 12));
#endif
}

}  // namespace
}  // namespace pack
