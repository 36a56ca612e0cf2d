// SPDX-License-Identifier: MIT
// zedarorav-extract: the unpacker's unpacking, into a chosen folder whose
// folders are made as the items need them, of the items that NAMEs select,
// keeping names that exist, or to standard output.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include "pack/input_stream.h"
#include "pack/report.h"
#include "platform/platform.h"

namespace cli {

// What a run reads and writes besides its folder, which tests and the fuzz
// target give their own.
struct ExtractStreams {
  pack::Reporter& report;
  // Where -O sends the items' data.
  std::FILE* data = stdout;
  // The pack named "-".
  std::function<std::unique_ptr<pack::InputStream>()> standard_input =
      pack::platform::open_standard_input;
  // The pack named by a path.
  std::function<std::unique_ptr<pack::InputStream>(const pack::platform::PathChar*)> open_pack =
      [](const pack::platform::PathChar* path) { return pack::platform::open_input(path); };
  // What a test does to the chosen folder.
  pack::platform::ChosenFolderSeams seams = {};
};

// One whole run over the command line; returns the exit status: 0 where
// every item selected was unpacked, 1 where one failed or a NAME selected
// none, 2 for a usage error. The unpacker's own lines are word for word
// its; the run's own error lines are bare, and the program's reporter
// starts each with its name.
int extract_run(int argc, const pack::platform::PathChar* const* argv, ExtractStreams& streams);

// The program: extract_run() in the shell, with the console as the reporter.
int extract_program(int argc, const pack::platform::PathChar* const* argv);
// The same with the streams changed by `arrange` first: a test's build.
int extract_program(int argc, const pack::platform::PathChar* const* argv,
                    const std::function<void(ExtractStreams&)>& arrange);

}  // namespace cli
