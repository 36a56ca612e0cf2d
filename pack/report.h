// The one seam through which the reader and the driver print their lines, so
// that tests can capture them.
#pragma once

#include <string_view>

namespace pack {

class Reporter {
 public:
  virtual ~Reporter() = default;
  // Each call is one whole line, newline included.
  virtual void out(std::string_view line) = 0;
  virtual void err(std::string_view line) = 0;
};

// Standard output and the error stream. Standard output is flushed before an
// error line so that a console shows both in their true order.
class ConsoleReporter : public Reporter {
 public:
  void out(std::string_view line) override;
  void err(std::string_view line) override;
};

}  // namespace pack
