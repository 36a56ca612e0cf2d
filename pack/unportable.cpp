// SPDX-License-Identifier: MIT
#include "pack/unportable.h"

#include <cstddef>
#include <string>

namespace pack {

namespace {

constexpr std::size_t kLongestPart = 255;

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_device(std::string_view part) {
  // What counts is the part before its first dot, less trailing spaces,
  // whatever its case.
  std::string base(part.substr(0, part.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '0' && base[3] <= '9';
}

}  // namespace

std::string_view unportable(std::string_view name) {
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20) return "a control character, which Windows refuses in names";
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return c == ':' ? "':', which Windows takes for a drive or a stream"
                      : "a character that Windows reserves (< > \" | ? *)";
    }
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != "." && (part.back() == '.' || part.back() == ' ')) {
      return "a part ending in a dot or a space, which Windows drops";
    }
    if (part.size() > kLongestPart) return "a part longer than 255, which Windows refuses";
    if (is_device(part)) return "a device name on Windows";
    if (end == name.size()) return {};
    start = end + 1;
  }
}

}  // namespace pack
