// SPDX-License-Identifier: MIT
#include <cstdio>

#include "cli/run.h"
#include "pack/platform.h"

// Windows hands over the arguments in UTF-16, so that a pack path outside the
// ANSI code page opens; its start-up still expands wildcards.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  const bool stdout_closed = pack::platform::occupy_closed_standard_streams();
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
