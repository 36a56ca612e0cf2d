// SPDX-License-Identifier: MIT
// The program with one way of writing large items, the others refused
// through the write path's fault seam, so that the benchmark times each way
// the code can take on the machine at hand:
//   zedarorav_way copy|map|read <pack_file>
// A way the system refuses ends the run with the out-of-memory line, rather
// than timing another way unseen.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using pack::platform::Step;
  struct Way {
    const char* name;
    std::vector<Step> refused;
  };
  static const Way kWays[] = {
      {"copy", {Step::kView, Step::kReadBuffer}},
      {"map", {Step::kCopyRange, Step::kSpliceIn, Step::kReadBuffer}},
      {"read", {Step::kCopyRange, Step::kSpliceIn, Step::kView}},
  };
  const Way* way = nullptr;
  for (const Way& w : kWays) {
    if (argc >= 2 && std::strcmp(argv[1], w.name) == 0) way = &w;
  }
  if (way == nullptr) {
    std::fputs("Usage: zedarorav_way copy|map|read <pack_file>\n", stderr);
    return 1;
  }
  const std::unique_ptr<pack::OutputFolder> folder =
      pack::platform::working_folder([way](Step step) {
        for (const Step refused : way->refused) {
          if (step == refused) return step == Step::kReadBuffer ? ENOMEM : ENOSYS;
        }
        return 0;
      });
  // The way's name stands where the program's name was.
  return cli::program(argc - 1, argv + 1, *folder);
}
