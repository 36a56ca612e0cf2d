// SPDX-License-Identifier: MIT
// The tests' own folders: a new one for each test and run, with the working
// folder nested in it so deep that no name a test plants climbs out of it,
// and absolute names that point into it. So a rule broken in the product
// writes where the test sees it, and nothing of one run is met by the next.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace scratch {

namespace fs = std::filesystem;

// How many levels above its working folder the deepest name that a test
// plants climbs: "../../up", two of the random packs' names joined.
constexpr int kDeepestClimb = 2;

// A new folder in `parent`, named `tag`, the process's id and a count, made by
// this call: no other process or run has it, and a leftover of an earlier run
// under the same id is passed by. Empty where none can be made.
inline fs::path unique_folder(const fs::path& parent, const std::string& tag) {
  static unsigned count = 0;
#ifdef _WIN32
  const long process = _getpid();
#else
  const long process = static_cast<long>(getpid());
#endif
  for (int tries = 0; tries < 10000; ++tries) {
    const fs::path path =
        parent / (tag + "-" + std::to_string(process) + "-" + std::to_string(++count));
    std::error_code error;
    if (fs::create_directory(path, error)) return path;
    if (error) return {};  // not merely taken
  }
  return {};
}

// The folders between a test's own folder and its working folder, "1" to
// kDeepestClimb: a name that climbs kDeepestClimb levels lands in "1".
inline fs::path nested(const fs::path& top, int levels = kDeepestClimb) {
  fs::path at = top;
  for (int i = 1; i <= levels; ++i) at /= std::to_string(i);
  return at;
}

// What stands in the folders from `top` down to `inner` beside the way: a
// file that a name climbing out of `inner` left, or that an absolute name put
// into `top`.
inline std::vector<fs::path> beside_the_way(const fs::path& top, const fs::path& inner) {
  std::vector<fs::path> found;
  fs::path at = top;
  for (const fs::path& next : inner.lexically_relative(top)) {
    if (next == ".") break;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(at, error)) {
      if (e.path().filename() != next) found.push_back(e.path());
    }
    at /= next;
  }
  return found;
}

// `folder`/`leaf` as an absolute name whose separators are all `separator`.
// On Windows without its drive, so that it is read on the drive of the
// working folder, where the test's folders are.
inline std::string rooted(const fs::path& folder, const std::string& leaf, char separator) {
  std::string name = fs::absolute(folder).string();
#ifdef _WIN32
  if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
#endif
  name += '/' + leaf;
  for (char& c : name) {
    if (c == '/' || c == '\\') c = separator;
  }
  return name;
}

// `name`, which begins with a drive letter, on the drive of `folder` on
// Windows, in the letter's case: "C:x" is then `x` in the working folder of
// that drive, the test's own. POSIX takes such a name as a relative one.
inline std::string on_the_drive_of(const fs::path& folder, std::string name) {
#ifdef _WIN32
  const std::string drive = fs::absolute(folder).string();
  if (!name.empty() && drive.size() >= 2 && drive[1] == ':') {
    const bool lower = name[0] >= 'a' && name[0] <= 'z';
    char letter = drive[0];
    if (lower && letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (!lower && letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    name[0] = letter;
  }
#else
  (void)folder;
#endif
  return name;
}

}  // namespace scratch
