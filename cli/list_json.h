// SPDX-License-Identifier: MIT
// The pieces of the lister's JSON Lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli::json {

// `utf8` as a JSON string: quotes, backslashes and control characters
// escaped, U+0080 to U+009F among them.
std::string string(std::string_view utf8);

// RFC 4648 base64, padded.
std::string base64(std::string_view bytes);

// An item's name as an object: {"text":...} where it reads as `utf8`, else
// {"bytes":...} with its bytes in base64.
std::string name(const std::string& bytes, const std::optional<std::string>& utf8);

}  // namespace cli::json
