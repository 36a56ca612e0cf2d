// SPDX-License-Identifier: MIT
// zedarorav-extract's command line and standard output: as they come.
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pack::platform {

std::vector<std::string> typed_arguments(int argc, const char* const* argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void standard_output_as_bytes() {}

}  // namespace pack::platform
