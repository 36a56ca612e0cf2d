// SPDX-License-Identifier: MIT
// What the lister asks of the system: standard input as the pack, what stands
// at a name, and names as other tools read them.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "pack/item_name.h"
#include "pack/report.h"
#include "platform/file_stream.h"
#include "platform/platform.h"

namespace pack::platform {

std::unique_ptr<InputStream> open_standard_input() {
  // Whatever it is, it is read forward: its length is not taken.
  return std::make_unique<FileStream>(stdin, std::nullopt);
}

std::vector<NamePart> name_parts(const std::string& name) {
  std::vector<NamePart> parts;
  ByteParts split(name);
  std::string_view view;
  while (split.next(&view)) {
    if (view.empty() || view == ".") continue;
    const std::string part(view);
    // Longer than any file system here takes, whether or not its folder
    // exists yet.
    const bool fits = part.size() <= NAME_MAX;
    parts.push_back(NamePart{part, part, fits, fits});
  }
  return parts;
}

Standing follow(const std::string& name) {
  std::string path = name.empty() ? std::string(".") : name;
  std::replace_if(
      path.begin(), path.end(), [](char c) { return ByteParts::separates(c); }, '/');
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return {AtName::kOther, {}};
    return {AtName::kFolder,
            {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
  }
  if (errno != ENOENT) return {AtName::kOther, {}};
  // A link that leads nowhere: no folder can be made at its name.
  return {lstat(path.c_str(), &st) == 0 ? AtName::kOther : AtName::kNothing, {}};
}

// A rename replaces whatever file stands at the name, held open or not.
bool replaceable(const std::string&) { return true; }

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
