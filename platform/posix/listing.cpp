// SPDX-License-Identifier: MIT
// What the lister asks of the system: standard input as the pack, what stands
// at a name, and names as other tools read them.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/file_stream.h"
#include "platform/platform.h"

namespace pack::platform {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::unique_ptr<InputStream> open_standard_input() {
  // Whatever it is, it is read forward: its length is not taken.
  return std::make_unique<FileStream>(stdin, std::nullopt);
}

std::vector<NamePart> name_parts(const std::string& name) {
  std::vector<NamePart> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string part = name.substr(start, end - start);
    // Longer than any file system here takes, whether or not its folder
    // exists yet.
    const bool fits = part.size() <= NAME_MAX;
    if (!part.empty() && part != ".") parts.push_back(NamePart{part, part, fits, fits});
    start = end + 1;
  }
  return parts;
}

AtName what_is_at(const std::string& name) {
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? AtName::kFolder : AtName::kOther;
  if (errno != ENOENT) return AtName::kOther;
  // A link that leads nowhere: no folder can be made at its name.
  return lstat(path.c_str(), &st) == 0 ? AtName::kOther : AtName::kNothing;
}

std::optional<std::string> name_in_utf8(const std::string& name) {
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = static_cast<unsigned char>(name[i]) < 0x80 ? 1 : utf8_length(name, i);
    if (n == 0) return std::nullopt;
    i += n;
  }
  return name;
}

std::optional<std::string> name_for_tools(const std::string& name) { return name; }

void survive_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

}  // namespace pack::platform
