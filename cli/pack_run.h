// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace cli {

// One whole run of zedarorav-pack over the command line; returns the exit
// status: 0 with a pack made (warnings or none), 1 with a pack refused or
// failed, 2 for a usage error.
int pack_program(int argc, const pack::platform::PathChar* const* argv);

// What a test build may do to the pack's writes: fail or delay any step
// through the hook, and have each call of a way of copying move at most
// `most_per_call` bytes (0: as the way has it).
struct PackSeams {
  pack::platform::FaultHook fault;
  std::size_t most_per_call = 0;
};
int pack_program(int argc, const pack::platform::PathChar* const* argv, const PackSeams& seams);

}  // namespace cli
