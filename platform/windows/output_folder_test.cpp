// SPDX-License-Identifier: MIT
#include "pack/output_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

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

class WindowsOutputFolderTest : public test::ScratchTest {};

// A name is judged as the characters of the ANSI code page it is stored in:
// the superscript ports are devices where the code page spells them, and so
// is a port named in another case.
TEST_F(WindowsOutputFolderTest, NamesJudgedInTheCodePage) {
  const std::unique_ptr<OutputFolder> folder = platform::working_folder();
  int judged = 0;
  for (const std::wstring port : {L"COM", L"LPT", L"com", L"Lpt"}) {
    for (const wchar_t digit : std::wstring(L"\u00b9\u00b2\u00b3")) {
      for (const std::wstring& form : {port + digit, port + digit + L".txt", port + digit + L" "}) {
        const std::string name = ansi(form);
        if (name.empty()) continue;  // not in this code page
        Refusal why = Refusal::kNone;
        EXPECT_EQ(folder->accept(name, kNoFile, &why), nullptr) << name;
        EXPECT_EQ(why, Refusal::kInvalidName) << name;
        ++judged;
      }
    }
  }
  // A port with a letter that is only like a digit is a file.
  const std::string acute = ansi(L"COM\u00b4");
  if (!acute.empty()) {
    EXPECT_NE(folder->accept(acute, kNoFile), nullptr);
  }
  if (judged == 0) GTEST_SKIP() << "code page " << GetACP() << " spells no superscript digit";
}

}  // namespace
}  // namespace pack
