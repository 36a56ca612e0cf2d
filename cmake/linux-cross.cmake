# SPDX-License-Identifier: MIT
# Shared by the Linux cross toolchain files, which set CROSS_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first: Debian's cross compiler for that triple, its
# libraries under /usr/<triple>, and qemu-user to run the results, tests
# included.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)

set(CROSS_ROOT /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu finds the dynamic loader and the shared libraries under the same root.
find_program(QEMU_${CMAKE_SYSTEM_PROCESSOR} qemu-${CMAKE_SYSTEM_PROCESSOR} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_${CMAKE_SYSTEM_PROCESSOR}} -L ${CROSS_ROOT})
