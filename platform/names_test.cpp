// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace pack {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
// `wide` in the ANSI code page, as a pack made on this system stores it; empty
// where the code page cannot spell it.
std::string ansi(const std::wstring& wide) {
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0,
                                    nullptr, &lossy);
  if (n <= 0 || lossy) return "";
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, bytes.data(), n, nullptr,
                      nullptr);
  bytes.pop_back();
  return bytes;
}
#else
constexpr bool kWindows = false;
#endif

// The names Windows cannot create as they are: reserved characters, device
// names as the last part, and parts ending in a dot or a space, which Windows
// would drop. Everywhere else the platform allows them all.
TEST(PlatformTest, WindowsNameRules) {
  std::vector<std::string> refused = {
      "a\x01", "tab\tx", "a\x1f",   "a<b",     "a>b",    "a:b", "a\"b", "a|b",
      "a?",    "*",      "sub/a|b", "a.",      "a ",     "a. ", "a .",  "...",
      "x..",   "sub./x", "sub /x",  "sub\\x.", "sub/x ", ". .",
  };
  const std::vector<std::string> allowed = {
      ".",    "./x",     "sub/./x", ".a",       " a",    "a.b",        "a .b",  "sub/.x",
      "COM",  "COM10",   "LPT",     "LPTx",     "CONIN", "CONOUT$$",   "xNUL",  "NUL_",
      "NULL", "CONSOLE", "con$",    "AUX_.txt", "nul/x", "com1/a.txt", "a\x7f", "sub\\ok",
  };
  std::vector<std::wstring> devices = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* port : {L"COM", L"LPT"}) {
    for (const wchar_t digit : std::wstring(L"0123456789\u00b9\u00b2\u00b3")) {
      devices.push_back(port + std::wstring(1, digit));
    }
  }
  for (const std::wstring& device : devices) {
    std::wstring lower = device;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    for (const std::wstring& form :
         {device, lower, device + L".txt", lower + L".tar.gz", device + L" .x", device + L"  ",
          device + L".", L"sub\\" + device, L"sub/" + lower + L".log"}) {
#ifdef _WIN32
      const std::string name = ansi(form);
      if (name.empty()) continue;  // not in this code page
#else
      std::string name;
      for (const wchar_t c : form) {
        if (c < 0x80) {
          name += static_cast<char>(c);
        } else {  // UTF-8, for the superscripts
          name += static_cast<char>(0xc0 | c >> 6);
          name += static_cast<char>(0x80 | (c & 0x3f));
        }
      }
#endif
      refused.push_back(name);
    }
  }
  for (const std::string& name : refused) {
    EXPECT_EQ(platform::name_allowed(name), !kWindows) << name;
  }
  for (const std::string& name : allowed) EXPECT_TRUE(platform::name_allowed(name)) << name;
}

}  // namespace
}  // namespace pack
