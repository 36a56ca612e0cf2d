// SPDX-License-Identifier: MIT
// The one seam through which the reader and the driver print their lines, so
// that tests can capture them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pack {

class Reporter {
 public:
  virtual ~Reporter() = default;
  // Each call is one whole line, newline included.
  virtual void out(std::string_view line) = 0;
  virtual void err(std::string_view line) = 0;
  // The reader is about to read `bytes` bytes of an item's data, which may
  // take a while: lines held back for speed should be let out first.
  virtual void before_read(std::uint64_t bytes) { (void)bytes; }
};

// A name or path as it may be printed: each control character shown as '?',
// so that a name cannot forge lines or drive the terminal. Those are 0x01 to
// 0x1F and 0x7F; where platform::kC1Controls, also U+0080 to U+009F in UTF-8
// (C2 80 to C2 9F, one '?' each) and each byte 0x80 to 0x9F outside a
// well-formed UTF-8 sequence. Every other byte is kept: letters in UTF-8 are
// printed whole.
std::string shown(std::string_view text);

// Standard output and the error stream. On a terminal each line is written
// out at once; otherwise lines are buffered, and let out before a large item
// is read, before an error line (so that a console shows both streams in
// their true order) and at the end.
class ConsoleReporter : public Reporter {
 public:
  // A data read of this size or more lets buffered lines out first.
  static constexpr std::uint64_t kFlushBeforeRead = std::uint64_t{1} << 20;

  // `stdout_closed`: standard output was closed when the process started, so
  // every line meant for it is lost.
  explicit ConsoleReporter(bool stdout_closed = false);
  void out(std::string_view line) override;
  void err(std::string_view line) override;
  void before_read(std::uint64_t bytes) override;
  // Lets the last lines out. If any line for standard output was lost, says
  // so on the error stream and returns false.
  [[nodiscard]] bool finish();

 private:
  void flush_out();

  bool terminal_;
  bool closed_;
  bool lost_ = false;
};

}  // namespace pack
