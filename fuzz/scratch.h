// A scratch directory for a fuzz target's files, made once per process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline std::filesystem::path make_scratch(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / tag).string() + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Removes everything in `dir` but the entries named in `keep`.
template <typename Keep>
void empty_dir(const std::filesystem::path& dir, const Keep& keep) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!keep(e.path().filename().string())) std::filesystem::remove_all(e.path());
  }
}

}  // namespace fuzz
