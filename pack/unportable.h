// SPDX-License-Identifier: MIT
// Whether the Windows unpacker would refuse a stored name: the packer asks
// this one function, so that what it lets through is what Windows takes.
#pragma once

#include <string_view>

namespace pack {

// Applies the Windows name rules to a stored name, '/' and '\' separating
// its parts: devices (CON, NUL, COM1...), the reserved characters and control
// characters (':' of a stream among them), parts ending in a dot or a space,
// which Windows would shorten, and parts longer than Windows' file systems
// take. The reason in a few words, or empty where Windows takes the name.
std::string_view unportable(std::string_view name);
// The same of a name already read as characters, in UTF-16: as Windows reads
// its bytes in its own code page, where a trail byte is no '|' or '\\'.
std::string_view unportable(std::u16string_view characters);

}  // namespace pack
