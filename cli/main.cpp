// SPDX-License-Identifier: MIT
#include "cli/run.h"
#include "platform/entry.h"

// Passes the arguments and working folder to cli::program, returning its result.
int pack::platform::program(int argc, const PathChar* const* argv) {
  return cli::program(argc, argv, *working_folder());
}
