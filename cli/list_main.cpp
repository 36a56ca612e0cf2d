// SPDX-License-Identifier: MIT
#include "cli/list_run.h"
#include "platform/entry.h"

// Starts the lister with the working folder and returns its status.
int pack::platform::program(int argc, const PathChar* const* argv) {
  return cli::list_program(argc, argv, *working_folder());
}
