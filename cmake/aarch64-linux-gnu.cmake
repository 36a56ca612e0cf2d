# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu, and
# runs the results under qemu-aarch64 (package qemu-user).
set(CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
