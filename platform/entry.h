// SPDX-License-Identifier: MIT
// Where a program starts. Each platform's entry.cpp holds the process's own
// entry point, which takes the arguments as that platform hands them over and
// calls program(), defined by each program's main file.
#pragma once

#include "platform/platform.h"

namespace pack::platform {

// The program over its command line; returns the exit status.
int program(int argc, const PathChar* const* argv);

}  // namespace pack::platform
