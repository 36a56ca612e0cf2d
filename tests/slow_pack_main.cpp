// SPDX-License-Identifier: MIT
// The packer with each piece of a file's data read slowly, as from a slow
// disk or a share: the end-to-end cases that need a run to last past a
// second start this build. Each piece is 64 KiB, and waits the milliseconds
// that ZEDARORAV_TEST_PIECE_DELAY_MS gives (none: no wait).
#include <chrono>
#include <cstdlib>
#include <thread>

#include "cli/pack_run.h"
#include "platform/entry.h"

int pack::platform::program(int argc, const PathChar* const* argv) {
  const char* ms = std::getenv("ZEDARORAV_TEST_PIECE_DELAY_MS");
  const std::chrono::milliseconds delay(ms != nullptr ? std::atoi(ms) : 0);
  cli::PackSeams seams;
  seams.most_per_call = std::size_t{64} << 10;
  // The step that reads each piece, whichever way the copy goes.
  seams.fault = [delay](Step step) {
#ifdef _WIN32
    const bool piece = step == Step::kView || step == Step::kRead;
#else
    const bool piece = step == Step::kCopyRange || step == Step::kSpliceIn || step == Step::kView ||
                       step == Step::kRead;
#endif
    if (piece) std::this_thread::sleep_for(delay);
    return 0;
  };
  return cli::pack_program(argc, argv, seams);
}
