// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "pack/file_stream.h"
#include "pack/pack_reader.h"
#include "pack/platform.h"

// Has the C runtime's start-up expand wildcards in the arguments, as a
// Windows user expects; it does so for the UTF-16 arguments of wmain too.
extern "C" {
int _dowildcard = -1;
}

namespace pack::platform {

namespace {

// The name in UTF-16, from the ANSI code page that names are stored in. Bytes
// that are no character there (a lead byte without its trail, say) give false.
bool to_wide(const std::string& name, std::wstring* wide) {
  const int bytes = static_cast<int>(name.size());
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), bytes, nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), bytes, wide->data(), n) ==
         n;
}

bool is_separator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Opening one of these names opens a device, whatever its case and extension:
// the part before the first dot, less trailing spaces, is what counts.
bool is_device_name(std::wstring_view component) {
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

// Whether Windows would create this name as it is. The reader has refused
// absolute names and ".." on the bytes already; a trail byte that looks like
// a separator there only ever refuses more, never less.
bool creatable(std::wstring_view name) {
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
    if (end == name.size()) return !is_device_name(part);
    start = end + 1;
  }
}

// The temporary file being written, for the console control handler. The lock
// keeps the handler from seeing the file half made or half renamed; once the
// handler holds it, it never lets go, so no file is made or renamed after it.
SRWLOCK g_lock = SRWLOCK_INIT;
wchar_t g_temp_path[kMaxNameLength + sizeof kTempPrefix + 16];
bool g_temp_armed = false;

BOOL WINAPI remove_temporary_and_end(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  AcquireSRWLockExclusive(&g_lock);
  // The file was opened with FILE_SHARE_DELETE, so that it can go while the
  // main thread still writes it; it disappears when the process ends.
  if (g_temp_armed) DeleteFileW(g_temp_path);
  // The default handler ends the process, as it would have without us.
  return FALSE;
}

// Creates a new file beside `target` under a name of our own, and arms the
// console control handler with it.
HANDLE create_temporary(const std::wstring& target) {
  std::size_t dir = target.size();
  while (dir > 0 && !is_separator(target[dir - 1])) --dir;
  if (dir + sizeof kTempPrefix + 6 > sizeof g_temp_path / sizeof g_temp_path[0]) {
    return INVALID_HANDLE_VALUE;
  }
  static std::uint32_t state = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring temp = target.substr(0, dir);
    for (const char* p = kTempPrefix; *p != '\0'; ++p) temp += static_cast<wchar_t>(*p);
    for (int i = 0; i < 6; ++i) {
      state = state * 1664525u + 1013904223u;
      temp += static_cast<wchar_t>(kLetters[(state >> 16) % (sizeof kLetters - 1)]);
    }
    AcquireSRWLockExclusive(&g_lock);
    const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (h != INVALID_HANDLE_VALUE) {
      std::wmemcpy(g_temp_path, temp.c_str(), temp.size() + 1);
      g_temp_armed = true;
    }
    ReleaseSRWLockExclusive(&g_lock);
    if (h != INVALID_HANDLE_VALUE) return h;
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

bool write_all(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(size, kMaxIoChunk));
    if (!WriteFile(h, data, want, &n, nullptr) || n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

std::unique_ptr<InputStream> open_input(const PathChar* path) {
  std::FILE* f = _wfopen(path, L"rb");
  if (f == nullptr) return nullptr;
  struct _stat64 st;
  // A folder is no file to unpack. A pipe or a device reports a length of 0,
  // so only a regular file's length is taken.
  if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
    std::fclose(f);
    return nullptr;
  }
  std::optional<std::uint64_t> length;
  if ((st.st_mode & _S_IFMT) == _S_IFREG) length = static_cast<std::uint64_t>(st.st_size);
  return std::make_unique<FileStream>(f, length);
}

std::string shown_path(const PathChar* path) {
  const int n = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string shown(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, path, -1, shown.data(), n, nullptr, nullptr);
  shown.pop_back();  // the terminating zero
  return shown;
}

bool name_allowed(const std::string& name) {
  std::wstring wide;
  return to_wide(name, &wide) && creatable(wide);
}

bool write_file(const std::string& name, const char* data, std::size_t size) {
  std::wstring target;
  if (!to_wide(name, &target)) return false;
  // Windows does not replace a read-only file. Checked first, so that nothing
  // is written in vain, and so that wine, which would replace it, agrees.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return false;
  }
  const HANDLE h = create_temporary(target);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = write_all(h, data, size);
  ok = CloseHandle(h) != 0 && ok;
  AcquireSRWLockExclusive(&g_lock);
  // No copy fallback: a target that cannot be replaced (in use, or the open
  // pack itself) is left as it is.
  ok = ok && MoveFileExW(g_temp_path, target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  if (!ok) DeleteFileW(g_temp_path);
  g_temp_armed = false;
  ReleaseSRWLockExclusive(&g_lock);
  return ok;
}

bool occupy_closed_standard_streams() {
  static const DWORD kWhich[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  bool stdout_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    const HANDLE h = GetStdHandle(kWhich[fd]);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    const int null_fd = _open("NUL", _O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      _dup2(null_fd, fd);
      _close(null_fd);
    }
    if (fd == 1) stdout_closed = true;
  }
  return stdout_closed;
}

void remove_temporary_on_interrupt() { SetConsoleCtrlHandler(remove_temporary_and_end, TRUE); }

}  // namespace pack::platform
