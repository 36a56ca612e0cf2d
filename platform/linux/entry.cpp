// SPDX-License-Identifier: MIT
// The arguments as the command line gave them, in bytes.
#include "platform/entry.h"

int main(int argc, char** argv) { return pack::platform::program(argc, argv); }
