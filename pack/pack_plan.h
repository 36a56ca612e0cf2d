// SPDX-License-Identifier: MIT
// The packer's core, with no I/O of its own: the paths it is given made into
// stored names, the tree walked through a seam, the items put in stored
// order and judged, and the bytes of the headers laid out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/name_match.h"

namespace pack {

// Files of this size or more cannot be items: sizes are 32-bit.
constexpr std::uint64_t kItemSizeLimit = std::uint64_t{1} << 32;
// The most items a pack can count.
constexpr std::uint64_t kMostItems = 0xffffffffu;

// Why a pack cannot be made as asked: the name concerned (stored bytes) and
// the reason in words, ready for one line.
struct Problem {
  std::string name;
  std::string reason;
  // Where `reason` holds another item's name (stored bytes), which a line
  // prints as it prints names: its place and size there; 0 bytes for none.
  std::size_t other_at = 0;
  std::size_t other_size = 0;
};

// A path as given made into its stored form: "./x" is "x", "d/" and "d//a"
// are "d" and "d/a", and "." is "" (the folder's entries with no prefix).
// `backslash` says whether '\' separates too, as on Windows; where
// `lead_byte` is given, a byte it says leads a character of two bytes takes
// the next with it, so that a trail byte is never taken for a separator.
// False, with the reason, for an absolute path, one holding "..", or one
// holding a zero byte.
bool normalise_path(std::string_view given, bool backslash, std::string* stored, Problem* problem,
                    bool (*lead_byte)(unsigned char) = nullptr);

// What identifies a file whatever its name, as the walk saw it: on POSIX its
// device and inode, on Windows its volume and file index. Unknown in a tree
// that has none, such as one held in memory.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool known = false;
  // Reached through a link at its own name, as a PATH may name it: opened
  // through the link, where the identity still tells the file walked.
  bool through_link = false;
};

// What the walk sees of the file system. The platform's tree, a memory one
// in tests and in the fuzz target.
class Tree {
 public:
  enum class Kind { kFile, kFolder, kLink, kDevice, kFifo, kSocket, kOther };
  struct Entry {
    std::string leaf;  // the last part of the name, in stored bytes
    Kind kind = Kind::kOther;
    std::uint64_t size = 0;  // for a file
    bool is_out = false;     // the pack being written, by file identity
    bool name_held = true;   // false: the stored bytes cannot spell the name
    FileId id;               // for a file or a folder
    // From look(): where the path reached it through a short (8.3) name on
    // its way, the path with the long names, in stored bytes; else empty.
    std::string long_name;
  };
  virtual ~Tree() = default;
  // What stands at `path` ("" for the folder itself), links followed. False
  // with the system's reason in `*error` where it cannot be looked at.
  virtual bool look(const std::string& path, Entry* entry, std::string* error) = 0;
  // The entries of the folder at `path`, links not followed, in any order,
  // and in `*folder` the identity of the folder that was opened to list
  // them, so that one swapped in since it was looked at shows. Where one
  // entry cannot be looked at, false with it last in `*entries` (its leaf is
  // all it need hold) and the system's reason in `*error`.
  virtual bool list(const std::string& path, std::vector<Entry>* entries, FileId* folder,
                    std::string* error) = 0;
};

// A file to pack: its stored name, and its size and identity when walked.
struct PlannedItem {
  PlannedItem() = default;
  PlannedItem(std::string stored, std::uint64_t walked_size, FileId walked = {})
      : name(std::move(stored)), size(walked_size), id(walked) {}
  std::string name;
  std::uint64_t size = 0;
  FileId id;
  // Where a PATH reached it through a short (8.3) name: its name with the
  // long names, by which another item may be the same file.
  std::string long_name;
};

struct Gathered {
  std::vector<PlannedItem> items;
  std::vector<Problem> warnings;  // empty folders and the pack itself, skipped
};

// How the walk goes: through links or not, and what it leaves out.
struct Walk {
  // A link in a folder is packed as what it leads to, under its own name,
  // as tar's -h has it; else it is refused.
  bool follow_links = false;
  // Names left out, and not walked: a pattern without a separator by any
  // one part of a name, one with a separator by the name from its start or a
  // folder on its way (name_match.h).
  std::vector<std::string> exclude;
  // Whether '\' separates in a pattern too, as on Windows.
  bool backslash = false;
  CharacterLength length = utf8_character;
};

// Walks every stored path in `tree`: a file is an item, a folder's files are
// items named by their path. Folders are walked in byte order of their
// entries, so that warnings and the first problem do not depend on the order
// in which the file system lists them. A folder met again on its own way
// down, by its identity, is a loop and refused. False with the first
// problem.
bool gather(Tree& tree, const std::vector<std::string>& paths, Gathered* gathered, Problem* problem,
            const Walk& walk = Walk{});

struct Rules {
  bool allow_unportable = false;
  // Names with bytes of 0x80 and above are unportable: they are read on
  // Windows in its own code page, whatever they were here.
  bool high_bytes_unportable = false;
  // '\' is a character of names here, and a separator to the unpackers.
  bool backslash_is_a_character = false;
  // A name as Windows compares it, blind to case; null: the ASCII letters
  // folded, which is all a POSIX build can know.
  std::string (*fold)(std::string_view name) = nullptr;
  // A name's characters as Windows reads its bytes here, in UTF-16: on
  // Windows from the ANSI code page, false where they are no characters
  // there. Null: windows_names::utf16_or_bytes, where the code page that will
  // read them is not known.
  bool (*characters)(std::string_view name, std::u16string* wide) = nullptr;
  // Whether a byte leads a character of two bytes in the code page that
  // names are stored in here; null: none does.
  bool (*lead_byte)(unsigned char byte) = nullptr;
  // The length of a character of a name stored here, for patterns.
  CharacterLength character = utf8_character;
};

// How many names are unportable, and the first few of them, in stored order.
constexpr std::size_t kFirstUnportable = 3;
struct Unportable {
  std::size_t count = 0;
  std::vector<std::string> first;  // at most kFirstUnportable
};

// Puts the items in stored order, the byte order of their names, and judges
// them: size, name length, zero bytes, names twice (a file named by its short
// name beside its long one too), and unless allowed the names that Windows
// refuses or writes over each other. False with the first problem, in stored
// order; a name that no pack can hold comes before the unportable ones, which
// are all found: `*problem` is the first, and `*unportable`, where given,
// counts them.
bool plan(std::vector<PlannedItem>* items, const Rules& rules, Problem* problem,
          Unportable* unportable = nullptr);

// The bytes of the whole pack of these items.
std::uint64_t pack_size(const std::vector<PlannedItem>& items);

// Appends the pack header for `count` items.
void append_pack_header(std::size_t count, std::string* out);
// Appends an item's header and name, which its data follows.
void append_item_head(const PlannedItem& item, std::string* out);

// Whether the unpacker, searching the stub followed by the pack, finds the
// pack's header first, exactly at the stub's end: for `stub` and the pack's
// first kHeaderSize bytes, a pack of no items too. False with the reason,
// which names the earlier place that the search would take instead.
bool stub_fits(std::string_view stub, std::string_view pack_head, std::string* reason);

}  // namespace pack
