// SPDX-License-Identifier: MIT
#pragma once

#include "platform/platform.h"

namespace cli {

// One whole run of zedarorav-pack over the command line; returns the exit
// status: 0 with a pack made (warnings or none), 1 with a pack refused or
// failed, 2 for a usage error.
int pack_program(int argc, const pack::platform::PathChar* const* argv);

}  // namespace cli
