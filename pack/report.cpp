// SPDX-License-Identifier: MIT
#include "pack/report.h"

#include <cstdio>

#include "pack/platform.h"

namespace pack {

std::string shown(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 0x01 && b <= 0x1f) || b == 0x7f) c = '?';
  }
  return s;
}

ConsoleReporter::ConsoleReporter(bool stdout_closed)
    : terminal_(!stdout_closed && platform::is_terminal(stdout)), closed_(stdout_closed) {}

void ConsoleReporter::flush_out() {
  if (std::fflush(stdout) != 0) lost_ = true;
}

void ConsoleReporter::out(std::string_view line) {
  // Whatever a closed standard output now points at, it is not the user's.
  if (closed_) {
    lost_ = true;
    return;
  }
  if (!platform::write_line(stdout, line)) lost_ = true;
  if (terminal_) flush_out();
}

void ConsoleReporter::err(std::string_view line) {
  if (!closed_) flush_out();
  platform::write_line(stderr, line);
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

}  // namespace pack
