// SPDX-License-Identifier: MIT
// Names on Windows: the ANSI code page that pack names are stored in, and the
// one full form in which every step of a write sees a name. Which names
// Windows cannot create is judged on the characters, in pack/windows_names.h.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace pack::platform::windows {

// The name in UTF-16, from the ANSI code page. Bytes that are no character
// there (a lead byte without its trail, say) give false.
bool to_wide(const std::string& name, std::wstring* wide);

// `wide` in the ANSI code page, letter by letter: each letter it cannot spell
// gives one '?', a surrogate pair too, and none is replaced by a look-alike
// from Windows' best-fit tables ('W' for U+0174, '\\' for U+FF3C).
std::string to_ansi(std::wstring_view wide);

// `bytes` from `code_page` to UTF-16; what is no character there becomes the
// code page's default character, on its own.
std::wstring from_code_page(UINT code_page, std::string_view bytes);

inline bool is_separator(wchar_t c) { return c == L'/' || c == L'\\'; }

// `wide` as the portable name rules take it (pack/windows_names.h): wchar_t
// is UTF-16 here.
std::u16string utf16(std::wstring_view wide);

// `relative` as a full path in the long-path form ("\\?\C:\..." or
// "\\?\UNC\server\..."), which no MAX_PATH limit binds; empty if it has none.
// Only the string is worked on: the file system is not asked.
std::wstring long_path(const std::wstring& relative);

// Where the last part of a full path starts.
std::size_t leaf_of(std::wstring_view path);

// `text` in upper case as Windows compares names, for a case-blind lookup.
std::wstring folded(std::wstring_view text);

}  // namespace pack::platform::windows
