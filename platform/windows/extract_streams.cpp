// SPDX-License-Identifier: MIT
// zedarorav-extract's command line, read again without the wildcards that
// the C runtime's start-up expands, and its standard output in binary mode.
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pack::platform {

std::vector<std::wstring> typed_arguments(int argc, const wchar_t* const* argv) {
  int count = 0;
  wchar_t** typed = CommandLineToArgvW(GetCommandLineW(), &count);
  // Where it cannot be read again, the C runtime's split is the best there is.
  if (typed == nullptr) return std::vector<std::wstring>(argv, argv + argc);
  std::vector<std::wstring> args(typed, typed + count);
  LocalFree(typed);
  return args;
}

void standard_output_as_bytes() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace pack::platform
