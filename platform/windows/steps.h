// SPDX-License-Identifier: MIT
// The system calls of the write path, each of which a test may fail through
// the FaultHook.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/platform.h"

namespace pack::platform::windows {

class Steps {
 public:
  explicit Steps(FaultHook fault, std::size_t most_per_call = 0)
      : fault_(std::move(fault)), most_(most_per_call) {}
  // Whether `step` is to fail now; its error is then the thread's last error.
  bool fail(Step step) const {
    if (!fault_) return false;
    const int error = fault_(step);
    if (error == 0) return false;
    SetLastError(static_cast<DWORD>(error));
    return true;
  }
  // The bytes one call of a way of copying asks for, where it would ask for
  // `want`: fewer where a test has it so.
  std::size_t most(std::size_t want) const { return most_ == 0 ? want : std::min(want, most_); }

 private:
  FaultHook fault_;
  std::size_t most_;
};

}  // namespace pack::platform::windows
