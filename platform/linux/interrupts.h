// SPDX-License-Identifier: MIT
// The signals that would end the process remove the temporary file being
// written first. The temporary file registers itself here.
#pragma once

#include <csignal>
#include <cstddef>

namespace pack::platform {

// Holds the signals that the handler serves for its lifetime, so that the
// handler never sees a name half registered, or one that is no longer ours.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// The longest temporary name the handler keeps, with its final zero.
constexpr std::size_t kTemporaryLeafSize = 18;

// From now on an ending signal removes `leaf` (shorter than
// kTemporaryLeafSize) in `folder`. Both are called with the signals held.
void remove_on_interrupt(int folder, const char* leaf);
void keep_on_interrupt();

}  // namespace pack::platform
