// SPDX-License-Identifier: MIT
// The console and the standard streams: how lines are drawn or written, what
// a closed stream is given, and the pack path as lines print it.
#include "platform/windows/console.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/platform.h"
#include "platform/windows/names.h"

// Has the C runtime's start-up expand wildcards in the arguments, as a
// Windows user expects; it does so for the UTF-16 arguments of wmain too.
extern "C" {
int _dowildcard = -1;
}

namespace pack::platform {

namespace windows {

std::wstring console_text(const Line& line, UINT code_page) {
  std::wstring drawn;
  for (const Line::Piece& piece : line.pieces(printed_c1())) {
    const std::wstring wide = piece.is_path ? from_code_page(CP_UTF8, piece.utf8)
                                            : from_code_page(code_page, piece.bytes);
    // Our own words keep their tabs and NULs; a name or the path, read in
    // its code page, may still turn out a control character.
    const bool foreign = piece.is_name || piece.is_path;
    for (const wchar_t c : wide) {
      if (c == L'\n') {
        drawn += L"\r\n";
      } else {
        const bool unseen = c < 0x20 || (c >= 0x7f && c <= 0x9f) || draws_unseen(c);
        drawn += foreign && unseen ? L'?' : c;
      }
    }
  }
  return drawn;
}

}  // namespace windows

namespace {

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

}  // namespace

PackPath pack_path(const PathChar* path) {
  const std::wstring_view wide(path);
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, path, size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, path, size, utf8.data(), n, nullptr, nullptr);
  return PackPath{windows::to_ansi(wide), utf8};
}

bool is_terminal(std::FILE* stream) { return is_console(stream); }

std::optional<std::size_t> terminal_columns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // A line wraps at the buffer's edge, whatever part of it the window shows.
  if (!is_console(stream) ||
      !GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))),
                                  &info) ||
      info.dwSize.X <= 0) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(info.dwSize.X);
}

void draw_on_terminal(std::FILE* stream, std::string_view text) {
  if (!is_console(stream)) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  std::fflush(stream);
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  const std::wstring wide = windows::from_code_page(CP_UTF8, text);
  std::wstring_view left(wide);
  while (!left.empty()) {
    DWORD written = 0;
    if (!WriteConsoleW(h, left.data(), static_cast<DWORD>(left.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    left.remove_prefix(std::min<std::size_t>(written, left.size()));
  }
}

C1 printed_c1() { return C1::kLetters; }

bool write_line(std::FILE* stream, const Line& line) {
  if (!is_console(stream)) {
    // The text and the pack path's ANSI form, as bytes.
    const std::string bytes = line.bytes(printed_c1());
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  }
  // Whatever the C runtime holds must go first, to keep the lines in order.
  std::fflush(stream);
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  const std::wstring text = windows::console_text(line, GetACP());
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

}  // namespace pack::platform
