// SPDX-License-Identifier: MIT
#include "pack/pack_plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pack/item_name.h"
#include "pack/pack_format.h"
#include "pack/pack_search.h"
#include "pack/unportable.h"
#include "pack/windows_names.h"

namespace pack {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view kind_words(Tree::Kind kind) {
  switch (kind) {
    case Tree::Kind::kLink:
      return "a symbolic link";
    case Tree::Kind::kDevice:
      return "a device";
    case Tree::Kind::kFifo:
      return "a FIFO";
    case Tree::Kind::kSocket:
      return "a socket";
    case Tree::Kind::kFile:
    case Tree::Kind::kFolder:
    case Tree::Kind::kOther:
      break;
  }
  return "neither a file nor a folder";
}

bool fail(Problem* problem, std::string name, std::string reason) {
  *problem = Problem{std::move(name), std::move(reason)};
  return false;
}

std::string joined(const std::string& folder, const std::string& leaf) {
  return folder.empty() ? leaf : folder + "/" + leaf;
}

bool by_leaf(const Tree::Entry& a, const Tree::Entry& b) { return a.leaf < b.leaf; }

// The unportable names found, each at its place in stored order.
using Found = std::vector<std::pair<std::size_t, Problem>>;

// A problem whose reason holds another item's name, `before` and `after` it.
bool fail_beside(Problem* problem, std::string name, const std::string& before,
                 const std::string& other, const std::string& after) {
  *problem = Problem{std::move(name), before + other + after, before.size(), other.size()};
  return false;
}

// What a pack cannot hold of one item, or the unpacker would refuse of it.
bool unpackable(const PlannedItem& item, const Rules& rules, Problem* problem) {
  const std::string& name = item.name;
  if (item.size >= kItemSizeLimit) {
    return fail(problem, name, "a file of 4 GiB or more, larger than a pack item can be");
  }
  if (name.size() > kMaxNameLength) {
    return fail(problem, name, "a name longer than 65535 bytes, more than the unpacker reads");
  }
  if (name.find('\0') != std::string::npos) {
    return fail(problem, name, "a name holding a zero byte");
  }
  if (rules.backslash_is_a_character && name.find('\\') != std::string::npos) {
    return fail(problem, name, "a name holding '\\', which the unpackers take for a separator");
  }
  const Refusal refused = judge_name(name);
  if (refused != Refusal::kNone) {
    return fail(problem, name,
                "a name the unpacker refuses (" + std::string(refusal_word(refused)) + ")");
  }
  return true;
}

// What the Windows unpacker would refuse of one name, or read otherwise.
bool portable_alone(const std::string& name, const Rules& rules, Problem* problem) {
  // By its characters, as the Windows unpacker judges it: there a trail byte
  // of code page 932 that is 0x7C is no '|'.
  std::u16string wide;
  if (rules.characters == nullptr) {
    wide = windows_names::utf16_or_bytes(name);
  } else if (!rules.characters(name, &wide)) {
    return fail(problem, name,
                "unportable: bytes that are no characters in this system's ANSI code page");
  }
  const std::string_view why = unportable(std::u16string_view(wide));
  if (!why.empty()) return fail(problem, name, "unportable: " + std::string(why));
  if (rules.high_bytes_unportable && std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
      })) {
    return fail(problem, name,
                "unportable: bytes of 0x80 and above, which Windows reads in its own code page");
  }
  return true;
}

// No two names meet once folded (`folded`, in the order of `items`): on
// Windows one would be written over the other. Each pair is told at the
// later name in stored order.
void apart_beyond_case(const std::vector<PlannedItem>& items,
                       const std::vector<std::string>& folded, Found* found) {
  std::vector<std::pair<std::string_view, std::size_t>> by_fold;
  by_fold.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) by_fold.emplace_back(folded[i], i);
  std::sort(by_fold.begin(), by_fold.end());
  for (std::size_t i = 1; i < by_fold.size(); ++i) {
    if (by_fold[i].first != by_fold[i - 1].first) continue;
    const std::size_t a = std::min(by_fold[i].second, by_fold[i - 1].second);
    const std::size_t b = std::max(by_fold[i].second, by_fold[i - 1].second);
    const std::string before = "unportable: differs only in case from ";
    found->emplace_back(
        b, Problem{items[b].name,
                   before + items[a].name + ", and Windows would write one over the other",
                   before.size(), items[a].name.size()});
  }
}

// No item reached through a short (8.3) name is, by its long name, another
// item: one file would be two items, and the unpacker would refuse the short
// name over the file it had just written. Hard links are files of their own
// names, and stay two items.
bool each_file_once(const std::vector<PlannedItem>& items, const Rules& rules, Problem* problem) {
  if (std::none_of(items.begin(), items.end(),
                   [](const PlannedItem& item) { return !item.long_name.empty(); })) {
    return true;
  }
  const auto fold = rules.fold != nullptr ? rules.fold : windows_names::ascii_folded;
  std::unordered_map<std::string, std::size_t> by_fold;
  for (std::size_t i = 0; i < items.size(); ++i) by_fold.emplace(fold(items[i].name), i);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].long_name.empty()) continue;
    const auto found = by_fold.find(fold(items[i].long_name));
    if (found == by_fold.end() || found->second == i) continue;
    return fail_beside(problem, items[i].name, "named twice: a short (8.3) name of ",
                       items[found->second].name, "");
  }
  return true;
}

// No folder on the way of a name is, once folded, a file of the pack: on
// Windows the file and the folder would land on each other. Told at each
// such name.
void no_file_on_a_way(const std::vector<PlannedItem>& items, const std::vector<std::string>& folded,
                      Found* found) {
  const std::unordered_set<std::string_view> files(folded.begin(), folded.end());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string_view f = folded[i];
    for (std::size_t slash = f.find('/'); slash != std::string::npos;
         slash = f.find('/', slash + 1)) {
      if (files.count(f.substr(0, slash)) != 0) {
        found->emplace_back(i, Problem{items[i].name,
                                       "unportable: a folder on its way is, to "
                                       "Windows, a file of the pack"});
        break;
      }
    }
  }
}

}  // namespace

bool normalise_path(std::string_view given, bool backslash, std::string* stored, Problem* problem,
                    bool (*lead_byte)(unsigned char)) {
  const std::string name(given);
  if (given.find('\0') != std::string_view::npos) {
    return fail(problem, name, "a name holding a zero byte");
  }
  const Separators separators = backslash ? Separators::kBoth : Separators::kSlashOnly;
  if (given.empty()) return fail(problem, name, "an empty path");
  if (ByteParts::separates(given[0], separators) ||
      (backslash && given.size() >= 2 && is_letter(given[0]) && given[1] == ':')) {
    return fail(problem, name, "an absolute path; give it relative to the folder of -C");
  }
  stored->clear();
  // The parts between separators, by characters: a lead byte takes its
  // trail byte, which may be '\\', with it.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= given.size(); ++i) {
    if (i < given.size() && !ByteParts::separates(given[i], separators)) {
      if (lead_byte != nullptr && i + 1 < given.size() &&
          lead_byte(static_cast<unsigned char>(given[i]))) {
        ++i;
      }
      continue;
    }
    const std::string_view part = given.substr(start, i - start);
    start = i + 1;
    if (part == "..") return fail(problem, name, "a path holding '..'");
    if (!part.empty() && part != ".") {
      if (!stored->empty()) *stored += '/';
      stored->append(part);
    }
  }
  return true;
}

namespace {

bool same_id(const FileId& a, const FileId& b) {
  return a.known && b.known && a.volume == b.volume && a.file == b.file;
}

// The patterns of a walk, sorted once into those that match one part and
// those that match from a name's start.
class Excluded {
 public:
  explicit Excluded(const Walk& walk) : length_(walk.length) {
    for (const std::string& pattern : walk.exclude) {
      (separated(pattern, walk) ? from_start_ : parts_).push_back(pattern);
    }
  }

  // Whether the whole stored `name` is left out: a PATH, any part of it.
  bool name(const std::string& stored) const {
    if (parts_.empty() && from_start_.empty()) return false;
    for (std::size_t start = 0; start <= stored.size();) {
      const std::size_t slash = std::min(stored.find('/', start), stored.size());
      if (slash > start && part(std::string_view(stored).substr(start, slash - start))) {
        return true;
      }
      start = slash + 1;
    }
    return by_start(stored);
  }

  // Whether the entry `leaf` of a folder walked, named `stored`, is left
  // out: the folders on its way were not.
  bool entry(std::string_view leaf, const std::string& stored) const {
    return part(leaf) || by_start(stored);
  }

 private:
  bool part(std::string_view part) const {
    for (const std::string& pattern : parts_) {
      if (part_matches(pattern, part, length_)) return true;
    }
    return false;
  }
  bool by_start(const std::string& stored) const {
    for (const std::string& pattern : from_start_) {
      if (selects(pattern, stored, length_)) return true;
    }
    return false;
  }

  // Whether a separator stands among the pattern's characters: a trail
  // byte of 0x5C is none.
  static bool separated(std::string_view pattern, const Walk& walk) {
    for (std::size_t i = 0; i < pattern.size(); i += walk.length(pattern.substr(i))) {
      if (pattern[i] == '/' || (walk.backslash && pattern[i] == '\\')) return true;
    }
    return false;
  }

  CharacterLength length_;
  std::vector<std::string> parts_, from_start_;
};

// A folder listed: the length of its name, which starts the names of all
// below it, its identity as listed, and the folder that holds it (kTop for a
// PATH).
struct Visited {
  std::size_t name_length;
  FileId id;
  std::size_t holder;
};
constexpr std::size_t kTop = static_cast<std::size_t>(-1);

// A folder waiting to be walked, with the identity it was seen with.
struct Pending {
  std::string name;
  FileId id;
  std::size_t holder;
};

std::string refused_kind(Tree::Kind kind, const Walk& walk) {
  if (kind == Tree::Kind::kLink && !walk.follow_links) {
    return "a symbolic link; a pack stores only files (-L packs what it leads to)";
  }
  return std::string(kind_words(kind)) + "; a pack stores only files";
}

}  // namespace

bool gather(Tree& tree, const std::vector<std::string>& paths, Gathered* gathered, Problem* problem,
            const Walk& walk) {
  const Excluded excluded(walk);
  std::string error;
  for (const std::string& path : paths) {
    if (excluded.name(path)) continue;
    Tree::Entry top;
    if (!tree.look(path, &top, &error)) return fail(problem, path, "cannot be read: " + error);
    if (top.is_out) return fail(problem, path, "the pack being written cannot be packed");
    if (top.kind == Tree::Kind::kFile) {
      gathered->items.push_back(PlannedItem{path, top.size, top.id});
      gathered->items.back().long_name = top.long_name;
      continue;
    }
    if (top.kind != Tree::Kind::kFolder) return fail(problem, path, refused_kind(top.kind, walk));
    const std::size_t first_item = gathered->items.size();
    // Depth first, each folder's entries in byte order; `way` holds every
    // folder listed, each with the one that holds it, so that a folder's
    // way down is found from it.
    std::vector<Visited> way;
    std::vector<Pending> folders{Pending{path, top.id, kTop}};
    std::vector<Tree::Entry> entries;
    while (!folders.empty()) {
      Pending pending = std::move(folders.back());
      folders.pop_back();
      const std::string& folder = pending.name;
      entries.clear();
      FileId listed;
      if (!tree.list(folder, &entries, &listed, &error)) {
        if (entries.empty()) return fail(problem, folder, "cannot be read: " + error);
        // The entry's leaf, printed as names are.
        return fail_beside(problem, folder, "cannot be read: ", entries.back().leaf, ": " + error);
      }
      // Opened by its name, through any link on its way: it must be the
      // folder looked at.
      if (pending.id.known && listed.known && !same_id(pending.id, listed)) {
        return fail(problem, folder, "replaced by another folder since it was walked");
      }
      for (std::size_t up = pending.holder; up != kTop; up = way[up].holder) {
        if (same_id(way[up].id, listed)) {
          // The folder of the PATHs, "", named as ".".
          const std::string holder =
              way[up].name_length == 0 ? "." : folder.substr(0, way[up].name_length);
          return fail_beside(problem, folder, "a loop: it leads back to ", holder,
                             ", which holds it");
        }
      }
      way.push_back(Visited{folder.size(), listed, pending.holder});
      const std::size_t here = way.size() - 1;
      if (entries.empty()) {
        gathered->warnings.push_back(
            Problem{folder, "an empty folder, which a pack cannot hold: skipped"});
        continue;
      }
      std::sort(entries.begin(), entries.end(), by_leaf);
      const std::size_t first_folder = folders.size();
      for (Tree::Entry& e : entries) {
        std::string name = joined(folder, e.leaf);
        if (excluded.entry(e.leaf, name)) continue;
        if (!e.name_held) {
          return fail(problem, name, "a name that this system's ANSI code page cannot hold");
        }
        if (e.kind == Tree::Kind::kLink && walk.follow_links && !e.is_out) {
          // What it leads to, under its own name.
          Tree::Entry to;
          if (!tree.look(name, &to, &error)) return fail(problem, name, "cannot be read: " + error);
          if (to.kind != Tree::Kind::kFile && to.kind != Tree::Kind::kFolder && !to.is_out) {
            return fail(problem, name, "a symbolic link to " + refused_kind(to.kind, walk));
          }
          to.leaf = std::move(e.leaf);
          to.name_held = e.name_held;
          to.id.through_link = to.kind == Tree::Kind::kFile;
          e = std::move(to);
        }
        if (e.is_out) {
          gathered->warnings.push_back(Problem{name, "the pack being written: skipped"});
        } else if (e.kind == Tree::Kind::kFile) {
          gathered->items.push_back(PlannedItem{std::move(name), e.size, e.id});
        } else if (e.kind == Tree::Kind::kFolder) {
          folders.push_back(Pending{std::move(name), e.id, here});
        } else {
          return fail(problem, name, refused_kind(e.kind, walk));
        }
      }
      // The first folder in byte order is walked next.
      std::reverse(folders.begin() + static_cast<std::ptrdiff_t>(first_folder), folders.end());
    }
    if (!top.long_name.empty()) {
      // The folder's items by its long name too.
      for (std::size_t i = first_item; i < gathered->items.size(); ++i) {
        PlannedItem& item = gathered->items[i];
        item.long_name = top.long_name + item.name.substr(path.size());
      }
    }
    if (gathered->items.size() > kMostItems) {
      return fail(problem, path, "more than 4294967295 items, more than a pack counts");
    }
  }
  return true;
}

bool plan(std::vector<PlannedItem>* items, const Rules& rules, Problem* problem,
          Unportable* unportable) {
  std::sort(items->begin(), items->end(),
            [](const PlannedItem& a, const PlannedItem& b) { return a.name < b.name; });
  if (items->size() > kMostItems) {
    return fail(problem, items->back().name, "more than 4294967295 items, more than a pack counts");
  }
  // Every unportable name is found, to be counted; a name the pack cannot
  // hold is refused at once, since --allow-unportable would not let it by.
  Found found;
  for (std::size_t i = 0; i < items->size(); ++i) {
    const PlannedItem& item = (*items)[i];
    if (i > 0 && (*items)[i - 1].name == item.name) return fail(problem, item.name, "named twice");
    if (!unpackable(item, rules, problem)) return false;
    Problem alone;
    if (!rules.allow_unportable && !portable_alone(item.name, rules, &alone)) {
      found.emplace_back(i, std::move(alone));
    }
  }
  if (!each_file_once(*items, rules, problem)) return false;
  if (rules.allow_unportable) return true;
  // Each name as Windows compares it, folded once.
  const auto fold = rules.fold != nullptr ? rules.fold : windows_names::ascii_folded;
  std::vector<std::string> folded;
  folded.reserve(items->size());
  for (const PlannedItem& item : *items) folded.push_back(fold(item.name));
  apart_beyond_case(*items, folded, &found);
  no_file_on_a_way(*items, folded, &found);
  if (found.empty()) return true;
  // A name found twice counts once, with the reason found first.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              found.end());
  *problem = found.front().second;
  if (unportable != nullptr) {
    unportable->count = found.size();
    unportable->first.clear();
    for (std::size_t i = 0; i < found.size() && i < kFirstUnportable; ++i) {
      unportable->first.push_back(found[i].second.name);
    }
  }
  return false;
}

std::uint64_t pack_size(const std::vector<PlannedItem>& items) {
  std::uint64_t size = kHeaderSize;
  for (const PlannedItem& item : items) size += kHeaderSize + item.name.size() + item.size;
  return size;
}

void append_pack_header(std::size_t count, std::string* out) {
  unsigned char bytes[kHeaderSize];
  encode_pack_header(static_cast<std::uint32_t>(count), bytes);
  out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void append_item_head(const PlannedItem& item, std::string* out) {
  unsigned char bytes[kHeaderSize];
  encode_item_header(static_cast<std::uint32_t>(item.name.size()),
                     static_cast<std::uint32_t>(item.size), bytes);
  out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  out->append(item.name);
}

bool stub_fits(std::string_view stub, std::string_view pack_head, std::string* reason) {
  if (stub.empty()) return true;
  // The unpacker takes the first position that passes is_pack_header,
  // anywhere in the file, and that depends only on the stub and the pack's
  // header: the pack's own header is there to be found, whatever its count,
  // so something is.
  std::string searched(stub);
  searched.append(pack_head);
  const auto* begin = reinterpret_cast<const unsigned char*>(searched.data());
  const unsigned char* found = find_pack_header(begin, begin + searched.size());
  const auto at = static_cast<std::size_t>((found != nullptr ? found : begin) - begin);
  if (found != nullptr && at == stub.size()) return true;
  const std::string where = at == 0 ? "at its start" : "at offset " + std::to_string(at);
  if (at + kHeaderSize <= stub.size()) {
    *reason = "it holds a pack header " + where + ", which the unpacker would find first";
  } else {
    *reason =
        "its last bytes begin a pack header " + where + ", which the unpacker would find first";
  }
  return false;
}

}  // namespace pack
