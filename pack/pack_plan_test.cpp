// SPDX-License-Identifier: MIT
#include "pack/pack_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fuzz/memory_tree.h"
#include "pack/pack_reader.h"
#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using fuzz::MemoryTree;

struct NormaliseCase {
  std::string given;
  bool backslash;
  std::string stored;  // or the reason's start, where refused
  bool ok;
};

TEST(PackPlanTest, NormalisesPaths) {
  const NormaliseCase cases[] = {
      {"x", false, "x", true},
      {"./x", false, "x", true},
      {"d/", false, "d", true},
      {"d//a", false, "d/a", true},
      {"./d/./a/", false, "d/a", true},
      {".", false, "", true},
      {"./", false, "", true},
      {"d\\a", false, "d\\a", true},  // a character of the name on POSIX
      {"d\\a", true, "d/a", true},
      {".\\d\\\\a\\", true, "d/a", true},
      {"/etc/passwd", false, "an absolute path", false},
      {"\\x", true, "an absolute path", false},
      {"C:x", true, "an absolute path", false},
      {"C:x", false, "C:x", true},
      {"..", false, "a path holding '..'", false},
      {"d/../x", false, "a path holding '..'", false},
      {"d\\..\\x", true, "a path holding '..'", false},
      {"..x/y", false, "..x/y", true},
      {std::string("a\0b", 3), false, "a name holding a zero byte", false},
      {"", false, "an empty path", false},
  };
  for (const NormaliseCase& c : cases) {
    std::string stored;
    Problem problem;
    ASSERT_EQ(normalise_path(c.given, c.backslash, &stored, &problem), c.ok) << c.given;
    if (c.ok) {
      EXPECT_EQ(stored, c.stored) << c.given;
    } else {
      EXPECT_EQ(problem.name, c.given);
      EXPECT_EQ(problem.reason.compare(0, c.stored.size(), c.stored), 0) << problem.reason;
    }
  }
}

Problem& problem_sink() {
  static Problem p;
  return p;
}

std::vector<std::string> names_of(const std::vector<PlannedItem>& items) {
  std::vector<std::string> names;
  for (const PlannedItem& i : items) names.push_back(i.name);
  return names;
}

// The tree lists each folder in the reverse of byte order; the items come
// out in byte order of their whole names, as `LC_ALL=C sort` has them: '.'
// before '/' before '0', and bytes of 0x80 and above after 'z'.
TEST(PackPlanTest, ItemsInByteOrderOfTheirNames) {
  MemoryTree tree;
  for (const char* name : {"a/b", "a.txt", "a0", "B", "a/c/d", "\xc3\xa9", "z", "a-b", "A1"}) {
    tree.file(name, name);
  }
  Gathered g;
  Problem problem;
  ASSERT_TRUE(gather(tree, {""}, &g, &problem)) << problem.reason;
  Rules rules;
  rules.allow_unportable = true;
  ASSERT_TRUE(plan(&g.items, rules, &problem)) << problem.reason;
  EXPECT_EQ(names_of(g.items), (std::vector<std::string>{"A1", "B", "a-b", "a.txt", "a/b", "a/c/d",
                                                         "a0", "z", "\xc3\xa9"}));
  for (const PlannedItem& i : g.items) EXPECT_EQ(i.size, i.name.size());
}

TEST(PackPlanTest, PathsNameFilesAndFoldersUnderTheirPrefix) {
  MemoryTree tree;
  tree.file("d/a", "1");
  tree.file("d/e/b", "22");
  tree.file("top", "333");
  tree.folder("d/empty");
  tree.add("d/me.pack", MemoryTree::Node{Tree::Kind::kFile, "old", true});
  Gathered g;
  Problem problem;
  ASSERT_TRUE(gather(tree, {"d", "top"}, &g, &problem)) << problem.reason;
  ASSERT_TRUE(plan(&g.items, Rules{}, &problem)) << problem.reason;
  EXPECT_EQ(names_of(g.items), (std::vector<std::string>{"d/a", "d/e/b", "top"}));
  ASSERT_EQ(g.warnings.size(), 2u);
  // In the walk's order: the pack as d is listed, the empty folder after.
  EXPECT_EQ(g.warnings[0].name, "d/me.pack");
  EXPECT_EQ(g.warnings[1].name, "d/empty");
}

struct GatherRefusal {
  const char* what;
  Tree::Kind kind;
  bool is_out;
  std::vector<std::string> paths;
  std::string name;
  std::string reason;
};

TEST(PackPlanTest, RefusesWhatTheWalkMeets) {
  const GatherRefusal cases[] = {
      {"a link",
       Tree::Kind::kLink,
       false,
       {"d"},
       "d/x",
       "a symbolic link; a pack stores only files (-L packs what it leads to)"},
      {"a device", Tree::Kind::kDevice, false, {"d"}, "d/x", "a device; a pack stores only files"},
      {"a FIFO", Tree::Kind::kFifo, false, {"."}, "d/x", "a FIFO; a pack stores only files"},
      {"a socket", Tree::Kind::kSocket, false, {"d"}, "d/x", "a socket; a pack stores only files"},
      {"the pack as a path",
       Tree::Kind::kFile,
       true,
       {"d/x"},
       "d/x",
       "the pack being written cannot be packed"},
      {"a missing path",
       Tree::Kind::kFile,
       false,
       {"d/y"},
       "d/y",
       "cannot be read: No such file or directory"},
      {"a device as a path",
       Tree::Kind::kDevice,
       false,
       {"d/x"},
       "d/x",
       "a device; a pack stores only files"},
  };
  for (const GatherRefusal& c : cases) {
    MemoryTree tree;
    tree.file("d/a", "a");
    tree.add("d/x", MemoryTree::Node{c.kind, "", c.is_out});
    std::vector<std::string> paths;
    for (const std::string& p : c.paths) {
      std::string stored;
      Problem ignored;
      ASSERT_TRUE(normalise_path(p, false, &stored, &ignored));
      paths.push_back(stored);
    }
    Gathered g;
    Problem problem;
    ASSERT_FALSE(gather(tree, paths, &g, &problem)) << c.what;
    EXPECT_EQ(problem.name, c.name) << c.what;
    EXPECT_EQ(problem.reason, c.reason) << c.what;
  }
}

struct PlanRefusal {
  const char* what;
  std::vector<PlannedItem> items;
  bool on_posix;       // the rules of a POSIX build, else of a Windows one
  bool allowed;        // whether --allow-unportable lets it through
  std::string name;    // of the problem
  std::string reason;  // its start
};

TEST(PackPlanTest, RefusesNamesAndSizes) {
  const std::string long_name(kMaxNameLength + 1, 'n');
  const std::string long_part(256, 'p');
  const PlanRefusal cases[] = {
      {"named twice", {{"a", 1}, {"b", 1}, {"a", 1}}, true, false, "a", "named twice"},
      {"4 GiB", {{"big", kItemSizeLimit}}, true, false, "big", "a file of 4 GiB or more"},
      {"name too long", {{long_name, 1}}, true, false, long_name, "a name longer than 65535"},
      {"zero byte",
       {{std::string("a\0b", 3), 1}},
       true,
       false,
       std::string("a\0b", 3),
       "a name holding a zero byte"},
      {"backslash on POSIX", {{"a\\b", 1}}, true, false, "a\\b", "a name holding '\\'"},
      {"a device", {{"d/con.txt", 1}}, true, true, "d/con.txt", "unportable: a device name"},
      {"a device folder", {{"LPT1/x", 1}}, false, true, "LPT1/x", "unportable: a device name"},
      {"COM0", {{"com0", 1}}, true, true, "com0", "unportable: a device name"},
      {"not a device", {{"COMA", 1}, {"con2", 1}, {"xcon", 1}}, false, true, "", ""},
      {"a stream", {{"ab:c", 1}}, true, true, "ab:c", "unportable: ':'"},
      {"a drive", {{"a:b", 1}}, true, false, "a:b", "a name the unpacker refuses (absolute)"},
      {"reserved", {{"a?", 1}}, true, true, "a?", "unportable: a character that Windows reserves"},
      {"a control character", {{"a\tb", 1}}, true, true, "a\tb", "unportable: a control"},
      {"trailing dot", {{"x.", 1}}, true, true, "x.", "unportable: a part ending in a dot"},
      {"trailing space", {{"d /x", 1}}, true, true, "d /x", "unportable: a part ending in a dot"},
      {"part too long", {{long_part, 1}}, true, true, long_part, "unportable: a part longer"},
      {"case",
       {{"ReadMe", 1}, {"b", 1}, {"README", 1}},
       true,
       true,
       "ReadMe",
       "unportable: differs only in case from README"},
      {"case in a folder",
       {{"d/x", 1}, {"D/X", 1}},
       false,
       true,
       "d/x",
       "unportable: differs only in case from D/X"},
      {"a file where a folder is",
       {{"d", 1}, {"D/x", 1}},
       false,
       true,
       "D/x",
       "unportable: a folder on its way"},
      {"a file on a folder's way",
       {{"dir", 1}, {"DIR/x", 1}},
       true,
       true,
       "DIR/x",
       "unportable: a folder on its way"},
      {"high bytes on POSIX",
       {{"caf\xc3\xa9", 1}},
       true,
       true,
       "caf\xc3\xa9",
       "unportable: bytes of 0x80"},
      {"high bytes on Windows", {{"caf\xe9", 1}}, false, true, "", ""},
      {"just under 4 GiB", {{"big", kItemSizeLimit - 1}}, true, true, "", ""},
  };
  for (const PlanRefusal& c : cases) {
    for (const bool allow : {false, true}) {
      std::vector<PlannedItem> items = c.items;
      Rules rules;
      rules.allow_unportable = allow;
      rules.high_bytes_unportable = c.on_posix;
      rules.backslash_is_a_character = c.on_posix;
      Problem problem;
      const bool refused = !c.name.empty() && !(allow && c.allowed);
      ASSERT_EQ(plan(&items, rules, &problem), !refused) << c.what << " allow=" << allow;
      if (!refused) continue;
      EXPECT_EQ(problem.name, c.name) << c.what;
      EXPECT_EQ(problem.reason.compare(0, c.reason.size(), c.reason), 0)
          << c.what << ": " << problem.reason;
    }
  }
}

// A platform's own folding of case: Windows folds more than ASCII.
TEST(PackPlanTest, NamesApartOnlyInCaseByThePlatformsFolding) {
  std::vector<PlannedItem> items = {{"caf\xe9", 1}, {"CAF\xc9", 1}};
  Rules rules;
  ASSERT_TRUE(plan(&items, rules, &problem_sink()));
  rules.fold = [](std::string_view name) {
    std::string f(name);
    for (char& c : f) {
      const auto b = static_cast<unsigned char>(c);
      if ((b >= 'a' && b <= 'z') || (b >= 0xe0 && b <= 0xfe)) c = static_cast<char>(b - 0x20);
    }
    return f;
  };
  Problem problem;
  ASSERT_FALSE(plan(&items, rules, &problem));
  EXPECT_EQ(problem.name, "caf\xe9");
  EXPECT_EQ(problem.reason.rfind("unportable: differs only in case from CAF\xc9", 0), 0u);
}

// Code page 932 as the Windows build reads it, enough for these names: a
// lead byte (0x81 to 0x9F, 0xE0 to 0xFC) and the byte after it are one
// character, whatever that byte is; every other byte is its own.
bool cp932_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc); }
bool cp932_characters(std::string_view name, std::u16string* wide) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (!cp932_lead(b)) {
      *wide += static_cast<char16_t>(b);
      continue;
    }
    if (i + 1 == name.size()) return false;  // a lead byte alone
    *wide +=
        static_cast<char16_t>(0x4e00 + (b << 8 | static_cast<unsigned char>(name[++i])) % 0x5000);
  }
  return true;
}

// At a double-byte code page a trail byte is no separator and no reserved
// character: ポ is 83 7C, 表 95 5C, and neither holds a '|' or a '\'.
TEST(PackPlanTest, NamesJudgedByTheirCharacters) {
  Rules rules;
  rules.characters = cp932_characters;
  rules.lead_byte = cp932_lead;
  const std::string po = "\x83\x7c", table = "\x95\x5c",
                    report = "\x83\x8c\x83\x7c\x81\x5b\x83\x67.txt";
  std::vector<PlannedItem> items = {
      {po, 1}, {report, 1}, {table + "/x", 1}, {"\x8a\x7c\x82\xaf.txt", 1}};
  Problem problem;
  EXPECT_TRUE(plan(&items, rules, &problem)) << problem.name << ": " << problem.reason;
  // Read byte by byte, as before.
  Rules bytes;
  std::vector<PlannedItem> again = {{po, 1}};
  ASSERT_FALSE(plan(&again, bytes, &problem));
  EXPECT_EQ(problem.reason, "unportable: a character that Windows reserves (< > \" | ? *)");
  // What the characters hold is still judged.
  for (const std::string& name : {po + "|", po + "?", table + "."}) {
    std::vector<PlannedItem> one = {{name, 1}};
    EXPECT_FALSE(plan(&one, rules, &problem)) << name;
  }
  std::vector<PlannedItem> lone = {{"x\x83", 1}};
  ASSERT_FALSE(plan(&lone, rules, &problem));
  EXPECT_EQ(problem.reason.rfind("unportable: bytes that are no characters", 0), 0u);
  // A PATH is split so too: 表 is one part, its trail byte no separator.
  std::string stored;
  ASSERT_TRUE(normalise_path(".\\" + table + "\\" + po, true, &stored, &problem, cp932_lead));
  EXPECT_EQ(stored, table + "/" + po);
  ASSERT_TRUE(normalise_path(table, true, &stored, &problem, cp932_lead));
  EXPECT_EQ(stored, table);
  ASSERT_TRUE(normalise_path(table, true, &stored, &problem));
  EXPECT_EQ(stored, "\x95");  // the byte rule, where no code page is known
}

// The other name in a reason is marked, for the line to print it as a name.
TEST(PackPlanTest, TheOtherNameInAReasonIsMarked) {
  Rules rules;
  rules.fold = [](std::string_view name) {
    std::string f(name);
    for (char& c : f) {
      if (c == '\x9a') c = '\x8a';  // š and Š in code page 1252
    }
    return f;
  };
  std::vector<PlannedItem> items = {{"\x9a", 1}, {"\x8a", 1}};
  Problem problem;
  ASSERT_FALSE(plan(&items, rules, &problem));
  EXPECT_EQ(problem.name, "\x9a");
  EXPECT_EQ(problem.reason.substr(problem.other_at, problem.other_size), "\x8a");
  EXPECT_EQ(problem.reason.substr(0, problem.other_at), "unportable: differs only in case from ");
}

// A file reached by its short (8.3) name beside its long one is one file
// twice, refused as a name twice is, --allow-unportable or not; hard links,
// files of their own names, stay two items.
TEST(PackPlanTest, AFileByItsShortNameBesideItsLongOneIsRefused) {
  MemoryTree tree;
  tree.file("longfilename.txt", "1");
  tree.file("longfolder/x", "2");
  tree.file("other/y", "3");
  tree.short_name("LONGFI~1.TXT", "longfilename.txt");
  tree.short_name("LONGFO~1", "longfolder");
  const struct {
    std::vector<std::string> paths;
    std::string name, other;  // refused at `name`; none where empty
  } cases[] = {
      {{"longfilename.txt", "LONGFI~1.TXT"}, "LONGFI~1.TXT", "longfilename.txt"},
      {{"LONGFO~1", "longfolder"}, "LONGFO~1/x", "longfolder/x"},
      {{"longfolder/x", "LONGFO~1/x"}, "LONGFO~1/x", "longfolder/x"},
      {{"longfolder", "LONGFO~1/x", "other"}, "LONGFO~1/x", "longfolder/x"},
      {{"LONGFI~1.TXT", "LONGFO~1", "other"}, "", ""},  // short names alone
  };
  for (const auto& c : cases) {
    for (const bool allow : {false, true}) {
      Gathered g;
      Problem problem;
      ASSERT_TRUE(gather(tree, c.paths, &g, &problem)) << problem.reason;
      Rules rules;
      rules.allow_unportable = allow;
      ASSERT_EQ(plan(&g.items, rules, &problem), c.name.empty()) << c.paths.back();
      if (c.name.empty()) continue;
      EXPECT_EQ(problem.name, c.name);
      EXPECT_EQ(problem.reason, "named twice: a short (8.3) name of " + c.other);
      EXPECT_EQ(problem.reason.substr(problem.other_at, problem.other_size), c.other);
    }
  }
  // Two names of one file by its identity, as hard links are: two items.
  std::vector<PlannedItem> links = {{"a", 1, FileId{1, 7, true}}, {"b", 1, FileId{1, 7, true}}};
  Problem problem;
  EXPECT_TRUE(plan(&links, Rules{}, &problem)) << problem.reason;
}

// An entry that cannot be looked at is named in the folder's line as a name,
// which the line prints as it prints names, not as words of our own.
TEST(PackPlanTest, AnEntryThatCannotBeLookedAtIsMarkedAsAName) {
  MemoryTree tree;
  tree.file("d/a", "1");
  MemoryTree::Node node{Tree::Kind::kFile, "2"};
  node.unreadable = true;
  tree.add("d/x\x9b", node);
  Gathered g;
  Problem problem;
  ASSERT_FALSE(gather(tree, {"d"}, &g, &problem));
  EXPECT_EQ(problem.name, "d");
  EXPECT_EQ(problem.reason, "cannot be read: x\x9b: Permission denied");
  EXPECT_EQ(problem.reason.substr(problem.other_at, problem.other_size), "x\x9b");
}

// With -L a link in a folder is packed as what it leads to, under its own
// name, wherever it leads; a folder met again on its own way down is a loop,
// named with the folder it leads back to, while two links to one folder are
// two names of it; a link to what a pack cannot hold is refused as such.
TEST(PackPlanTest, LinksFollowedWithDereference) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // at, to
    std::vector<std::string> paths;
    std::vector<std::string> items;  // or, where refused, empty
    std::string name = {}, reason = {};
    std::vector<std::string> warnings = {};
  };
  const Case cases[] = {
      {"a link to a file", {{"d/l", "f"}}, {"d"}, {"d/a", "d/l"}},
      {"a link to a link to a file", {{"d/l", "d/m"}, {"d/m", "f"}}, {"d"}, {"d/a", "d/l", "d/m"}},
      {"a link to a folder", {{"d/l", "real"}}, {"d"}, {"d/a", "d/l/b", "d/l/sub/c"}},
      {"a link to a folder beside it, on the way of a PATH",
       {{"d/l", "real"}},
       {"d/l/sub"},
       {"d/l/sub/c"}},
      {"two links to one folder",
       {{"d/x", "real"}, {"d/y", "real/"}},
       {"d"},
       {"d/a", "d/x/b", "d/x/sub/c", "d/y/b", "d/y/sub/c"}},
      {"a link to the folder that holds it",
       {{"d/e/up", "d"}},
       {"d"},
       {},
       "d/e/up",
       "a loop: it leads back to d, which holds it"},
      {"a link to itself",
       {{"d/l", "d/l"}},
       {"d"},
       {},
       "d/l",
       "cannot be read: Too many levels of symbolic links"},
      {"a link to the top",
       {{"d/e/top", ""}},
       {""},
       {},
       "d/e/top",
       "a loop: it leads back to ., which holds it"},
      {"a link to nothing",
       {{"d/l", "missing"}},
       {"d"},
       {},
       "d/l",
       "cannot be read: No such file or directory"},
      {"a link to a FIFO",
       {{"d/l", "fifo"}},
       {"d"},
       {},
       "d/l",
       "a symbolic link to a FIFO; a pack stores only files"},
      {"a link to the pack", {{"d/l", "out.pack"}}, {"d"}, {"d/a"}, {}, {}, {"d/l"}},
  };
  for (const Case& c : cases) {
    MemoryTree tree;
    tree.file("d/a", "alpha");
    tree.file("f", "file");
    tree.file("real/b", "beta");
    tree.file("real/sub/c", "gamma");
    tree.add("fifo", MemoryTree::Node{Tree::Kind::kFifo, {}});
    tree.add("out.pack", MemoryTree::Node{Tree::Kind::kFile, "old", true});
    tree.folder("d/e");
    tree.file("d/e/g", "g");
    // Kept out of the way of all but the cases that walk it.
    for (const auto& [at, to] : c.links) tree.link(at, to);
    Walk walk;
    walk.follow_links = true;
    // g, the one file of d/e, is left out of the items; the FIFO is reached
    // only through a link.
    walk.exclude = {"g", "fifo"};
    Gathered g;
    Problem problem;
    const bool gathered = gather(tree, c.paths, &g, &problem, walk);
    if (c.items.empty()) {
      ASSERT_FALSE(gathered) << c.what;
      EXPECT_EQ(problem.name, c.name) << c.what;
      EXPECT_EQ(problem.reason, c.reason) << c.what;
      continue;
    }
    ASSERT_TRUE(gathered) << c.what << ": " << problem.name << ": " << problem.reason;
    ASSERT_TRUE(plan(&g.items, Rules{}, &problem)) << c.what << ": " << problem.reason;
    EXPECT_EQ(names_of(g.items), c.items) << c.what;
    std::vector<std::string> warned;
    for (const Problem& w : g.warnings) {
      if (w.reason == "the pack being written: skipped") warned.push_back(w.name);
    }
    EXPECT_EQ(warned, c.warnings) << c.what;
    // Each item's bytes are those of what its name leads to, and a file
    // reached through a link is opened through it.
    for (const PlannedItem& item : g.items) {
      EXPECT_EQ(item.size, tree.data(item.name).size()) << c.what << ": " << item.name;
      EXPECT_EQ(item.id.through_link, item.name == "d/l" || item.name == "d/m")
          << c.what << ": " << item.name;
    }
  }
}

// A folder is opened by its name when it is walked, through any link on its
// way: one swapped in since it was looked at, with -L or without, is refused
// before anything in it is taken.
TEST(PackPlanTest, FolderSwappedSinceItWasLookedAtIsRefused) {
  struct Case {
    const char* what;
    bool follow_links;
    void (*swap)(MemoryTree& tree);
  };
  const Case cases[] = {
      {"a folder renamed over it", false,
       [](MemoryTree& tree) { tree.file("d/sub/other", "other"); }},
      {"a link made to lead elsewhere", true,
       [](MemoryTree& tree) { tree.link("d/sub", "elsewhere"); }},
  };
  for (const Case& c : cases) {
    MemoryTree tree;
    tree.file("d/a", "a");
    tree.file("elsewhere/secret", "secret");
    tree.file("real/b", "b");
    if (c.follow_links) {
      tree.link("d/sub", "real");
    } else {
      tree.file("d/sub/b", "b");
    }
    bool swapped = false;
    tree.before_list = [&](const std::string& path) {
      if (path != "d/sub" || swapped) return;
      swapped = true;
      // What stands at the name now is another folder: a new one, or the
      // one a link leads to now.
      if (!c.follow_links) tree.add("d/sub", MemoryTree::Node{Tree::Kind::kFolder, {}});
      c.swap(tree);
    };
    Walk walk;
    walk.follow_links = c.follow_links;
    Gathered g;
    Problem problem;
    ASSERT_FALSE(gather(tree, {"d"}, &g, &problem, walk)) << c.what;
    EXPECT_TRUE(swapped) << c.what;
    EXPECT_EQ(problem.name, "d/sub") << c.what;
    EXPECT_EQ(problem.reason, "replaced by another folder since it was walked") << c.what;
  }
}

// --exclude: a pattern without a separator leaves out any one part of a name
// at any depth, one with a separator a name from its start or a folder on
// its way; PATHs too; a folder left out is never opened; a pattern that
// matches nothing is no error; the pack met in the walk is still skipped.
TEST(PackPlanTest, ExcludedNamesAreNotWalked) {
  struct Case {
    const char* what;
    std::vector<std::string> exclude;
    std::vector<std::string> paths;
    std::vector<std::string> items;
    bool backslash = false;
  };
  const std::vector<std::string> all = {"a.o",         "build/z",  "docs/b/c.txt", "src/gen/y.c",
                                        "src/gen/y.o", "src/x.c",  "src/x.o",      "top",
                                        "z/\x95\x5cx", "\x95\x5cx"};
  const auto without = [&all](std::initializer_list<const char*> left_out) {
    std::vector<std::string> kept;
    for (const std::string& n : all) {
      if (std::find(left_out.begin(), left_out.end(), n) == left_out.end()) kept.push_back(n);
    }
    return kept;
  };
  const Case cases[] = {
      {"a file", {"top"}, {""}, without({"top"})},
      {"a folder", {"build"}, {""}, without({"build/z"})},
      {"a pattern at any depth", {"*.o"}, {""}, without({"a.o", "src/gen/y.o", "src/x.o"})},
      {"a part on the way", {"gen"}, {""}, without({"src/gen/y.c", "src/gen/y.o"})},
      {"a pattern with '/'", {"src/*.c"}, {""}, without({"src/x.c"})},
      {"a folder with '/'", {"src/gen"}, {""}, without({"src/gen/y.c", "src/gen/y.o"})},
      {"with '/', only from the start", {"gen/y.c"}, {""}, all},
      {"several",
       {"*.o", "docs", "src/x.c"},
       {""},
       without({"a.o", "src/gen/y.o", "src/x.o", "docs/b/c.txt", "src/x.c"})},
      {"no match", {"nothing*", "no/such"}, {""}, all},
      {"a PATH left out", {"*.o"}, {"src/x.o", "top"}, {"top"}},
      {"a PATH under a folder left out", {"src"}, {"src/x.c", "top"}, {"top"}},
      {"a PATH of a part left out", {"gen"}, {"src/gen/y.c", "src/x.c"}, {"src/x.c"}},
      {"'\\' separates where it is a separator",
       {"src\\gen"},
       {""},
       without({"src/gen/y.c", "src/gen/y.o"}),
       true},
      // At code page 932 the trail byte 0x5C is no separator: a pattern of
      // one part, at any depth.
      {"a trail byte that is '\\'",
       {"\x95\x5c*"},
       {""},
       without({"\x95\x5cx", "z/\x95\x5cx"}),
       true},
  };
  for (const Case& c : cases) {
    MemoryTree tree;
    for (const std::string& n : all) tree.file(n, n);
    tree.add("src/me.pack", MemoryTree::Node{Tree::Kind::kFile, "old", true});
    MemoryTree::Node unreadable{Tree::Kind::kFile, "x"};
    Walk walk;
    walk.exclude = c.exclude;
    walk.backslash = c.backslash;
    walk.length = [](std::string_view text) -> std::size_t {
      const auto lead = static_cast<unsigned char>(text[0]);
      return text.size() >= 2 && lead >= 0x81 && lead <= 0x9f ? 2 : 1;
    };
    Gathered g;
    Problem problem;
    ASSERT_TRUE(gather(tree, c.paths, &g, &problem, walk)) << c.what << ": " << problem.reason;
    std::sort(g.items.begin(), g.items.end(),
              [](const PlannedItem& a, const PlannedItem& b) { return a.name < b.name; });
    EXPECT_EQ(names_of(g.items), c.items) << c.what;
    // What is left out is never opened.
    for (const auto& [folder, times] : tree.listed) {
      for (const std::string& pattern : c.exclude) {
        EXPECT_FALSE(selects(pattern, folder) || part_matches(pattern, folder))
            << c.what << ": " << folder << " listed";
      }
    }
    // The pack in the tree is skipped with its warning wherever src is walked.
    const bool src_walked = tree.listed.count("src") != 0;
    EXPECT_EQ(g.warnings.size(), src_walked ? 1u : 0u) << c.what;
    if (src_walked && !g.warnings.empty()) {
      EXPECT_EQ(g.warnings[0].name, "src/me.pack") << c.what;
    }
  }
}

// The layout against the tests' own generator, which is written apart from it.
TEST(PackPlanTest, LaysOutWhatTheGeneratorWrites) {
  MemoryTree tree;
  tree.file("b", std::string("\0\1\2", 3));
  tree.file("a/x", "");
  tree.file("c", std::string(70000, 'c'));
  Gathered g;
  Problem problem;
  ASSERT_TRUE(gather(tree, {""}, &g, &problem));
  ASSERT_TRUE(plan(&g.items, Rules{}, &problem));
  const std::string bytes = fuzz::pack_bytes(g.items, tree);
  EXPECT_EQ(bytes,
            pack_writer::pack(
                {{"a/x", ""}, {"b", std::string("\0\1\2", 3)}, {"c", std::string(70000, 'c')}}));
  EXPECT_EQ(pack_size(g.items), bytes.size());
}

struct StubCase {
  const char* what;
  std::string stub;
  std::size_t items;
  bool fits;
  std::string reason;  // its start
};

// Each stub judged, and each one taken checked against the reader's own
// search: it must find the pack at the stub's end.
TEST(PackPlanTest, StubsTheUnpackerFindsThePackBehind) {
  const std::string header = pack_writer::pack_header(1);
  const StubCase cases[] = {
      {"no stub", "", 1, true, ""},
      {"a plain stub", std::string(100, '#'), 1, true, ""},
      {"a stub of one byte", "#", 1, true, ""},
      {"the magic alone at its end", std::string(20, '#') + "SFPv", 1, true, ""},
      {"a header inside", "MZ" + header + "rest", 1, false, "it holds a pack header at offset 2"},
      {"a header at its start", header + "####", 1, false, "it holds a pack header at its start"},
      {"an item header of name length 1", "#" + pack_writer::item_header(1, 0) + "#", 1, false,
       "it holds a pack header at offset 1"},
      {"a header begun at its end", std::string(30, '#') + "SFPv" + std::string("\1\0\0\0", 4), 1,
       false, "its last bytes begin a pack header at offset 30"},
      {"a header whole at its very end", "##" + header, 1, false,
       "it holds a pack header at offset 2"},
      {"an empty pack", std::string(100, '#'), 0, true, ""},
  };
  for (const StubCase& c : cases) {
    std::string head;
    append_pack_header(c.items, &head);
    std::string reason;
    ASSERT_EQ(stub_fits(c.stub, head, &reason), c.fits) << c.what;
    EXPECT_EQ(reason.compare(0, c.reason.size(), c.reason), 0) << c.what << ": " << reason;
    if (!c.fits) continue;
    std::string file = c.stub + head;
    for (std::size_t i = 0; i < c.items; ++i) file += pack_writer::item({"n", "data"});
    MemoryStream in(file);
    test::CapturingReporter report;
    PackHeader found{};
    ASSERT_EQ(locate_pack(in, PackPath{"x", {}}, report, &found), Status::kOk) << c.what;
    EXPECT_EQ(in.position(), c.stub.size() + kHeaderSize) << c.what;
    EXPECT_EQ(found.item_count, c.items) << c.what;
  }
}

// Any tree the core takes, read back by the reader, gives its files in byte
// order of their names, each with its bytes.
TEST(PackPlanTest, RandomTreesReadBackWhole) {
  std::mt19937 random(12345);
  const std::string letters = "abAB.-_0/";
  for (int round = 0; round < 200; ++round) {
    MemoryTree tree;
    const int files = static_cast<int>(random() % 12);
    for (int f = 0; f < files; ++f) {
      std::string name;
      const std::size_t length = 1 + random() % 8;
      for (std::size_t i = 0; i < length; ++i) name += letters[random() % letters.size()];
      std::string stored;
      Problem ignored;
      if (!normalise_path(name, false, &stored, &ignored) || stored.empty()) continue;
      std::string data(random() % 300, '\0');
      for (char& ch : data) ch = static_cast<char>(random());
      tree.file(stored, data);
    }
    Gathered g;
    Problem problem;
    if (!gather(tree, {""}, &g, &problem) || !plan(&g.items, Rules{}, &problem)) continue;
    MemoryStream in(fuzz::pack_bytes(g.items, tree));
    test::CapturingReporter report;
    PackHeader header{};
    ASSERT_EQ(locate_pack(in, PackPath{"x", {}}, report, &header), Status::kOk);
    ASSERT_EQ(header.item_count, g.items.size());
    fuzz::RecordingFolder folder;
    ItemBuffer buffer;
    for (std::uint32_t i = 0; i < header.item_count; ++i) {
      ASSERT_EQ(extract_item(in, i + 1, report, buffer, folder), Status::kOk) << report.err_text;
    }
    ASSERT_EQ(folder.written.size(), g.items.size());
    for (std::size_t i = 0; i < g.items.size(); ++i) {
      EXPECT_EQ(folder.written[i].first, g.items[i].name);
      EXPECT_EQ(folder.written[i].second, tree.data(g.items[i].name));
      if (i > 0) {
        EXPECT_LT(g.items[i - 1].name, g.items[i].name);
      }
    }
  }
}

}  // namespace
}  // namespace pack
