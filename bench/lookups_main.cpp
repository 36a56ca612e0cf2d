// SPDX-License-Identifier: MIT
// The unpacker with each lookup of a name in an item's folder counted at the
// write path's fault seam, so that the benchmark shows how many a run takes:
//   zedarorav_lookups <pack_file>
// The count goes to the error stream after the run's own lines, as
// "lookups: N".
#include <cstdio>

#include "cli/run.h"
#include "platform/entry.h"

int pack::platform::program(int argc, const PathChar* const* argv) {
  long lookups = 0;
  const std::unique_ptr<OutputFolder> folder = working_folder([&lookups](Step step) {
    if (step == Step::kLookUp) ++lookups;
    return 0;
  });
  const int status = cli::program(argc, argv, *folder);
  std::fprintf(stderr, "lookups: %ld\n", lookups);
  return status;
}
