// SPDX-License-Identifier: MIT
#include "cli/console_reporter.h"

#include <cstdio>

#include "platform/platform.h"

namespace cli {

ConsoleReporter::ConsoleReporter(bool stdout_closed)
    : terminal_(!stdout_closed && pack::platform::is_terminal(stdout)), closed_(stdout_closed) {}

void ConsoleReporter::flush_out() {
  if (std::fflush(stdout) != 0) lost_ = true;
}

void ConsoleReporter::out(const pack::Line& line) {
  // Whatever a closed standard output now points at, it is not the user's.
  if (closed_) {
    lost_ = true;
    return;
  }
  if (!pack::platform::write_line(stdout, line)) lost_ = true;
  if (terminal_) flush_out();
}

void ConsoleReporter::err(const pack::Line& line) {
  if (!closed_) flush_out();
  pack::platform::write_line(stderr, line);
  std::fflush(stderr);
}

void ConsoleReporter::before_read(std::uint64_t bytes) {
  if (!closed_ && bytes >= kFlushBeforeRead) flush_out();
}

bool ConsoleReporter::finish() {
  if (!closed_) {
    flush_out();
    if (std::ferror(stdout)) lost_ = true;
  }
  if (lost_) err("Unable to write to standard output\n");
  return !lost_;
}

}  // namespace cli
