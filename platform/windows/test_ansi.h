// SPDX-License-Identifier: MIT
// For the Windows tests: names in the ANSI code page, as packs made on this
// system store them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace pack {
namespace test {

// `wide` in the ANSI code page; empty where the code page cannot spell it.
inline std::string ansi(const std::wstring& wide) {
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

}  // namespace test
}  // namespace pack
