// SPDX-License-Identifier: MIT
#include "pack/item_name.h"

namespace pack {

namespace {

// Judges a stored name by its text alone, looking for absolute forms before dot-dot parts, and
// turns each refusal into its fixed word. No file system is consulted.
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
    case Refusal::kKept:
      return "kept";
  }
  // Reached only by a value that is no enumerator.
  return "";
}

Refusal judge_name(std::string_view name) {
  if (!name.empty() && ByteParts::separates(name[0])) return Refusal::kAbsolute;
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return Refusal::kAbsolute;
  ByteParts parts(name);
  std::string_view part;
  // Parts are compared whole: "a/.." yields "a", then "..", and is refused, while "..a" passes.
  while (parts.next(&part)) {
    if (part == "..") return Refusal::kDotDot;
  }
  return Refusal::kNone;
}

}  // namespace pack
