// SPDX-License-Identifier: MIT
// A chosen folder, and the folders that items need made inside it.
#include <memory>
#include <string>

#include "platform/platform.h"

namespace pack::platform {

// Not made yet: every chosen folder is refused.
std::unique_ptr<OutputFolder> chosen_folder(const PathChar*, Existing, FolderTrouble* trouble,
                                            std::string* reason, ChosenFolderSeams) {
  *trouble = FolderTrouble::kCannotEnter;
  *reason = "not built yet";
  return nullptr;
}

}  // namespace pack::platform
