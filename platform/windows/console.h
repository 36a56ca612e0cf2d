// SPDX-License-Identifier: MIT
// Lines at a Windows console, which draws UTF-16 characters, not bytes.
#pragma once

#include <windows.h>

#include <string>

#include "pack/report.h"

namespace pack::platform::windows {

// `line` as a console draws it, each piece converted on its own: our words
// and the names from `code_page` (the ANSI one), the pack path from its UTF-8
// form, so that a name's lone lead byte never takes the character after it.
// What converts to a C0 or C1 control (0x81 in code page 1252 gives U+0081)
// is drawn as '?'. Lines end in "\r\n", as the C runtime ends them.
std::wstring console_text(const Line& line, UINT code_page);

}  // namespace pack::platform::windows
