// SPDX-License-Identifier: MIT
// What stands at an item's name on Windows, and whether it may be replaced:
// the one verdict of the working folder and of a chosen folder, whichever
// way each looks at the name.
#pragma once

#include <windows.h>

#include "pack/item_name.h"

namespace pack::platform::windows {

enum class Found { kNothing, kReplaceable, kRefused, kShortName, kNoFolder };

// The verdict on a file found at a name: one that answers to the name only
// as its 8.3 short name (`full_name` false) is not the item's, for on NTFS an
// item "QUARTE~1.DOC" would otherwise replace "Quarterly Report.docx", a file
// the pack never names; a folder, a read-only file (Windows does not replace
// one; wine would, so it is checked here) and the open pack itself are not
// replaced. `is_pack` is asked last, as it costs a lookup.
template <typename IsPack>
Found found_at(DWORD attributes, bool full_name, IsPack is_pack) {
  if (!full_name) return Found::kShortName;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 || is_pack()) {
    return Found::kRefused;
  }
  return Found::kReplaceable;
}

// Why a name is refused for what was found there.
inline Refusal refusal_of(Found found) {
  switch (found) {
    case Found::kShortName:
      return Refusal::kInvalidName;
    case Found::kNoFolder:
      return Refusal::kNoFolder;
    case Found::kNothing:
    case Found::kReplaceable:
      return Refusal::kNone;
    case Found::kRefused:
      break;
  }
  return Refusal::kNotReplaceable;
}

}  // namespace pack::platform::windows
