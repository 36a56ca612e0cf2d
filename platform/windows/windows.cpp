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
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "pack/pack_format.h"
#include "platform/file_stream.h"
#include "platform/platform.h"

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

// `wide` in the ANSI code page, letter by letter, so that each letter it
// cannot spell gives one '?', a surrogate pair too, and none is replaced by a
// look-alike from Windows' best-fit tables ('W' for U+0174, '\\' for U+FF3C).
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

// Whether `stream` is a console, which draws UTF-16 characters, rather than a
// file or a pipe, which take bytes. Asked once per stream.
bool is_console(std::FILE* stream) {
  static int known[3] = {-1, -1, -1};
  const int fd = _fileno(stream);
  if (fd < 0 || fd > 2) return false;
  if (known[fd] < 0) {
    DWORD mode = 0;
    known[fd] = GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
  }
  return known[fd] == 1;
}

// A line for the console in UTF-16, each piece converted on its own: our
// words and the names from the ANSI code page, the pack path from its UTF-8
// form. The control-character rule holds here too: what converts to a C0 or
// C1 control (0x81 in code page 1252 gives U+0081) is drawn as '?'. The line
// ends in "\r\n", as the C runtime ends lines.
std::wstring console_text(const Line& line) {
  std::wstring wide;
  for (const Line::Piece& piece : line.pieces()) {
    wide +=
        piece.is_path ? from_code_page(CP_UTF8, piece.utf8) : from_code_page(CP_ACP, piece.bytes);
  }
  std::wstring drawn;
  for (const wchar_t c : wide) {
    if (c == L'\n') {
      drawn += L"\r\n";
    } else {
      drawn += c < 0x20 || (c >= 0x7f && c <= 0x9f) ? L'?' : c;
    }
  }
  return drawn;
}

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
// A full path in the long-path form, which may be as long as Windows allows.
wchar_t g_temp_path[32768];
bool g_temp_armed = false;

BOOL WINAPI remove_temporary_and_end(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  AcquireSRWLockExclusive(&g_lock);
  // The file was opened with FILE_SHARE_DELETE, so that it can go while the
  // main thread still writes it; it disappears when the process ends.
  if (g_temp_armed) DeleteFileW(g_temp_path);
  // Ended as Windows' own handler ends it, with the status that says it was
  // interrupted. Left to wine's own handler, it would end with 0, which a
  // script takes for a whole unpack.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

// `target` as a full path: in the long-path form ("\\\\?\\C:\\...", which no
// MAX_PATH limit applies to) when `prefix` is "\\\\?\\", in the NT form that a
// rename through a handle takes when it is "\\??\\". Empty if it has none.
std::wstring full_path(const std::wstring& target, const wchar_t* prefix) {
  const DWORD n = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
  if (n == 0) return L"";
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(target.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return L"";
  full.resize(got);
  if (full.compare(0, 4, L"\\\\?\\") == 0) return prefix + full.substr(4);
  if (full.compare(0, 2, L"\\\\") == 0) return prefix + (L"UNC" + full.substr(1));
  return prefix + full;
}

// Whether an existing file at `target` bears the name's last part as its own
// long name. On NTFS a file answers to its 8.3 short name too, so that an
// item named "QUARTE~1.DOC" would otherwise replace "Quarterly Report.docx",
// a file the pack never names. Case does not count, as in Windows' names.
bool is_own_name(const std::wstring& target) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(target.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  std::size_t last = target.size();
  while (last > 0 && !is_separator(target[last - 1])) --last;
  return CompareStringOrdinal(target.c_str() + last, static_cast<int>(target.size() - last),
                              found.cFileName, -1, TRUE) == CSTR_EQUAL;
}

// Creates a new file beside `target` under a name of our own, and arms the
// console control handler with it. The name is taken in the long-path form,
// so that a target whose path fits in MAX_PATH does not fail only because
// the temporary name is longer. The handle may rename and delete the file.
HANDLE create_temporary(const std::wstring& target) {
  const std::wstring full = full_path(target, L"\\\\?\\");
  std::size_t dir = full.size();
  while (dir > 0 && full[dir - 1] != L'\\') --dir;
  if (dir == 0 || dir + sizeof kTempPrefix + 6 > sizeof g_temp_path / sizeof g_temp_path[0]) {
    return INVALID_HANDLE_VALUE;
  }
  static std::uint32_t state = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring temp = full.substr(0, dir);
    for (const char* p = kTempPrefix; *p != '\0'; ++p) temp += static_cast<wchar_t>(*p);
    for (int i = 0; i < 6; ++i) {
      state = state * 1664525u + 1013904223u;
      temp += static_cast<wchar_t>(kLetters[(state >> 16) % (sizeof kLetters - 1)]);
    }
    AcquireSRWLockExclusive(&g_lock);
    const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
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

// Whether a rename over `target` failed only because another program holds
// it for a moment, as indexers, sync clients and virus scanners do.
bool held_elsewhere(DWORD error, const std::wstring& target) {
  if (error == ERROR_SHARING_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  // Denied for good: a read-only file or a folder.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// How long a target held elsewhere is waited for, all tries together.
constexpr DWORD kHeldPatienceMs = 2000;

// Renames the armed temporary file, open as `h`, over `target`, through the
// handle itself, so that no other program can open it between the write and
// the rename. Where the target is held elsewhere, tries again for a while.
bool rename_over(HANDLE h, const std::wstring& target) {
  const std::wstring nt = full_path(target, L"\\??\\");
  if (nt.empty()) return false;
  const std::size_t name_bytes = nt.size() * sizeof(wchar_t);
  const std::size_t size = sizeof(FILE_RENAME_INFO) + name_bytes;
  std::unique_ptr<std::uint64_t[]> storage(new (std::nothrow) std::uint64_t[size / 8 + 1]);
  if (!storage) return false;
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.get());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::wmemcpy(info->FileName, nt.c_str(), nt.size() + 1);
  const DWORD start = GetTickCount();
  while (true) {
    AcquireSRWLockExclusive(&g_lock);
    const bool renamed =
        SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(size)) != 0;
    const DWORD error = GetLastError();
    if (renamed) g_temp_armed = false;
    ReleaseSRWLockExclusive(&g_lock);
    if (renamed) return true;
    if (!held_elsewhere(error, target) || GetTickCount() - start >= kHeldPatienceMs) return false;
    Sleep(50);
  }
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

bool FileStream::seek(std::uint64_t offset) {
  const bool ok = _fseeki64(f_, static_cast<__int64>(offset), SEEK_SET) == 0;
  if (ok) pos_ = offset;
  return ok;
}

std::unique_ptr<InputStream> open_input(const PathChar* path) {
  std::FILE* f = _wfopen(path, L"rb");
  if (f == nullptr) return nullptr;
  struct _stat64 st;
  // A folder is no file to unpack, nor is a device (CON, AUX, COM1, NUL),
  // whose reads wait for a keyboard or a line or give nothing. A pipe or a
  // device reports a length of 0, so only a regular file's length is taken.
  if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR ||
      GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) == FILE_TYPE_CHAR) {
    std::fclose(f);
    return nullptr;
  }
  std::optional<std::uint64_t> length;
  if ((st.st_mode & _S_IFMT) == _S_IFREG) length = static_cast<std::uint64_t>(st.st_size);
  return std::make_unique<FileStream>(f, length);
}

PackPath pack_path(const PathChar* path) {
  const std::wstring_view wide(path);
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, path, size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, path, size, utf8.data(), n, nullptr, nullptr);
  return PackPath{to_ansi(wide), utf8};
}

bool is_terminal(std::FILE* stream) { return is_console(stream); }

bool write_line(std::FILE* stream, const Line& line) {
  if (!is_console(stream)) {
    // The text and the pack path's ANSI form, as bytes.
    const std::string bytes = line.bytes();
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  }
  // Whatever the C runtime holds must go first, to keep the lines in order.
  std::fflush(stream);
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  const std::wstring text = console_text(line);
  std::wstring_view left(text);
  while (!left.empty()) {
    // Pieces small enough for any console, never between two halves of a
    // surrogate pair.
    std::size_t n = std::min<std::size_t>(left.size(), 8192);
    if (n < left.size() && IS_HIGH_SURROGATE(left[n - 1])) --n;
    DWORD written = 0;
    if (!WriteConsoleW(h, left.data(), static_cast<DWORD>(n), &written, nullptr) || written == 0) {
      return false;
    }
    left.remove_prefix(std::min<std::size_t>(written, left.size()));
  }
  return true;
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
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_READONLY) != 0 || !is_own_name(target))) {
    return false;
  }
  const HANDLE h = create_temporary(target);
  if (h == INVALID_HANDLE_VALUE) return false;
  // No copy fallback: a target that cannot be replaced (held for long, or the
  // open pack itself) is left as it is.
  bool ok = write_all(h, data, size) && rename_over(h, target);
  if (!ok) {
    // Gone when the handle closes, even if another program opened it meanwhile.
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  }
  ok = CloseHandle(h) != 0 && ok;
  AcquireSRWLockExclusive(&g_lock);
  if (g_temp_armed) DeleteFileW(g_temp_path);
  g_temp_armed = false;
  ReleaseSRWLockExclusive(&g_lock);
  return ok;
}

namespace {

// What accept() found: the name in UTF-16.
struct WindowsTarget : Target {
  std::wstring wide;
  std::string name;
};

// The working folder, over name_allowed() and write_file().
class WorkingFolder : public OutputFolder {
 public:
  std::unique_ptr<Target> accept(const std::string& name, NativeFile) override {
    std::wstring wide;
    if (!name_allowed(name) || !to_wide(name, &wide)) return nullptr;
    // Judged as characters: a trail byte of a double-byte character may be '\\'.
    std::size_t leaf = wide.size();
    while (leaf > 0 && !is_separator(wide[leaf - 1])) --leaf;
    if (leaf == wide.size() || wide.compare(leaf, std::wstring::npos, L".") == 0) return nullptr;
    // A folder at the name is not replaced: refused before anything is written.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return nullptr;
    }
    auto target = std::make_unique<WindowsTarget>();
    target->wide = std::move(wide);
    target->name = name;
    return target;
  }
  Written create(Target& accepted, const ItemData& data) override {
    auto& target = static_cast<WindowsTarget&>(accepted);
    return write_file(target.name, data.bytes, data.size) ? Written::kOk : Written::kCannotCreate;
  }
};

}  // namespace

std::unique_ptr<OutputFolder> working_folder() { return std::make_unique<WorkingFolder>(); }

std::unique_ptr<OutputFolder> working_folder(FaultHook) {
  return std::make_unique<WorkingFolder>();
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
