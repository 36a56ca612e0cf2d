// SPDX-License-Identifier: MIT
#include "platform/linux/interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/platform.h"

namespace pack::platform {

static_assert(sizeof kTempPrefix + 6 <= kTemporaryLeafSize, "room for the temporary names");

namespace {

// The temporary file being written: its folder, and its name there. The name
// is complete before `g_armed` is set, so the handler never reads half of it.
int g_folder = -1;
char g_leaf[kTemporaryLeafSize];
volatile std::sig_atomic_t g_armed = 0;

// Whether the default action of `sig` ends the process, and it reports no
// fault of the program itself (those stay as they are, for the core dump and
// the debugger).
bool ends_the_process(int sig) {
  static const int kEnding[] = {
      SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM,
      SIGUSR1,   SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
      SIGPOLL,
#endif
#ifdef SIGSTKFLT
      SIGSTKFLT,
#endif
#ifdef SIGPWR
      SIGPWR,
#endif
  };
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return true;
  return std::find(std::begin(kEnding), std::end(kEnding), sig) != std::end(kEnding);
}

const sigset_t& ending_signals() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (ends_the_process(sig)) sigaddset(&s, sig);
    }
    return s;
  }();
  return set;
}

// The progress line's columns on the error stream, and what blanks them: a
// carriage return and as many spaces, made before any signal can come.
constexpr std::size_t kMostCovered = 1024;
char g_blank[kMostCovered + 2];
volatile std::sig_atomic_t g_covered = 0;

extern "C" void remove_temporary_and_end(int sig) {
  if (g_armed) unlinkat(g_folder, g_leaf, 0);
  if (const std::size_t covered = static_cast<std::size_t>(g_covered); covered > 0) {
    g_blank[0] = g_blank[covered + 1] = '\r';
    const ssize_t ignored = write(STDERR_FILENO, g_blank, covered + 2);
    (void)ignored;
  }
  // SA_RESETHAND has put the default action back: raised again, the signal
  // ends the process as it would have without us, once the handler returns.
  raise(sig);
}

}  // namespace

SignalsHeld::SignalsHeld() { sigprocmask(SIG_BLOCK, &ending_signals(), &old_); }
SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void remove_on_interrupt(int folder, const char* leaf) {
  g_folder = folder;
  std::strncpy(g_leaf, leaf, sizeof g_leaf - 1);
  g_armed = 1;
}

void keep_on_interrupt() { g_armed = 0; }

void covered_on_terminal(std::size_t columns) {
  if (g_blank[1] != ' ') std::memset(g_blank, ' ', sizeof g_blank);
  g_covered = static_cast<std::sig_atomic_t>(std::min(columns, kMostCovered));
}

void report_file_size_limit() { signal(SIGXFSZ, SIG_IGN); }

void remove_temporary_on_interrupt() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!ends_the_process(sig)) continue;
    struct sigaction current;
    // A signal ignored when the run began, as under nohup, stays ignored.
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    action.sa_mask = ending_signals();
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace pack::platform
