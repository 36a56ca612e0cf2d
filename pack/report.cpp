#include "pack/report.h"

#include <cstdio>

namespace pack {

void ConsoleReporter::out(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void ConsoleReporter::err(std::string_view line) {
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace pack
