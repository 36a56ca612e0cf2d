// SPDX-License-Identifier: MIT
// The write path that the working folder and a chosen folder share: a name
// judged before its data, then the item made in a temporary file that takes
// the name once complete. Each finds the folder that a name leads into in
// its own way.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pack/output_folder.h"
#include "platform/linux/folder_names.h"
#include "platform/linux/item_copy.h"
#include "platform/linux/steps.h"
#include "platform/linux/temporary_file.h"
#include "platform/platform.h"

namespace pack::platform {

struct LinuxTarget;

class LinuxFolder : public OutputFolder {
 public:
  // With `keep`, anything that stands at a name is kept: the name is
  // refused as Refusal::kKept, and a file takes its name only by a call that
  // never replaces.
  LinuxFolder(FaultHook fault, std::size_t most_per_call, bool keep);

  Written create(Target& accepted, const ItemData& data) override;

 protected:
  std::unique_ptr<Target> look_up(const std::string& name, NativeFile pack, Refusal* why) override;
  std::unique_ptr<Target> look_up_item(const std::string& name, NativeFile pack, std::uint64_t size,
                                       Refusal* why) override;

  // The folder that `place` (a name's folder part, and its leaf) goes into;
  // fd -1 where there is none, with the reason in `*why`.
  virtual Folder folder_of(const Place& place, Refusal* why) = 0;

  const Steps& steps() const { return steps_; }

 private:
  Refusal look(LinuxTarget& target);
  mode_t mode_of(const LinuxTarget& target) const;
  bool looked_late(LinuxTarget& target, TemporaryFile& file, mode_t created);
  Written create_kept(LinuxTarget& target, const ItemData& data);

  Steps steps_;
  const bool keep_;
  mode_t umask_;
  LinkWay link_way_ = LinkWay::kUnknown;
  CopyWays ways_;
};

}  // namespace pack::platform
