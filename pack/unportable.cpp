// SPDX-License-Identifier: MIT
#include "pack/unportable.h"

#include <cstddef>
#include <string>

#include "pack/windows_names.h"

namespace pack {

namespace {

bool is_separator(char16_t c) { return c == u'/' || c == u'\\'; }

}  // namespace

std::string_view unportable(std::string_view name) {
  using windows_names::Broken;
  const std::u16string wide = windows_names::utf16_or_bytes(name);
  switch (windows_names::broken_rule(wide)) {
    case Broken::kControl:
      return "a control character, which Windows refuses in names";
    case Broken::kColon:
      return "':', which Windows takes for a drive or a stream";
    case Broken::kReserved:
      return "a character that Windows reserves (< > \" | ? *)";
    case Broken::kTrailing:
      return "a part ending in a dot or a space, which Windows drops";
    case Broken::kTooLong:
      return "a part longer than 255, which Windows refuses";
    case Broken::kDevice:
      return "a device name on Windows";
    case Broken::kNone:
      break;
  }
  // A folder cannot bear a device's name either, though an item's own name
  // is all the unpacker judges: the folders must be made first.
  for (std::size_t start = 0, end = 0; end < wide.size(); start = end + 1) {
    end = start;
    while (end < wide.size() && !is_separator(wide[end])) ++end;
    if (end < wide.size() &&
        windows_names::is_device_name(std::u16string_view(wide).substr(start, end - start))) {
      return "a device name on Windows";
    }
  }
  return {};
}

}  // namespace pack
