// SPDX-License-Identifier: MIT
// The lister's judging of each item as the unpacker would meet it: the
// folder as it stands, seen through what the earlier items of the pack would
// have made there. It asks the folder through a view and does no I/O itself,
// so that it is tested from memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack/item_name.h"

namespace pack {

// One part of an item name between separators: `key` as the file system
// tells names apart (case folded on Windows), `real` as the file would be
// named. Empty parts and "." are left out.
struct NamePart {
  std::string key;
  std::string real;
  bool folder_ok = true;  // a folder can be made under it (on Windows, no device)
  bool fits = true;       // short enough to name anything, wherever it stands
};

// What stands at a name, looked at without changing anything.
enum class AtName { kNothing, kFolder, kOther };

// What the file system knows a folder by, whatever name leads to it: its
// device and inode on POSIX, its volume serial and file index on Windows.
struct FolderId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
};

// A link met on a name's way: the folder that holds it, and its key there.
struct LinkEntry {
  FolderId folder;
  std::string key;
};

// What a name leads to, and the folder's identity where it is one.
struct Standing {
  AtName what = AtName::kNothing;
  FolderId id;
  // The links followed on the way, in the order met: an earlier item's file
  // at any of them breaks the way there.
  std::vector<LinkEntry> links;
};

// What the overlay asks of the folder the items would go to.
class FolderView {
 public:
  virtual ~FolderView() = default;
  // The name's parts; empty where it is no name of this folder's system.
  virtual std::vector<NamePart> parts(const std::string& name) = 0;
  // Whether the folder as it stands would take the name: kNone, or why not.
  virtual Refusal judge(const std::string& name) = 0;
  // What `path` leads to, real parts joined by separator(), each link on the
  // way and at its end followed as the unpacker follows the folders of an
  // item's name; "" is the working folder.
  virtual Standing follow(const std::string& path) = 0;
  virtual char separator() const = 0;
};

// Names to item numbers, in flat tables: the names one after the other in
// one string, and a table of their hashes that leads to them, so that a
// million items take some tens of MiB and a lookup a cache line or two. A
// hash only finds a name; the name itself decides.
class NameTable {
 public:
  // 0 where the name is not there.
  std::uint32_t find(std::string_view name) const;
  // Sets the name's number, a new one or over the one it had; never 0.
  void put(std::string_view name, std::uint32_t value);

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t at = 0;  // where the name starts in names_
    std::uint32_t size = 0;
    std::uint32_t value = 0;  // 0: a free slot
  };
  std::string_view name_at(const Slot& slot) const;
  void grow();

  std::vector<Slot> slots_;
  std::string names_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

// The answer for one item: whether the unpacker would create it here, after
// the items before it.
struct Verdict {
  Refusal why = Refusal::kNone;
  std::uint32_t replaces = 0;  // the earlier item whose file this one replaces
  // Folders to be made first, parents first, as named in the folder, where
  // they are asked for.
  std::vector<std::string> folders;

  // Where the name leads: its key, and the keys of the folders to be made.
  // A key is the identity of the folder that holds the name and the name's
  // last part in it, so that two names that reach one place have one key.
  bool keyed = false;  // the name has a key (it names a file at all)
  std::string key;
  std::vector<std::string> folder_keys;
};

class Overlay {
 public:
  // `folders_made`: the folders that a name needs are taken as made first,
  // where they can be, and listed in its verdict.
  Overlay(FolderView& folder, bool folders_made) : folder_(folder), folders_made_(folders_made) {}

  Verdict judge(const std::string& name);
  // The item numbered `k` is taken as made as judged, with its folders.
  void made(const Verdict& v, std::uint32_t k);

 private:
  FolderView& folder_;
  bool folders_made_;
  // The working folder's identity, as a key's beginning; asked once.
  std::string working_;
  // Keys of the files made, and of the folders made first (--folders).
  NameTable files_;
  NameTable folders_;
};

}  // namespace pack
