// SPDX-License-Identifier: MIT
// A scratch directory for a fuzz target's files, made once per process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/scratch.h"

namespace fuzz {

// The working folder of a fuzz target, nested in a new folder under the
// temporary one so deep that no name the seeds plant climbs out of that
// folder (tests/scratch.h). Removed again when the process exits, so that long
// fuzzing sessions, which start many processes, leave nothing behind.
inline std::filesystem::path make_scratch(const char* tag) {
  static std::string made;
  std::string pattern = (std::filesystem::temp_directory_path() / tag).string() + "-XXXXXX";
  if (!made.empty() || mkdtemp(pattern.data()) == nullptr) std::abort();
  made = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  const std::filesystem::path work = scratch::nested(pattern) / "work";
  std::filesystem::create_directories(work);
  return work;
}

// Whether anything stands beside the way from the folder that make_scratch()
// made down to `work`, its working folder: what a name that climbed out of
// it left.
inline bool written_beside(const std::filesystem::path& work) {
  std::filesystem::path top = work;
  for (int i = 0; i <= scratch::kDeepestClimb; ++i) top = top.parent_path();
  return !scratch::beside_the_way(top, work).empty();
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
