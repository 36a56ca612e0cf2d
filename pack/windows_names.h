// SPDX-License-Identifier: MIT
// The names Windows cannot create as they are, judged on the characters
// alone: the Windows build judges its items' names by these rules, and a
// program on any system can apply them to the names it would put in a pack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pack/item_name.h"

namespace pack::windows_names {

// The character rule: a name's parts split as UTF-16 units, '/' and '\'
// separating them, as Windows splits a name once it is read as characters.
using CharacterParts = Parts<char16_t>;

// The longest part of a path that Windows' file systems take, in UTF-16 units.
constexpr std::size_t kLongestPart = 255;

// Whether opening this last part of a name opens a device (CON, NUL, COM1,
// LPT¹...), whatever its case and extension.
bool is_device_name(std::u16string_view component);

// The rule of creatable() that a name breaks first, for a line that says why.
enum class Broken {
  kNone,
  kControl,   // a control character
  kColon,     // ':', a drive or a stream to Windows
  kReserved,  // < > " | ? *
  kTrailing,  // a part ending in a dot or a space
  kTooLong,   // a part longer than kLongestPart
  kDevice,    // a device as the last part
};
Broken broken_rule(std::u16string_view name);

// Whether Windows would create this relative name, '/' and '\' separating its
// parts, as it is: no reserved character (< > : " | ? * or a control), which
// keeps out streams too; no part ending in a dot or a space, which Windows
// would drop; no part longer than kLongestPart; no device as its last part.
bool creatable(std::u16string_view name);

// `bytes` in UTF-16: as UTF-8 where they are UTF-8, else each byte as the
// letter of that number (as code page 1252 mostly has them), so that the
// rules, which are about ASCII but for the superscript digits, apply to the
// bytes of any code page.
std::u16string utf16_or_bytes(std::string_view bytes);

// The name with its ASCII letters in upper case, other letters as they are:
// two names that differ only in the case of ASCII letters, which Windows
// takes for one, are equal so, and a set of them finds the clash at once.
std::string ascii_folded(std::string_view name);

}  // namespace pack::windows_names
