// SPDX-License-Identifier: MIT
#include "pack/item_name.h"

namespace pack {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string_view refusal_word(Refusal why) {
  switch (why) {
    case Refusal::kNone:
      return "";
    case Refusal::kAbsolute:
      return "absolute";
    case Refusal::kDotDot:
      return "dot-dot";
    case Refusal::kInvalidName:
      return "invalid-name";
    case Refusal::kNoFolder:
      return "no-folder";
    case Refusal::kNotReplaceable:
      return "not-replaceable";
  }
  return "";
}

Refusal judge_name(std::string_view name) {
  if (!name.empty() && is_separator(name[0])) return Refusal::kAbsolute;
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return Refusal::kAbsolute;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return Refusal::kDotDot;
    start = end + 1;
  }
  return Refusal::kNone;
}

}  // namespace pack
