// SPDX-License-Identifier: MIT
// A scratch directory for a fuzz target's files, made once per process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/properties.h"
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

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << f.rdbuf();
  return bytes.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// root/sentinel.txt beside root/work/ (the working directory), which holds
// root/work/keep/inner.txt; root nested in a scratch folder of its own
// (make_scratch()), whose other levels must stay empty.
class Sentinels {
 public:
  explicit Sentinels(const char* tag) : work(make_scratch(tag)), root(work.parent_path()) {
    write_file(root / "sentinel.txt", kSentinel);
    std::filesystem::create_directories(work / "keep");
    write_file(work / "keep" / "inner.txt", kSentinel);
  }
  // Aborts if anything outside the working folder appeared, vanished or
  // changed; then empties the working folder but for keep/inner.txt, as new.
  void check_and_reset() const {
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(root)) {
      ++entries;
      const std::string name = e.path().filename().string();
      require(name == "sentinel.txt" || name == "work", "a file appeared outside");
    }
    require(entries == 2, "an entry vanished outside");
    std::filesystem::path top = root;
    for (int i = 0; i < scratch::kDeepestClimb; ++i) top = top.parent_path();
    require(scratch::beside_the_way(top, root).empty(), "a file appeared further out");
    require(read_file(root / "sentinel.txt") == kSentinel, "the sentinel file changed");
    empty_dir(work, [](const std::string& name) { return name == "keep"; });
    empty_dir(work / "keep", [](const std::string&) { return false; });
    write_file(work / "keep" / "inner.txt", kSentinel);
  }

  const std::filesystem::path work;
  const std::filesystem::path root;

 private:
  static constexpr const char* kSentinel = "left alone";
};

}  // namespace fuzz
