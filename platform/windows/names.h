// SPDX-License-Identifier: MIT
// Names on Windows: the ANSI code page that pack names are stored in, the one
// full form in which every step of a write sees a name, what identifies a
// file whatever its name, and the system's words for an error. Which names
// Windows cannot create is judged on the characters, in pack/windows_names.h.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pack/item_name.h"
#include "platform/windows/handle.h"

namespace pack::platform::windows {

// The name in UTF-16, from the ANSI code page. Bytes that are no character
// there (a lead byte without its trail, say) give false.
bool to_wide(const std::string& name, std::wstring* wide);

// `wide` in the ANSI code page, letter by letter: each letter it cannot spell
// gives one '?', a surrogate pair too, and none is replaced by a look-alike
// from Windows' best-fit tables ('W' for U+0174, '\\' for U+FF3C).
std::string to_ansi(std::wstring_view wide);

// `wide` in the ANSI code page, false where a letter has no form there of its
// own (no best fit: 'W' never stands for U+0174) or where two letters would
// come back as one: what the packer stores a name as.
bool ansi_exact(std::wstring_view wide, std::string* ansi);

// `bytes` from `code_page` to UTF-16; what is no character there becomes the
// code page's default character, on its own.
std::wstring from_code_page(UINT code_page, std::string_view bytes);

// The characters of an item's name as the Windows folders take it: from the
// ANSI code page, by the Windows name rules (pack/windows_names.h), naming a
// file (its last part neither empty nor "."). False where it is none.
bool item_characters(const std::string& name, std::wstring* wide);

// Whether `name` is `leaf` as Windows compares names, case aside.
bool same_name(std::wstring_view leaf, std::wstring_view name);

// The character rule's separators, '/' and '\'.
inline bool is_separator(wchar_t c) { return pack::Parts<wchar_t>::separates(c); }

// `wide` as the portable name rules take it (pack/windows_names.h): wchar_t
// is UTF-16 here.
std::u16string utf16(std::wstring_view wide);

// What long_path() makes of a path in the device namespace ("\\.\COM1",
// "\\.\C:\x"): an item's name must name a file in a folder, so there it
// names none; a path that the user gives the packer is taken as given.
enum class DeviceNamespace { kRefused, kKept };

// `path` as a full path in the long-path form ("\\?\C:\..." or
// "\\?\UNC\server\..."), which no MAX_PATH limit binds; empty if it has none.
// Only the string is worked on: the file system is not asked.
std::wstring long_path(const std::wstring& path,
                       DeviceNamespace devices = DeviceNamespace::kRefused);

// Where the last part of a full path starts.
std::size_t leaf_of(std::wstring_view path);

// `text` in upper case as Windows compares names, for a case-blind lookup.
std::wstring folded(std::wstring_view text);

// A file whatever the name it is reached by: its volume and its index there.
struct FileIdentity {
  DWORD volume = 0;
  std::uint64_t index = 0;
  bool known = false;
};
// Whether both are known and the same file.
bool same_file(const FileIdentity& a, const FileIdentity& b);
// The identity of an open file, and where `info` is given, all that the
// system said of it.
FileIdentity identity_of(HANDLE file, BY_HANDLE_FILE_INFORMATION* info = nullptr);
// `path` opened for no access but a look at it, a folder too, through a link.
Handle open_to_look(const std::wstring& path);
// The identity of what `path` leads to, through a link; unknown where it
// cannot be opened.
FileIdentity identity_of(const std::wstring& path);

// The system's words for `error`, without the full stop and line end.
std::string error_text(DWORD error);

}  // namespace pack::platform::windows
