// SPDX-License-Identifier: MIT
#pragma once

#include "pack/platform.h"
#include "pack/report.h"

namespace cli {

// One whole run over the command line; returns the exit status.
int run(int argc, const pack::platform::PathChar* const* argv, pack::Reporter& report);

}  // namespace cli
