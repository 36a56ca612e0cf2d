// SPDX-License-Identifier: MIT
// The scratch folder of one end-to-end binary, which the harness, built once
// for them all, asks for.
#include "tests/e2e_harness.h"

namespace e2e {

const char* scratch_path() { return ZEDARORAV_SCRATCH; }

}  // namespace e2e
