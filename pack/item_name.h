// SPDX-License-Identifier: MIT
// Why an item name cannot be made into a file: one judging, which the
// unpacker and the lister share, so that the two never disagree. And the one
// splitting of a name into its parts, which every judging of one uses.
#pragma once

#include <cstddef>
#include <string_view>

namespace pack {

// Each reason has a word of its own, which listings print and scripts may
// rely on: the words never change.
enum class Refusal {
  kNone,
  kAbsolute,        // "absolute": begins with '/' or '\', or a drive letter and ':'
  kDotDot,          // "dot-dot": holds a component ".."
  kInvalidName,     // "invalid-name": names no file, or one this platform refuses
  kNoFolder,        // "no-folder": a folder on the way does not exist
  kNotReplaceable,  // "not-replaceable": a folder, a device, a file that cannot be
                    // replaced or, on Windows, the pack itself stands at the name
  kKept,            // "kept": something stands at the name, and the run keeps
                    // what is there (zedarorav-extract --keep); no failure
};

// The reason's stable word; empty for kNone.
std::string_view refusal_word(Refusal why);

// The rules of the name alone, the same on every platform: relative, with no
// ".." component, '/' and '\' both separating components.
Refusal judge_name(std::string_view name);

// Which units separate the parts of a name.
enum class Separators {
  kBoth,       // '/' and '\': a stored name's, wherever it is read
  kSlashOnly,  // '/': a path given on POSIX, where '\' is a letter of names
};

// A name's parts between its separators, taken one at a time. Every part
// comes, the empty ones (before a leading separator, after a trailing one,
// between two) and "." too, for each caller to keep or drop: "a//b/" is "a",
// "", "b", "", and "" is one empty part. Over bytes (ByteParts) this is the
// byte rule, by which every platform judges a stored name; over UTF-16 units
// it is the character rule (windows_names::CharacterParts), by which Windows
// splits it once it is read as characters: there a trail byte of code page
// 932 that is 0x5C ('\') belongs to its letter.
template <typename Unit>
class Parts {
 public:
  using View = std::basic_string_view<Unit>;

  explicit Parts(View name, Separators separators = Separators::kBoth)
      : rest_(name), separators_(separators) {}

  // Takes the next part into `*part`; false once the last has been taken.
  bool next(View* part) {
    if (ended_) return false;
    std::size_t end = 0;
    while (end < rest_.size() && !separates(rest_[end], separators_)) ++end;
    *part = rest_.substr(0, end);
    ended_ = end == rest_.size();
    if (!ended_) rest_.remove_prefix(end + 1);
    return true;
  }

  // Whether the part last taken is the name's last one.
  bool at_last() const { return ended_; }

  // Whether `c` separates parts under `separators`.
  static bool separates(Unit c, Separators separators = Separators::kBoth) {
    return c == Unit('/') || (separators == Separators::kBoth && c == Unit('\\'));
  }

 private:
  View rest_;
  Separators separators_;
  bool ended_ = false;
};

// The byte rule.
using ByteParts = Parts<char>;

}  // namespace pack
