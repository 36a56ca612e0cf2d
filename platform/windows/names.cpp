// SPDX-License-Identifier: MIT
#include "platform/windows/names.h"

#include <cwchar>

#include "platform/platform.h"

namespace pack::platform {

namespace windows {

bool to_wide(const std::string& name, std::wstring* wide) {
  const int bytes = static_cast<int>(name.size());
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), bytes, nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), bytes, wide->data(), n) ==
         n;
}

std::string to_ansi(std::wstring_view wide) {
  const UINT code_page = GetACP();
  // UTF-8 spells every letter, and takes neither the flag nor the question.
  const bool utf8 = code_page == CP_UTF8;
  std::string ansi;
  for (std::size_t i = 0; i < wide.size();) {
    const int units =
        IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1]) ? 2 : 1;
    char bytes[8];
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(code_page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, &wide[i], units,
                                      bytes, sizeof bytes, nullptr, utf8 ? nullptr : &lost);
    if (n > 0 && !lost) {
      ansi.append(bytes, static_cast<std::size_t>(n));
    } else {
      ansi += '?';
    }
    i += static_cast<std::size_t>(units);
  }
  return ansi;
}

std::wstring from_code_page(UINT code_page, std::string_view bytes) {
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
  return wide;
}

bool is_device_name(std::wstring_view component) {
  // The part before the first dot, less trailing spaces, is what counts,
  // whatever its case and extension.
  std::wstring base(component.substr(0, component.find(L'.')));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (base == device) return true;
  }
  if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) {
    return false;
  }
  // Windows takes the superscript digits as port numbers too.
  const wchar_t d = base[3];
  return (d >= L'0' && d <= L'9') || d == L'\u00b9' || d == L'\u00b2' || d == L'\u00b3';
}

bool creatable(std::wstring_view name) {
  // The reader has refused absolute names and ".." on the bytes already; a
  // trail byte that looks like a separator there only ever refuses more.
  for (const wchar_t c : name) {
    if (c < 0x20 || std::wcschr(L"<>:\"|?*", c) != nullptr) return false;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::wstring_view part = name.substr(start, end - start);
    // Windows drops trailing dots and spaces, so "x." would be written as "x"
    // and "d./x" into d.
    if (part != L"." && !part.empty() && (part.back() == L'.' || part.back() == L' ')) {
      return false;
    }
    if (part.size() > kLongestPart) return false;
    if (end == name.size()) return !is_device_name(part);
    start = end + 1;
  }
}

std::wstring long_path(const std::wstring& relative) {
  const DWORD n = GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
  if (n == 0) return L"";
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(relative.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return L"";
  full.resize(got);
  if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
  if (full.compare(0, 4, L"\\\\.\\") == 0) return L"";  // a device namespace
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC" + full.substr(1);
  return L"\\\\?\\" + full;
}

std::size_t leaf_of(std::wstring_view path) {
  std::size_t leaf = path.size();
  while (leaf > 0 && !is_separator(path[leaf - 1])) --leaf;
  return leaf;
}

std::wstring folded(std::wstring_view text) {
  std::wstring upper(text);
  if (!upper.empty()) CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  return upper;
}

}  // namespace windows

bool name_allowed(const std::string& name) {
  std::wstring wide;
  return windows::to_wide(name, &wide) && windows::creatable(wide);
}

}  // namespace pack::platform
