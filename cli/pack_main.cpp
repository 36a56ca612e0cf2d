// SPDX-License-Identifier: MIT
#include "cli/pack_run.h"
#include "platform/entry.h"

// Hands the command line to the packer and returns its exit status.
int pack::platform::program(int argc, const PathChar* const* argv) {
  return cli::pack_program(argc, argv);
}
