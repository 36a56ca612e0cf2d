// SPDX-License-Identifier: MIT
#include "cli/list_run.h"
#include "platform/platform.h"

// Windows hands over the arguments in UTF-16, so that a pack path outside the
// ANSI code page opens.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  return cli::list_program(argc, argv, *pack::platform::working_folder());
}
