// SPDX-License-Identifier: MIT
// Any name the reader lets through can be created on POSIX; the file system
// has the last word when the file is made.
#include "platform/platform.h"

namespace pack::platform {

bool name_allowed(const std::string&) { return true; }

}  // namespace pack::platform
