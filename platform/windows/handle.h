// SPDX-License-Identifier: MIT
// A Windows handle that closes itself, and the pack code's NativeFile as the
// HANDLE it stands for, and back.
#pragma once

#include <windows.h>

#include <utility>

#include "pack/input_stream.h"

namespace pack::platform {

inline HANDLE handle_of(NativeFile file) { return reinterpret_cast<HANDLE>(file); }
inline NativeFile native_file_of(HANDLE handle) { return reinterpret_cast<NativeFile>(handle); }

// Owns a handle that CloseHandle gives back. Both of the values by which
// Windows says that no handle was made count as none: INVALID_HANDLE_VALUE
// (CreateFileW) and null (CreateFileMappingW, CreateThread).
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    close();
    handle_ = handle;
  }
  // Closes it now: whether CloseHandle succeeded, which for a file written
  // may be the last word on its data; true where there was none.
  bool close() {
    const HANDLE handle = release();
    return handle == INVALID_HANDLE_VALUE || handle == nullptr || CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

}  // namespace pack::platform
