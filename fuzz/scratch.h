// SPDX-License-Identifier: MIT
// A scratch directory for a fuzz target's files, made once per process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Removed again when the process exits, so that long fuzzing sessions, which
// start many processes, leave nothing behind.
inline std::filesystem::path make_scratch(const char* tag) {
  static std::string made;
  std::string pattern = (std::filesystem::temp_directory_path() / tag).string() + "-XXXXXX";
  if (!made.empty() || mkdtemp(pattern.data()) == nullptr) std::abort();
  made = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return pattern;
}

// Runs one input with `dir` as the working directory, then goes back, so that
// the fuzzer's own relative paths (its corpus folders) keep working.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path old_;
};

// Removes everything in `dir` but the entries named in `keep`.
template <typename Keep>
void empty_dir(const std::filesystem::path& dir, const Keep& keep) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!keep(e.path().filename().string())) std::filesystem::remove_all(e.path());
  }
}

}  // namespace fuzz
