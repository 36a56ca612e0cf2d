// SPDX-License-Identifier: MIT
// Random packs from a seed, sound or damaged, with names chosen to meet every
// judging: folders on the way that stand or not, repeats and names that differ
// only in case, names that a platform refuses, '..' and absolute names, control
// characters and bytes that are no UTF-8. The same seed makes the same choices
// on every platform; the absolute names and drive letters are the process's
// own folder's (e2e::absolute_name()), so that a broken rule writes where the
// check after each test sees it.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/pack_writer.h"

namespace random_pack {

class Source {
 public:
  explicit Source(std::uint32_t seed) : engine_(seed) {}
  // 0 to n - 1, from the engine's own numbers, which the standard fixes.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }
  bool one_in(std::uint32_t n) { return below(n) == 0; }
  std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(below(256));
    return s;
  }

 private:
  std::mt19937 engine_;
};

// Names that items take, each meeting some rule.
inline const std::vector<std::string> kNames = {
    "a", "b.txt", "d", "d/x", "d/y/z", "d\\w", "e/f", "e/g/h", "dup", "DUP", "./c", "d//v", "..",
    "../up", "d/../up", e2e::absolute_name("abs"), e2e::absolute_name("abs", '\\'),
    e2e::on_our_drive("C:drive"), "a/", ".", "CON", "nul.txt", "d/aux", "ctl\x01x", "\xff\xfe",
    "trail.", "trail ", e2e::on_our_drive("x:y"), "q?", "star*", "long~1.txt",
    std::string("zero\0tail", 9), std::string("\0lead", 5),
    // In code page 932 one letter whose trail byte is '\\'; elsewhere a folder
    // and nothing.
    "\x95\x5c", "\x95\x5c/f",
    "\x95\x5c"
    "f"};

// Folders that may stand in the working folder before a pack is unpacked,
// each after its parent: "D" is another folder than "d" on POSIX, the same
// one on Windows.
inline const std::vector<std::string> kFolders = {"d", "D",   "d/y", "D/Y", "e",
                                                  "E", "e/g", "sub", "Sub"};

// The sound names, mostly: a few leaves, some differing only in case (and so
// one name on Windows), behind folders that may stand or not, spelled with
// either separator; "d" and "e" also as files where a folder may stand or be
// needed later; and a letter of code page 932 whose trail byte is '\\', which
// elsewhere is a folder that is not there.
inline const std::vector<std::string> kLeaves = {"a",   "A", "b.txt", "B.TXT", "dup",    "Dup",
                                                 "DUP", "x", "d",     "e",     "\x95\\f"};
inline const std::vector<std::string> kWays = {"",    "",     "",     "",   "d/",  "D/",
                                               "d\\", "d/y/", "D/Y/", "e/", "E\\", "e/g/",
                                               "f/",  "sub/", "Sub/", "./", "d//"};

// An earlier item's name again: as it was, with one letter's case changed,
// with the other separator, or behind "./".
inline std::string respelled(std::string name, Source& r) {
  switch (r.below(4)) {
    case 0:
      break;
    case 1: {
      std::vector<std::size_t> letters;
      for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters.push_back(i);
      }
      if (!letters.empty()) {
        char& c = name[letters[r.below(static_cast<std::uint32_t>(letters.size()))]];
        c = static_cast<char>(c ^ 0x20);
      }
      break;
    }
    case 2:
      for (char& c : name) {
        if (c == '/') {
          c = '\\';
        } else if (c == '\\') {
          c = '/';
        }
      }
      break;
    default:
      name = "./" + name;
      break;
  }
  return name;
}

// A pack, and the folders that stand before it is unpacked.
struct Case {
  std::string pack;
  std::vector<std::string> folders;  // '/' between parts, parents first
};

// A pack of a few items, now and then damaged: a stub before it, an item
// count that is off, an item header or name broken, data cut short or claimed
// longer, the file cut anywhere. Half the packs take their names from kNames,
// the others mostly sound ones, so that several items are written before a
// refusal or damage stops the run; in both, names come again, respelled, so
// that later items replace earlier ones. Each item's data starts with its
// number, and only one in a pack is empty: a file shows which item wrote it.
inline Case make(std::uint32_t seed) {
  Source r(seed);
  Case c;
  for (const std::string& folder : kFolders) {
    const std::size_t parent = folder.rfind('/');
    bool parent_there = parent == std::string::npos;
    for (const std::string& made : c.folders) {
      if (made == folder.substr(0, parent)) parent_there = true;
    }
    if (parent_there && !r.one_in(5)) c.folders.push_back(folder);
  }
  const bool hostile = r.one_in(2);
  std::string& file = c.pack;
  if (r.one_in(4)) {
    // Other content before the pack, without the magic in it.
    std::string stub = r.bytes(1 + r.below(40));
    for (char& ch : stub) {
      if (ch == 'S') ch = 's';
    }
    file += stub;
  }
  const std::uint32_t count = hostile ? r.below(7) : 2 + r.below(11);
  std::uint32_t stored_count = count;
  if (r.one_in(8)) stored_count = count + 1 + r.below(2);
  if (count > 0 && r.one_in(10)) stored_count = count - 1;
  file += pack_writer::pack_header(stored_count);
  std::vector<std::string> names;
  bool empty_taken = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name;
    if (!names.empty() && r.below(hostile ? 4 : 2) == 0) {
      name = respelled(names[r.below(static_cast<std::uint32_t>(names.size()))], r);
    } else if (hostile || r.one_in(8)) {
      name = kNames[r.below(static_cast<std::uint32_t>(kNames.size()))];
      if (r.one_in(6)) {
        name = name + "/" + kNames[r.below(static_cast<std::uint32_t>(kNames.size()))];
      }
    } else {
      name = kWays[r.below(static_cast<std::uint32_t>(kWays.size()))] +
             kLeaves[r.below(static_cast<std::uint32_t>(kLeaves.size()))];
    }
    names.push_back(name);
    std::string data;
    if (r.below(3) != 0 || empty_taken) {
      data = std::to_string(i + 1) + ":" + r.bytes(r.below(40));
    }
    empty_taken = empty_taken || data.empty();
    auto name_length = static_cast<std::uint32_t>(name.size());
    auto data_size = static_cast<std::uint32_t>(data.size());
    std::string magic = "SFPv";
    switch (r.below(hostile ? 24 : 64)) {
      case 0:
        magic = "SFPV";
        break;
      case 1:
        name_length = 0;
        break;
      case 2:
        data_size += 1 + r.below(3u << 20);  // longer than the file holds
        break;
      case 3:
        name_length += 1 + r.below(100);
        break;
      default:
        break;
    }
    file += pack_writer::item_header(name_length, data_size, r.below(3), magic);
    file += name;
    file += data;
  }
  if (r.one_in(8) && !file.empty()) file.resize(r.below(static_cast<std::uint32_t>(file.size())));
  return c;
}

}  // namespace random_pack
