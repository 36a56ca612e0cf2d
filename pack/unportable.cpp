// SPDX-License-Identifier: MIT
#include "pack/unportable.h"

#include <string>

#include "pack/windows_names.h"

namespace pack {

std::string_view unportable(std::string_view name) {
  return unportable(windows_names::utf16_or_bytes(name));
}

std::string_view unportable(std::u16string_view wide) {
  using windows_names::Broken;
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
  windows_names::CharacterParts parts(wide);
  std::u16string_view part;
  while (parts.next(&part)) {
    if (!parts.at_last() && windows_names::is_device_name(part)) return "a device name on Windows";
  }
  return {};
}

}  // namespace pack
