// SPDX-License-Identifier: MIT
// The system calls of the write path, each of which a test may fail through
// the FaultHook.
#pragma once

#include <cerrno>
#include <utility>

#include "platform/platform.h"

namespace pack::platform {

class Steps {
 public:
  explicit Steps(FaultHook fault) : fault_(std::move(fault)) {}
  // Runs `call`, a system call that reports failure as -1 and errno, unless
  // the hook fails `step` first.
  template <typename Call>
  auto operator()(Step step, Call call) const -> decltype(call()) {
    if (fault_) {
      if (const int error = fault_(step)) {
        errno = error;
        return -1;
      }
    }
    return call();
  }

 private:
  FaultHook fault_;
};

}  // namespace pack::platform
