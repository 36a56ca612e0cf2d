// SPDX-License-Identifier: MIT
#include "cli/console_reporter.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/platform.h"

namespace cli {

ConsoleReporter::ConsoleReporter(bool stdout_closed, std::string prefix)
    : closed_(stdout_closed), prefix_(std::move(prefix)) {}

void ConsoleReporter::flush_out() {
  if (std::fflush(stdout) != 0) lost_ = true;
}

void ConsoleReporter::out(const pack::Line& line) {
  erase_status();
  // Whatever a closed standard output now points at, it is not the user's.
  if (closed_) {
    lost_ = true;
    return;
  }
  if (!pack::platform::write_line(stdout, line)) lost_ = true;
  // Asked at the first line, not at start-up: the question changes the
  // system's last error, and a run that prints no line (the packer's) must
  // find it as the run left it.
  if (!terminal_) terminal_ = pack::platform::is_terminal(stdout);
  if (*terminal_) flush_out();
}

void ConsoleReporter::err(const pack::Line& line) {
  erase_status();
  if (!closed_) flush_out();
  pack::Line whole(prefix_);
  whole.append(line);
  pack::platform::write_line(stderr, whole);
  std::fflush(stderr);
}

void ConsoleReporter::listed(const pack::Line& line) {
  erase_status();
  if (!closed_) flush_out();
  pack::platform::write_line(stderr, line);
  std::fflush(stderr);
}

void ConsoleReporter::before_read(std::uint64_t bytes) {
  if (!closed_ && bytes >= kFlushBeforeRead) flush_out();
}

void ConsoleReporter::status(std::string_view text, std::size_t columns) {
  // Carriage returns and spaces, which every terminal and console takes:
  // what the line covered before and the new one does not is blanked, and
  // an erased line leaves the cursor where the next line starts.
  if (text.empty() && status_columns_ == 0) return;
  // A terminal made narrower meanwhile has its edge where padding to the
  // old width would wrap.
  if (const std::optional<std::size_t> width = pack::platform::terminal_columns(stderr);
      width && *width > 1) {
    status_columns_ = std::min(status_columns_, *width - 1);
  }
  std::string drawn = "\r";
  if (text.empty()) {
    drawn.append(status_columns_, ' ');
    drawn += '\r';
    status_columns_ = 0;
  } else {
    drawn += text;
    if (columns < status_columns_) drawn.append(status_columns_ - columns, ' ');
    status_columns_ = std::max(status_columns_, columns);
    // Known before the line is drawn, so that a signal that comes while it
    // is drawn blanks it too.
    pack::platform::covered_on_terminal(status_columns_);
  }
  pack::platform::draw_on_terminal(stderr, drawn);
  // Blanked: nothing is left for a signal to blank.
  if (text.empty()) pack::platform::covered_on_terminal(0);
}

bool ConsoleReporter::finish() {
  erase_status();
  if (!closed_) {
    flush_out();
    if (std::ferror(stdout)) lost_ = true;
  }
  return !lost_;
}

}  // namespace cli
