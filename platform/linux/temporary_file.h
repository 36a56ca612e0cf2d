// SPDX-License-Identifier: MIT
// An item's file before it has its name: an unnamed file, or a named
// temporary one where the file system has none. Whatever is left of it when
// it goes is removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "pack/input_stream.h"
#include "pack/output_folder.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/interrupts.h"
#include "platform/linux/item_copy.h"
#include "platform/linux/steps.h"

namespace pack::platform {

// How a descriptor is linked in under a name: decided once per run, on the
// first unnamed file, by a link to "." that can only fail. EEXIST means the
// kernel took the descriptor. Without a privilege, AT_EMPTY_PATH needs a
// recent kernel; /proc serves elsewhere.
enum class LinkWay { kUnknown, kEmptyPath, kProc, kNone };

class TemporaryFile {
 public:
  // `folder` stays open for the file's lifetime; AT_FDCWD for the working
  // folder.
  TemporaryFile(int folder, const Steps& steps) : folder_(folder), steps_(steps) {}
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int folder() const { return folder_; }

  // Opens the file, unnamed where `*way` allows (the way it is linked in is
  // probed on the first), else named; with `mode` as its permission bits
  // before any data, under `umask`. With `mode_later`, a named file keeps
  // the owner's mode alone until the caller knows its mode (set_mode()).
  bool open(LinkWay* way, mode_t mode, mode_t umask, bool mode_later = false);

  // Appends `data` to what the file holds.
  Written write(const ItemData& data, CopyWays& ways) {
    const Written written = write_item(file_.get(), size_, data, steps_, ways);
    if (written == Written::kOk) size_ += data.size;
    return written;
  }

  // Whether the file has a temporary name already (no unnamed files here).
  bool named() const { return armed_; }

  // The final mode, where it was not known when the file was opened.
  bool set_mode(mode_t mode);

  enum class Link { kLinked, kTaken, kFailed };
  // The unnamed file linked in under `leaf`, which never replaces: taken
  // where something stands there.
  Link link_free(const std::string& leaf, LinkWay way) {
    return link(way, leaf.c_str(), Step::kLink);
  }
  // Closes a file that link_free() has put in place.
  bool close_linked() { return close_file(); }

  // Puts the file in place under `leaf` only where nothing stands there: the
  // unnamed file by a link, a named one by a rename that never replaces
  // (refused where the file system has none), and closes it. Taken where
  // something stands there, and then nothing of the file is left.
  Link take_free(const std::string& leaf, LinkWay way);

  // Puts the file in place under `leaf`, which `taken` says may hold a file:
  // a free name takes the unnamed file by one link, which never replaces;
  // otherwise the file is renamed over the name from a temporary one, with
  // the ending signals held from the link to the rename, and closed after.
  bool commit(const std::string& leaf, bool taken, LinkWay way);

 private:
  // The unnamed file's name under /proc, where AT_EMPTY_PATH is refused;
  // formatted in place, with no allocation on the way to each link.
  struct ProcPath {
    char text[32];
  };
  ProcPath self_path() const;
  bool open_unnamed();
  LinkWay probe_link();
  // Created with no more access than the owner's: the final mode follows at
  // once, before any data.
  bool open_named();
  bool probe(int flags, const char* from);
  Link link(LinkWay way, const char* leaf, Step step);
  // Called with the signals held.
  bool link_temporary(LinkWay way);
  bool replace(const std::string& leaf, LinkWay way);
  bool close_file();
  // Called with the signals held.
  void arm();
  void disarm(bool remove);

  int folder_;
  Descriptor file_;
  std::uint64_t size_ = 0;              // the bytes written, and so the file's offset
  char leaf_[kTemporaryLeafSize] = {};  // the temporary name, once there is one
  bool armed_ = false;
  const Steps& steps_;
};

}  // namespace pack::platform
