// SPDX-License-Identifier: MIT
// Lines on the standard streams: bytes as they are, on a terminal or not.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace pack::platform {

PackPath pack_path(const PathChar* path) { return PackPath{path, {}}; }

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

std::optional<std::size_t> terminal_columns(std::FILE* stream) {
  struct winsize size {};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

void draw_on_terminal(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

C1 printed_c1() { return C1::kControls; }

bool write_line(std::FILE* stream, const Line& line) {
  // One buffer for every line of the run (which has one thread).
  static std::string bytes;
  bytes.clear();
  line.append_bytes(printed_c1(), &bytes);
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

bool occupy_closed_standard_streams() {
  bool stdout_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
    if (fd == 1) stdout_closed = true;
  }
  return stdout_closed;
}

}  // namespace pack::platform
