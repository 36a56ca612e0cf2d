// SPDX-License-Identifier: MIT
// Names chosen by patterns, as a user picks items out of a pack or paths out
// of a tree: '*' and '?' are the only special characters, and neither
// crosses a separator.
#pragma once

#include <cstddef>
#include <string_view>

namespace pack {

// How many bytes the character at the start of a non-empty `text` takes, at
// least one: where names are UTF-8, a valid sequence; under a code page of
// two-byte letters, a lead byte and its trail, so that a trail byte that is
// '\' is no separator.
using CharacterLength = std::size_t (*)(std::string_view text);
std::size_t utf8_character(std::string_view text);

// Whether `pattern` matches the whole of one part of a name: '*' any run of
// characters, '?' any one character, every other character itself (case
// counts). Neither separator is special here.
bool part_matches(std::string_view pattern, std::string_view part,
                  CharacterLength length = utf8_character);

// Whether `pattern` selects `name`: both are split at '/' and '\' (empty
// parts dropped), and the pattern's parts match the name's first parts one
// by one, so that a pattern naming a folder selects every name under it, as
// "docs" selects "docs/a" and "docs/b/c".
bool selects(std::string_view pattern, std::string_view name,
             CharacterLength length = utf8_character);

}  // namespace pack
