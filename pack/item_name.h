// SPDX-License-Identifier: MIT
// Why an item name cannot be made into a file: one judging, which the
// unpacker and the lister share, so that the two never disagree.
#pragma once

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
  kNotReplaceable,  // "not-replaceable": a folder, a device, the pack itself, or a
                    // file that cannot be replaced stands at the name
};

// The reason's stable word; empty for kNone.
std::string_view refusal_word(Refusal why);

// The rules of the name alone, the same on every platform: relative, with no
// ".." component, '/' and '\' both separating components.
Refusal judge_name(std::string_view name);

}  // namespace pack
