// SPDX-License-Identifier: MIT
#include "pack/pack_plan.h"

#include <gtest/gtest.h>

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
       "a symbolic link; a pack stores only files"},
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
