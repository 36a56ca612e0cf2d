# SPDX-License-Identifier: MIT
# Cross-compiles for IBM Z Linux with Debian's g++-s390x-linux-gnu, and runs
# the results under qemu-s390x (package qemu-user). The target is big-endian,
# so its tests show that nothing depends on the host's byte order.
set(CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# Debian's baseline for this target has no vector unit, so the scan runs on
# plain words, and emulated it takes about a minute per 4 GiB: the two cases
# that scan that far are left out (arm64 and the native build run them).
set(ZEDARORAV_TEST_BEYOND_4GIB OFF)
