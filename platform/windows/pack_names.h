// SPDX-License-Identifier: MIT
// What the packer's two Windows files share: names in the ANSI code page
// exactly, full paths, file identity and the system's words for an error.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace pack::platform::windows {

struct FileIdentity {
  DWORD volume = 0;
  std::uint64_t index = 0;
  bool known = false;
};

// `wide` in the ANSI code page, false where a letter has no form there of its
// own (no best fit: 'W' never stands for U+0174).
bool ansi_exact(std::wstring_view wide, std::string* ansi);
std::wstring wide_of(std::string_view ansi);
// `path` made full, in the long-path form that no MAX_PATH limit binds.
std::wstring full_long_path(const std::wstring& path);
std::string error_text(DWORD error);
bool same_file(const FileIdentity& a, const FileIdentity& b);
HANDLE open_to_look(const std::wstring& path);
FileIdentity identity_of(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
FileIdentity identity_of(const std::wstring& path);

}  // namespace pack::platform::windows
