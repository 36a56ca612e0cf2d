// SPDX-License-Identifier: MIT
#include "cli/pack_run.h"

// Windows hands over the arguments in UTF-16, so that a path outside the
// ANSI code page opens.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  return cli::pack_program(argc, argv);
}
