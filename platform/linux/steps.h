// SPDX-License-Identifier: MIT
// The system calls of the write path, each of which a test may fail through
// the FaultHook.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>

#include "platform/platform.h"

namespace pack::platform {

class Steps {
 public:
  explicit Steps(FaultHook fault, std::size_t most_per_call = 0)
      : fault_(std::move(fault)), most_(most_per_call) {}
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
  // The bytes one call of a way of copying asks for, where it would ask for
  // `want`: fewer where a test has it so.
  std::size_t most(std::size_t want) const { return most_ == 0 ? want : std::min(want, most_); }

 private:
  FaultHook fault_;
  std::size_t most_;
};

}  // namespace pack::platform
