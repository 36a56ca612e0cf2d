// SPDX-License-Identifier: MIT
// wmain (linked with -municode): Windows hands over the arguments in UTF-16,
// so that a path outside the ANSI code page opens; the C runtime's start-up
// still expands wildcards in them (console.cpp).
#include "platform/entry.h"

int wmain(int argc, wchar_t** argv) { return pack::platform::program(argc, argv); }
