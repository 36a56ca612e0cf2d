// SPDX-License-Identifier: MIT
// The reporter of a real run: lines to standard output and the error stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pack/report.h"

namespace cli {

// Standard output and the error stream. On a terminal each line is written
// out at once; otherwise lines are buffered, and let out before a large item
// is read, before an error line (so that a console shows both streams in
// their true order) and at the end. Every error line starts with the prefix.
// The progress line, where a run draws one on the error stream, is erased
// before every other line on either stream and at the end, so that no line
// is lost or mixed with it.
class ConsoleReporter : public pack::Reporter {
 public:
  // A data read of this size or more lets buffered lines out first.
  static constexpr std::uint64_t kFlushBeforeRead = std::uint64_t{1} << 20;

  // `stdout_closed`: standard output was closed when the process started, so
  // every line meant for it is lost.
  explicit ConsoleReporter(bool stdout_closed = false, std::string prefix = {});
  void out(const pack::Line& line) override;
  void err(const pack::Line& line) override;
  void listed(const pack::Line& line) override;
  void before_read(std::uint64_t bytes) override;
  void status(std::string_view text, std::size_t columns) override;
  // Lets the last lines out; false if any line meant for standard output was
  // lost.
  [[nodiscard]] bool finish();

 private:
  void flush_out();
  // Erases the progress line, where one is drawn.
  void erase_status() {
    if (status_columns_ > 0) status({}, 0);
  }

  std::optional<bool> terminal_;
  bool closed_;
  bool lost_ = false;
  std::string prefix_;
  // The columns the progress line covers; 0 where none is drawn.
  std::size_t status_columns_ = 0;
};

}  // namespace cli
