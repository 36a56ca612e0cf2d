#include <cstdio>

#include "cli/run.h"
#include "pack/platform.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// A standard stream closed when the process starts would hand its descriptor
// to the next file opened, such as an extracted file, and lines meant for the
// console would land in it. Each one closed is given the null device instead.
// Returns whether standard output was one of them.
bool occupy_closed_standard_streams() {
  bool stdout_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
#ifdef _WIN32
    static const DWORD kWhich[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    const HANDLE h = GetStdHandle(kWhich[fd]);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    const int null_fd = _open("NUL", _O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      _dup2(null_fd, fd);
      _close(null_fd);
    }
#else
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
#endif
    if (fd == 1) stdout_closed = true;
  }
  return stdout_closed;
}

}  // namespace

// Windows hands over the arguments in UTF-16, so that a pack path outside the
// ANSI code page opens; its start-up still expands wildcards.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  const bool stdout_closed = occupy_closed_standard_streams();
  // Fully buffered: progress lines are many and small. The reporter lets them
  // out at once on a terminal, and before anything slow.
  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  pack::platform::remove_temporary_on_interrupt();
  pack::ConsoleReporter report(stdout_closed);
  const int status = cli::run(argc, argv, report);
  // Lines that never reached standard output fail the run, however it went.
  return report.finish() ? status : 1;
}
