// SPDX-License-Identifier: MIT
#include "cli/extract_run.h"
#include "platform/entry.h"

// No output folder is opened here: extract_run() must parse -C first.
int pack::platform::program(int argc, const PathChar* const* argv) {
  return cli::extract_program(argc, argv);
}
