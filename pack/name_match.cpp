// SPDX-License-Identifier: MIT
#include "pack/name_match.h"

namespace pack {

std::size_t utf8_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t n = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
  if (n > text.size()) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

bool part_matches(std::string_view pattern, std::string_view part, CharacterLength length) {
  // The usual walk with one star remembered: on a mismatch, the last '*'
  // takes one more character of the part and the rest is tried again. No
  // recursion, and time bound by the product of the lengths.
  std::size_t p = 0, s = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (s < part.size()) {
    const std::size_t taken = length(part.substr(s));
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      resume = s;
      continue;
    }
    if (p < pattern.size()) {
      const std::size_t wanted = length(pattern.substr(p));
      if ((wanted == 1 && pattern[p] == '?') ||
          (wanted == taken && pattern.substr(p, wanted) == part.substr(s, taken))) {
        p += wanted;
        s += taken;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star;
    resume += length(part.substr(resume));
    s = resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// The parts of a name between separators, each a character of its own, so
// that a trail byte is never taken for one; empty parts are passed over.
class Parts {
 public:
  Parts(std::string_view name, CharacterLength length) : rest_(name), length_(length) {}

  bool next(std::string_view* part) {
    for (;;) {
      if (rest_.empty()) return false;
      std::size_t end = 0;
      while (end < rest_.size() && rest_[end] != '/' && rest_[end] != '\\') {
        end += length_(rest_.substr(end));
      }
      if (end > rest_.size()) end = rest_.size();
      *part = rest_.substr(0, end);
      rest_.remove_prefix(end < rest_.size() ? end + 1 : end);
      if (!part->empty()) return true;
    }
  }

 private:
  std::string_view rest_;
  CharacterLength length_;
};

}  // namespace

bool selects(std::string_view pattern, std::string_view name, CharacterLength length) {
  Parts wanted(pattern, length), parts(name, length);
  std::string_view want, part;
  bool any = false;
  while (wanted.next(&want)) {
    any = true;
    if (!parts.next(&part) || !part_matches(want, part, length)) return false;
  }
  // A pattern of separators alone names nothing.
  return any;
}

}  // namespace pack
