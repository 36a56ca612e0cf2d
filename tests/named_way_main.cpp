// SPDX-License-Identifier: MIT
// The program as it runs on a file system without unnamed files (vfat, many
// network ones): every item goes through a named temporary file. The
// end-to-end cases that need that file to exist start this build.
#include <cerrno>

#include "cli/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using pack::platform::Step;
  const std::unique_ptr<pack::OutputFolder> folder = pack::platform::working_folder(
      [](Step step) { return step == Step::kOpenUnnamed ? EOPNOTSUPP : 0; });
  return cli::program(argc, argv, *folder);
}
