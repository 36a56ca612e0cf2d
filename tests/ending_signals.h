// SPDX-License-Identifier: MIT
// The signals a test sends to see the temporary file removed: every signal
// that ends the process by default, bar those that report a fault of the
// program itself. POSIX only.
#pragma once

#ifndef _WIN32
#include <csignal>
#include <vector>

namespace test_signals {

// `under_valgrind`: valgrind keeps SIGRTMAX for itself and never hands
// SIGSTKFLT on, so a program under it cannot be ended by either.
inline std::vector<int> ending_signals(bool under_valgrind = false) {
  std::vector<int> sigs = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM,
                           SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
#ifndef ZEDARORAV_EMULATOR
  // qemu-user passes the real-time signals on as others, or not at all.
  sigs.push_back(SIGRTMIN);
  if (!under_valgrind) sigs.push_back(SIGRTMAX);
#endif
#ifdef SIGPOLL
  sigs.push_back(SIGPOLL);
#endif
#ifdef SIGSTKFLT
  if (!under_valgrind) sigs.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  sigs.push_back(SIGPWR);
#endif
  return sigs;
}

}  // namespace test_signals
#endif
