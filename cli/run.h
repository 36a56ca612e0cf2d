#pragma once

#include "pack/report.h"

namespace cli {

// One whole run over the command line; returns the exit status.
int run(int argc, const char* const* argv, pack::Reporter& report);

}  // namespace cli
