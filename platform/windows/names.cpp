// SPDX-License-Identifier: MIT
#include "platform/windows/names.h"

#include "pack/windows_names.h"

namespace pack::platform::windows {

// Converts names between the ANSI code page and UTF-16, brings paths to one full form, and tells
// files apart by volume and index. The conversions of whole strings call the system twice, first
// without a buffer to learn the size, then to fill one. An item's name passes through to_wide()
// before the character rules see it, and ansi_exact() proves its result by converting it back with
// from_code_page(). An empty name fails in to_wide(), since the system refuses a length of zero.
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
    // A surrogate pair goes in as one letter, so an unspellable one gives a single '?' and i moves
    // on by 2.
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

bool ansi_exact(std::wstring_view wide, std::string* ansi) {
  ansi->clear();
  // Answered before the system is asked, whose 0 for an empty input would read as a failure.
  if (wide.empty()) return true;
  const UINT code_page = GetACP();
  const bool utf8 = code_page == CP_UTF8;
  const int size = static_cast<int>(wide.size());
  BOOL lost = FALSE;
  // UTF-8 reports no lost letters, so there the flag makes a lone surrogate fail the call instead.
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  const int n = WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr,
                                    utf8 ? nullptr : &lost);
  if (n <= 0 || lost) return false;
  ansi->resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(code_page, flags, wide.data(), size, ansi->data(), n, nullptr,
                      utf8 ? nullptr : &lost);
  // Back again to the same letters, or the code page merged two.
  return !lost && from_code_page(CP_ACP, *ansi) == wide;
}

std::wstring from_code_page(UINT code_page, std::string_view bytes) {
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
  return wide;
}

bool item_characters(const std::string& name, std::wstring* wide) {
  // The name's own rules were judged on the bytes, where a trail byte that
  // looks like a separator only ever refuses more; these are the characters'.
  if (!to_wide(name, wide) || !windows_names::creatable(utf16(*wide))) return false;
  // Judged as characters: a trail byte of a double-byte character may be '\\'.
  const std::size_t leaf = leaf_of(*wide);
  // "dir\" has its leaf at the end and "dir\." has the leaf ".", so both are refused, while
  // "dir\.x" passes.
  return leaf != wide->size() && wide->compare(leaf, std::wstring::npos, L".") != 0;
}

bool same_name(std::wstring_view leaf, std::wstring_view name) {
  return CompareStringOrdinal(leaf.data(), static_cast<int>(leaf.size()), name.data(),
                              static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

std::u16string utf16(std::wstring_view wide) { return std::u16string(wide.begin(), wide.end()); }

std::wstring long_path(const std::wstring& path, DeviceNamespace devices) {
  // This size counts the terminating null, while the length got below does not: "C:\a" gives 5,
  // then 4. So got >= n means the path no longer fitted, as when the current directory changed
  // between the calls.
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return L"";
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return L"";
  full.resize(got);
  // This prefix and the next also begin with two backslashes, so both must be tested before the
  // UNC case.
  if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
  if (full.compare(0, 4, L"\\\\.\\") == 0) {
    return devices == DeviceNamespace::kKept ? full : L"";
  }
  // One backslash is dropped: "\\server\share" becomes "\\?\UNC\server\share".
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

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  // Two failed lookups both hold volume 0 and index 0, and without the known flags would pass for
  // one file.
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

FileIdentity identity_of(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  BY_HANDLE_FILE_INFORMATION local;
  if (info == nullptr) info = &local;
  FileIdentity id;
  if (GetFileInformationByHandle(file, info)) {
    id.known = true;
    id.volume = info->dwVolumeSerialNumber;
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined; high 1 and low 2
    // give 0x100000002.
    id.index = std::uint64_t{info->nFileIndexHigh} << 32 | info->nFileIndexLow;
  }
  return id;
}

Handle open_to_look(const std::wstring& path) {
  // Backup semantics are what lets a folder be opened.
  return Handle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

FileIdentity identity_of(const std::wstring& path) {
  const Handle file = open_to_look(path);
  if (!file) return {};
  return identity_of(file.get());
}

std::string error_text(DWORD error) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer through this argument,
  // hence the cast; the text is copied before LocalFree() releases it.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s =
      n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) {
    s.pop_back();
  }
  return s;
}

}  // namespace pack::platform::windows
