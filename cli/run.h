// SPDX-License-Identifier: MIT
#pragma once

#include "pack/report.h"
#include "platform/platform.h"

namespace cli {

// One whole run over the command line, writing the items into `folder`;
// returns the exit status.
int run(int argc, const pack::platform::PathChar* const* argv, pack::Reporter& report,
        pack::OutputFolder& folder);

// The program: run() in the shell, with the console as the reporter.
int program(int argc, const pack::platform::PathChar* const* argv, pack::OutputFolder& folder);

}  // namespace cli
