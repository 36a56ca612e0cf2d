// SPDX-License-Identifier: MIT
// The pack code's NativeFile as the HANDLE it stands for, and back.
#pragma once

#include <windows.h>

#include "pack/input_stream.h"

namespace pack::platform {

inline HANDLE handle_of(NativeFile file) { return reinterpret_cast<HANDLE>(file); }
inline NativeFile native_file_of(HANDLE handle) { return reinterpret_cast<NativeFile>(handle); }

}  // namespace pack::platform
