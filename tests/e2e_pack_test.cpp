// SPDX-License-Identifier: MIT
// zedarorav-pack run as a user runs it: trees on disk packed and unpacked by
// the built zedarorav to the same names and bytes, in byte order of their
// names; each refusal leaving no pack and no temporary file, and an existing
// one whole; the same pack under another umask, time zone, locale and
// working folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pack/pack_reader.h"
#include "platform/platform.h"
#include "tests/e2e_harness.h"
#include "tests/pack_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#endif

namespace e2e {
namespace {

#ifdef _WIN32
constexpr bool kPosix = false;
// The console streams end lines in "\r\n".
std::string plain(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}
#else
constexpr bool kPosix = true;
std::string plain(std::string text) { return text; }
#endif

const std::string kPackExe = fs::absolute(ZEDARORAV_PACK_EXE).make_preferred().string();

// Runs zedarorav-pack in `work`, after `setting` (shell words that change the
// environment, ending in "&&"), and returns what it printed, its standard
// output kept as bytes and sent to `out_to` where one is given ("&-" to close
// it).
Result pack_run_raw(const fs::path& root, const fs::path& work,
                    const std::vector<std::string>& args, const std::string& setting = "",
                    const std::string& out_to = "") {
  const fs::path out = root / "pack.out", err = root / "pack.err";
#ifdef _WIN32
  std::string command = "cd /d " + quote(work.string()) + " && " + setting + quote(kPackExe);
#else
  std::string command = "cd " + quote(work.string()) + " && " + setting + " exec " + wrapper() +
                        kEmulator + quote(kPackExe);
#endif
  for (const std::string& a : args) command += " " + quote(a);
  command += " >" + (out_to.empty() ? quote(out.string()) : out_to);
  command += " 2>" + quote(err.string());
  Result r;
  for (int attempt = 0; attempt < 5; ++attempt) {
    r.status = exit_status(shell(command));
    r.out = read_file(out);
    r.err = plain(read_file(err));
    fs::remove(out);
    fs::remove(err);
    if (!never_started(r)) break;
  }
  return r;
}

// The same, with the standard output read as text.
Result pack_run(const fs::path& root, const fs::path& work, const std::vector<std::string>& args,
                const std::string& setting = "") {
  Result r = pack_run_raw(root, work, args, setting);
  r.out = plain(r.out);
  return r;
}

struct Tree {
  Files files;                             // name: bytes
  std::vector<std::string> empty_folders;  // made, and skipped with a warning
};

void make_tree(const fs::path& at, const Tree& tree) {
  fs::create_directories(at);
  for (const auto& [name, data] : tree.files) {
    fs::create_directories((at / fs::u8path(name)).parent_path());
    write_file(at / fs::u8path(name), data);
  }
  for (const std::string& f : tree.empty_folders) fs::create_directories(at / fs::u8path(f));
}

// Files only: the format keeps no folders.
Files files_in(const fs::path& dir) {
  Files found;
  for (const auto& [name, data] : list(dir, dir)) {
    if (name.empty() || name.back() != '/') found[name] = data;
  }
  return found;
}

// Unpacks `pack` with zedarorav in a fresh folder, its folders made first
// from the names expected, and returns the names in the order they were
// extracted; the files land in `*unpacked`.
std::vector<std::string> unpack(const fs::path& root, const fs::path& pack, const Files& expected,
                                Files* unpacked) {
  const fs::path into = root / "unpacked";
  fs::remove_all(into);
  fs::create_directories(into);
  for (const auto& [name, data] : expected) {
    fs::create_directories((into / fs::u8path(name)).parent_path());
  }
  const Result r = run(root, into, {fs::absolute(pack).string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> order;
  std::size_t start = 0;
  while (start < r.out.size()) {
    const std::size_t end = r.out.find('\n', start);
    const std::string line = r.out.substr(start, end - start);
    if (line.rfind("Extracting ", 0) == 0) {
      order.push_back(line.substr(11, line.rfind(" (") - 11));
    }
    start = end == std::string::npos ? r.out.size() : end + 1;
  }
  *unpacked = files_in(into);
  return order;
}

std::string numbered(int i) {
  // Names whose order of creation is not their byte order.
  static const char* const kWords[] = {"zeta", "alpha", "Mu", "beta", "x-ray", "kilo", "a.b", "a0"};
  return std::string(kWords[i % 8]) + std::to_string(i * 7919 % 101);
}

struct RoundTrip {
  const char* what;
  Tree tree;
  std::vector<std::string> args;  // after OUT; run in root/work, the tree in root/tree
  std::vector<std::string> warnings;
  Files expected;  // where not the whole tree
  bool posix_only = false;
};

Tree many_in_one_folder() {
  Tree t;
  for (int i = 0; i < 40; ++i) t.files["d/" + numbered(i)] = std::string(i, static_cast<char>(i));
  return t;
}

TEST(EndToEndPack, RoundTripsThroughTheUnpacker) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const std::vector<RoundTrip> cases = {
      {"one file", {{{"a", "alpha"}}, {}}, {"-C", "../tree", "a"}, {}, {}},
      {"a folder listed out of order", many_in_one_folder(), {"-C", "../tree", "."}, {}, {}},
      {"folders and names around '/'",
       {{{"a.txt", "1"}, {"a/b", "2"}, {"a0", "3"}, {"a-b", "4"}, {"a/c/d/e", "5"}, {"B", "6"}},
        {}},
       {"-C", "../tree", "."},
       {},
       {}},
      {"sizes around the kernel's copy",
       {{{"empty", ""},
         {"bytes", binary},
         {"under", std::string(65535, 'u')},
         {"at", std::string(65536, 'a')},
         {"large", kLarge}},
        {}},
       {"-C", "../tree", "."},
       {},
       {}},
      {"paths normalised",
       {{{"d/x", "x"}, {"d/y/z", "z"}, {"top", "t"}, {"other", "o"}}, {}},
       {"-C", "../tree", "./d/", "top//"},
       {},
       {{"d/x", "x"}, {"d/y/z", "z"}, {"top", "t"}}},
      {"empty folders skipped",
       {{{"f", "f"}, {"d/g", "g"}}, {"e", "d/e2"}},
       {"-C", "../tree", "."},
       {"zedarorav-pack: warning: d/e2: an empty folder, which a pack cannot hold: skipped",
        "zedarorav-pack: warning: e: an empty folder, which a pack cannot hold: skipped"},
       {}},
      {"options after the paths",
       {{{"a", "alpha"}, {"b", "beta"}}, {}},
       {"a", "b", "-C", "../tree"},
       {},
       {}},
      {"unportable names let through",
       {{{"caf\xc3\xa9", "1"}, {"xy:z", "2"}, {"Ab", "3"}, {"aB", "4"}, {"con.txt", "5"}}, {}},
       {"--allow-unportable", "-C", "../tree", "."},
       {},
       {},
       true},
  };
  for (const RoundTrip& c : cases) {
    if (c.posix_only && !kPosix) continue;
    const fs::path root = fresh_root("pack-round-trip");
    make_tree(root / "tree", c.tree);
    std::vector<std::string> args = {"../out.pack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = pack_run(root, root / "work", args);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    std::string warnings;
    for (const std::string& w : c.warnings) warnings += w + "\n";
    EXPECT_EQ(r.err, warnings) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_FALSE(temporary_in(root)) << c.what;
    const Files expected = c.expected.empty() ? c.tree.files : c.expected;
    Files unpacked;
    const std::vector<std::string> order = unpack(root, root / "out.pack", expected, &unpacked);
    EXPECT_EQ(unpacked, expected) << c.what;
    // The map's order is the byte order of the names.
    std::vector<std::string> names;
    for (const auto& [name, data] : expected) names.push_back(name);
    EXPECT_EQ(order, names) << c.what;
  }
}

// The pack's own folder packed, as `zedarorav-pack x.pack .` has it: the
// pack, there from the first run, is skipped the second time.
TEST(EndToEndPack, PackInItsOwnFolderSkipsItself) {
  const fs::path root = fresh_root("pack-own-folder");
  const Tree tree{{{"a", "alpha"}, {"d/b", "beta"}}, {}};
  make_tree(root / "tree", tree);
  for (int pass = 0; pass < 2; ++pass) {
    const Result r = pack_run(root, root / "tree", {"x.pack", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, pass == 0
                         ? ""
                         : "zedarorav-pack: warning: x.pack: the pack being written: skipped\n");
  }
  Files unpacked;
  unpack(root, root / "tree" / "x.pack", tree.files, &unpacked);
  EXPECT_EQ(unpacked, tree.files);
  EXPECT_FALSE(temporary_in(root / "tree"));
}

// A PATH that is a link is followed, to a file or a folder, and the items
// are named by the PATH as given.
TEST(EndToEndPack, PathThatIsALinkIsFollowed) {
  const fs::path root = fresh_root("pack-link-path");
  const Tree tree{{{"real/a", "alpha"}, {"real/d/b", "beta"}, {"f", "file"}}, {}};
  make_tree(root / "tree", tree);
  std::error_code e1, e2;
  fs::create_directory_symlink("real", root / "tree" / "folder", e1);
  fs::create_symlink("f", root / "tree" / "file", e2);
  if (e1 || e2) GTEST_SKIP() << "no symbolic links here";
  const Result r =
      pack_run(root, root / "work", {"../out.pack", "-C", "../tree", "folder", "file"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Files expected = {{"file", "file"}, {"folder/a", "alpha"}, {"folder/d/b", "beta"}};
  Files unpacked;
  unpack(root, root / "out.pack", expected, &unpacked);
  EXPECT_EQ(unpacked, expected);
}

// Makes a symbolic link at `at` to `to` (a folder's where `folder`); false
// where this system makes none: wine makes no symbolic links.
bool linked(const fs::path& at, const std::string& to, bool folder = false) {
  std::error_code e;
  fs::create_directories(at.parent_path());
  if (folder) {
    fs::create_directory_symlink(fs::u8path(to), at, e);
  } else {
    fs::create_symlink(fs::u8path(to), at, e);
  }
  return !e;
}

// With -L each link is packed as what it leads to, under its own name: a
// file's bytes, a folder walked, wherever it leads; a loop is refused naming
// both folders, and a link to what a pack cannot hold is refused, with no
// pack left.
TEST(EndToEndPackLinks, DereferencedLinks) {
  struct Case {
    const char* what;
    std::function<bool(const fs::path& tree, const fs::path& outside)> make;  // false: cannot
    std::vector<std::string> paths;                                           // in the tree
    Files expected;  // packed, or where empty refused with `refused`
    std::string refused = {};
  };
  const std::vector<Case> cases = {
      {"a link to a file",
       [](auto& t, auto&) { return linked(t / "d" / "l", "a"); },
       {"d"},
       {{"d/a", "alpha"}, {"d/l", "alpha"}}},
      {"a link to a folder",
       [](auto& t, auto&) { return linked(t / "d" / "l", "../real", true); },
       {"d"},
       {{"d/a", "alpha"}, {"d/l/b", "beta"}, {"d/l/sub/c", "gamma"}}},
      {"a link that leads outside every PATH",
       [](auto& t, auto& o) {
         return linked(t / "d" / "f", (o / "secret").string()) &&
                linked(t / "d" / "e", "../../outside", true);
       },
       {"d"},
       {{"d/a", "alpha"}, {"d/e/secret", "outside"}, {"d/f", "outside"}}},
      {"two links to one folder",
       [](auto& t, auto&) {
         return linked(t / "d" / "x", "../real", true) && linked(t / "d" / "y", "../real", true);
       },
       {"d"},
       {{"d/a", "alpha"},
        {"d/x/b", "beta"},
        {"d/x/sub/c", "gamma"},
        {"d/y/b", "beta"},
        {"d/y/sub/c", "gamma"}}},
      {"a link as a PATH, and links in the folder it leads to",
       [](auto& t, auto&) {
         return linked(t / "p", "real", true) && linked(t / "real" / "sub" / "up", "../b");
       },
       {"p"},
       {{"p/b", "beta"}, {"p/sub/c", "gamma"}, {"p/sub/up", "beta"}}},
      {"a loop",
       [](auto& t, auto&) { return linked(t / "d" / "e" / "up", "..", true); },
       {"d"},
       {},
       "d/e/up: a loop: it leads back to d, which holds it"},
      {"a link to nothing",
       [](auto& t, auto&) { return linked(t / "d" / "l", "missing"); },
       {"d"},
       {},
       kPosix ? "d/l: cannot be read: No such file or directory"
              : "d/l: cannot be read: File not found"},
#ifndef _WIN32
      {"a link to a FIFO",
       [](auto& t, auto&) {
         return mkfifo((t / "fifo").c_str(), 0600) == 0 && linked(t / "d" / "l", "../fifo");
       },
       {"d"},
       {},
       "d/l: a symbolic link to a FIFO; a pack stores only files"},
#endif
  };
  bool any_made = false;
  for (const Case& c : cases) {
    const fs::path root = fresh_root("pack-links");
    const Tree tree{{{"d/a", "alpha"}, {"real/b", "beta"}, {"real/sub/c", "gamma"}}, {}};
    make_tree(root / "tree", tree);
    fs::create_directories(root / "outside");
    write_file(root / "outside" / "secret", "outside");
    if (!c.make(root / "tree", root / "outside")) {
      std::cout << c.what << ": skipped, no link can be made here (wine makes none)\n";
      continue;
    }
    any_made = true;
    for (const bool existing : {false, true}) {
      if (existing) write_file(root / "out.pack", "keep me");
      std::vector<std::string> args = {"../out.pack", "-L", "-C", "../tree"};
      args.insert(args.end(), c.paths.begin(), c.paths.end());
      const Result r = pack_run(root, root / "work", args);
      EXPECT_FALSE(temporary_in(root)) << c.what;
      if (c.expected.empty()) {
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "zedarorav-pack: " + c.refused + "\n") << c.what;
        if (existing) {
          EXPECT_EQ(read_file(root / "out.pack"), "keep me") << c.what;
        } else {
          EXPECT_FALSE(fs::exists(root / "out.pack")) << c.what;
        }
        continue;
      }
      ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.err, "") << c.what;
      Files unpacked;
      unpack(root, root / "out.pack", c.expected, &unpacked);
      EXPECT_EQ(unpacked, c.expected) << c.what;
    }
  }
  if (!any_made) GTEST_SKIP() << "no symbolic link can be made here: wine makes none";
}

// The round trip with -L over small trees full of links, to files and to
// folders, inside the PATH and outside it, to other links too: what is
// unpacked is what `cp -rL` copies of the tree, byte for byte.
TEST(EndToEndPackLinks, UnpackedAsCopiedThroughItsLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "wine makes no symbolic links, and has no cp -rL to compare with";
#else
  std::mt19937 random(20261219);
  for (int round = 0; round < 12; ++round) {
    const fs::path root = fs::absolute(fresh_root("pack-links-round-trip"));
    const fs::path tree = root / "tree", outside = root / "outside";
    // Folders without links, inside the tree and outside it, which links
    // may lead to; then folders of links, each leading only to what came
    // before it, so that none is a loop.
    std::vector<std::string> files, folders;
    const auto some = [&random](int most) {
      return static_cast<int>(random() % static_cast<unsigned>(most)) + 1;
    };
    for (int f = 0; f < some(3); ++f) {
      const std::string folder = "p" + std::to_string(f);
      for (int i = 0; i < some(3); ++i) {
        const std::string name =
            folder + (i % 2 ? "/s" + std::to_string(f) + "/" : "/") + "f" + std::to_string(i);
        fs::create_directories((tree / name).parent_path());
        write_file(tree / name, std::string(random() % 3000, static_cast<char>('a' + i)));
        files.push_back((tree / name).string());
      }
      folders.push_back((tree / folder).string());
    }
    for (int i = 0; i < some(2); ++i) {
      const std::string name = "o" + std::to_string(i) + "/g" + std::to_string(i);
      fs::create_directories((outside / name).parent_path());
      write_file(outside / name, std::string(random() % 70000, static_cast<char>('A' + i)));
      files.push_back((outside / name).string());
      folders.push_back((outside / ("o" + std::to_string(i))).string());
    }
    for (int l = 0; l < some(3); ++l) {
      const std::string folder = "l" + std::to_string(l);
      fs::create_directories(tree / folder);
      write_file(tree / folder / "plain", "plain " + folder);
      std::vector<std::string> made;
      for (int i = 0; i < some(4); ++i) {
        const bool to_folder = random() % 3 == 0;
        const std::vector<std::string>& from = to_folder ? folders : files;
        const fs::path target = from[random() % from.size()];
        const fs::path at = tree / folder / ("k" + std::to_string(i));
        // Relative now and then, as most links are.
        const fs::path to = random() % 2 ? target : target.lexically_relative(at.parent_path());
        ASSERT_TRUE(linked(at, to.string(), to_folder)) << at;
        made.push_back(at.string());
      }
      // The links of this folder may be led to by the next ones.
      files.insert(files.end(), made.begin(), made.end());
      folders.push_back((tree / folder).string());
    }
    const Result r = pack_run(root, root / "work", {"../out.pack", "-L", "-C", "../tree", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << round;
    ASSERT_EQ(shell("cp -rL " + quote(tree.string()) + " " + quote((root / "copy").string())), 0);
    const Files copied = files_in(root / "copy");
    Files unpacked;
    unpack(root, root / "out.pack", copied, &unpacked);
    EXPECT_EQ(unpacked.size(), copied.size()) << round;
    EXPECT_TRUE(unpacked == copied) << "round " << round;
  }
#endif
}

// --exclude, repeated, leaves out what each pattern matches: a pattern
// without '/' any one part of a name at any depth, one with '/' a name from
// its start or a folder on its way; PATHs too. A pattern that matches
// nothing is no error, and the pack met in the walk is still skipped.
TEST(EndToEndPack, ExcludedPathsAreLeftOut) {
  const Tree tree{{{"a.o", "1"},
                   {"top", "2"},
                   {"src/x.c", "3"},
                   {"src/x.o", "4"},
                   {"src/gen/y.c", "5"},
                   {"build/z", "6"},
                   {"docs/b/c.txt", "7"}},
                  {}};
  const auto without = [&tree](std::initializer_list<const char*> left_out) {
    Files kept = tree.files;
    for (const char* n : left_out) kept.erase(n);
    return kept;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after OUT, with the PATHs
    Files expected;
  };
  const std::vector<Case> cases = {
      {"a file", {"--exclude", "top", "."}, without({"top"})},
      {"a folder", {"--exclude=build", "."}, without({"build/z"})},
      {"a pattern at any depth", {"--exclude", "*.o", "."}, without({"a.o", "src/x.o"})},
      {"a part on the way", {"--exclude", "gen", "."}, without({"src/gen/y.c"})},
      {"a pattern with '/'", {"--exclude", "src/*.c", "."}, without({"src/x.c"})},
      {"with '/', from the start only", {"--exclude", "gen/y.c", "."}, tree.files},
      {"several",
       {"--exclude", "*.o", "--exclude", "docs", ".", "--exclude", "src/gen"},
       without({"a.o", "src/x.o", "docs/b/c.txt", "src/gen/y.c"})},
      {"no match", {"--exclude", "nothing*", "--exclude", "no/such", "."}, tree.files},
      {"PATHs left out",
       {"--exclude", "*.o", "a.o", "top", "src"},
       without({"a.o", "src/x.o", "build/z", "docs/b/c.txt"})},
  };
  for (const Case& c : cases) {
    const fs::path root = fresh_root("pack-exclude");
    make_tree(root / "tree", tree);
    std::vector<std::string> args = {"../out.pack", "-C", "../tree"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = pack_run(root, root / "work", args);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.what;
    Files unpacked;
    unpack(root, root / "out.pack", c.expected, &unpacked);
    EXPECT_EQ(unpacked, c.expected) << c.what;
  }
  // The pack in the folder it packs: skipped with its warning, whatever is
  // left out beside it.
  const fs::path root = fresh_root("pack-exclude-out");
  make_tree(root / "tree", tree);
  write_file(root / "tree" / "x.pack", "old");
  // Joined to its option: on Windows the start-up would expand a '*' that
  // stands alone, here where a.o is.
  const Result r = pack_run(root, root / "tree", {"x.pack", "--exclude=*.o", "."});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zedarorav-pack: warning: x.pack: the pack being written: skipped\n");
  Files unpacked;
  const Files expected = without({"a.o", "src/x.o"});
  unpack(root, root / "tree" / "x.pack", expected, &unpacked);
  EXPECT_EQ(unpacked, expected);
}

// A stub the unpacker searches past: the pack is found right behind it.
TEST(EndToEndPack, PackBehindAStub) {
  const fs::path root = fresh_root("pack-stub");
  const Tree tree{{{"a", "alpha"}}, {}};
  make_tree(root / "tree", tree);
  write_file(root / "work" / "stub.bin", kJunk);
  const Result r =
      pack_run(root, root / "work", {"--stub", "stub.bin", "../out.pack", "-C", "../tree", "a"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string packed = read_file(root / "out.pack");
  EXPECT_EQ(packed.substr(0, kJunk.size()), kJunk);
  const Result u = run(root, root / "work", {"../out.pack"});
  EXPECT_EQ(u.status, 0);
  EXPECT_EQ(u.out.rfind("Pack data found at offset 100\n", 0), 0u) << u.out;
  EXPECT_EQ(read_file(root / "work" / "a"), "alpha");
}

// PATHs from a file, one a line or each ended by a zero byte.
TEST(EndToEndPack, PathsFromAFile) {
  const fs::path root = fresh_root("pack-files-from");
  const Tree tree{{{"a", "alpha"}, {"d/b", "beta"}, {"c", "gamma"}}, {}};
  make_tree(root / "tree", tree);
  const Files expected = {{"a", "alpha"}, {"d/b", "beta"}};
  struct Case {
    const char* list;
    std::size_t size;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"d\na\n", 4, {"--files-from", "list"}},
      {"d\r\na", 4, {"--files-from=list"}},
      {"d\0a\0", 4, {"--files-from", "list", "-0"}},
  };
  for (const Case& c : cases) {
    write_file(root / "work" / "list", std::string(c.list, c.size));
    std::vector<std::string> args = {"../out.pack", "-C", "../tree"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = pack_run(root, root / "work", args);
    ASSERT_EQ(r.status, 0) << r.err;
    Files unpacked;
    unpack(root, root / "out.pack", expected, &unpacked);
    EXPECT_EQ(unpacked, expected) << c.args.back();
  }
}

struct Refusal {
  const char* what;
  std::function<bool(const fs::path& tree, const fs::path& work)> make;  // false: cannot here
  std::vector<std::string> args;  // run in root/work, OUT "out.pack" there
  std::string err;                // the line, less "zedarorav-pack: " and its end
  bool needs_out = false;         // only with an existing OUT
  bool posix_only = false;
};

bool named_file(const fs::path& at, const std::string& data = "x") {
  fs::create_directories(at.parent_path());
  write_file(at, data);
  return fs::exists(at);
}

TEST(EndToEndPack, RefusalsLeaveNoPack) {
  const fs::path scratch_root = fresh_root("pack-refusals");
  const std::string absolute = fs::absolute(scratch_root / "tree" / "a").string();
  const std::vector<Refusal> cases = {
      {"an absolute path",
       [](auto& t, auto&) { return named_file(t / "a"); },
       {absolute},
       absolute + ": an absolute path; give it relative to the folder of -C"},
      {"a path with '..'",
       [](auto& t, auto&) { return named_file(t / "a"); },
       {"../tree/a"},
       "../tree/a: a path holding '..'"},
      {"a file of 4 GiB",
       [](auto& t, auto&) {
         named_file(t / "big");
         fs::resize_file(t / "big", std::uintmax_t{1} << 32);
         return true;
       },
       {"-C", "../tree", "big"},
       "big: a file of 4 GiB or more, larger than a pack item can be"},
      {"a zero byte in a name",
       [](auto& t, auto& w) {
         named_file(t / "a");
         write_file(w / "list", std::string("a\0b\n", 4));
         return true;
       },
       {"-C", "../tree", "--files-from", "list"},
       "a?b: a name holding a zero byte"},
      {"a link in a folder",
       [](auto& t, auto&) {
         named_file(t / "d" / "a");
         std::error_code e;
         fs::create_symlink("a", t / "d" / "l", e);
         return !e;
       },
       {"-C", "../tree", "d"},
       "d/l: a symbolic link; a pack stores only files (-L packs what it leads to)"},
#ifndef _WIN32
      {"a FIFO in a folder",
       [](auto& t, auto&) {
         named_file(t / "d" / "a");
         return mkfifo((t / "d" / "f").c_str(), 0600) == 0;
       },
       {"-C", "../tree", "."},
       "d/f: a FIFO; a pack stores only files"},
      {"a socket in a folder",
       [](auto& t, auto&) {
         named_file(t / "a");
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = (t / "s").string();
         if (s < 0 || path.size() >= sizeof address.sun_path) return false;
         path.copy(address.sun_path, path.size());
         const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         close(s);
         return bound;
       },
       {"-C", "../tree", "."},
       "s: a socket; a pack stores only files"},
      {"a device in a folder",
       [](auto& t, auto&) {
         named_file(t / "a");
         return mknod((t / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
       },
       {"-C", "../tree", "."},
       "null: a device; a pack stores only files"},
#endif
      {"a name twice",
       [](auto& t, auto&) { return named_file(t / "a"); },
       {"-C", "../tree", "a", "./a"},
       "a: named twice"},
      {"a path that cannot be read",
       [](auto& t, auto&) { return named_file(t / "a"); },
       {"-C", "../tree", "a", "missing"},
       kPosix ? "missing: cannot be read: No such file or directory"
              : "missing: cannot be read: File not found"},
      {"the pack as a path",
       [](auto&, auto&) { return true; },
       {"out.pack"},
       "out.pack: the pack being written cannot be packed",
       true},
      {"the pack as the stub",
       [](auto& t, auto&) { return named_file(t / "a"); },
       {"--stub", "out.pack", "-C", "../tree", "a"},
       "out.pack: the pack being written cannot be its own stub",
       true},
      {"a stub holding a header",
       [](auto& t, auto& w) {
         write_file(w / "stub", "MZ" + pack_writer::pack_header(1) + "rest");
         return named_file(t / "a");
       },
       {"--stub", "stub", "-C", "../tree", "a"},
       "stub: refused as the stub: it holds a pack header at offset 2, which the unpacker would "
       "find first"},
      {"a stub ending in a header begun",
       [](auto& t, auto& w) {
         write_file(w / "stub", std::string(30, '#') + "SFPv" + std::string("\1\0\0\0", 4));
         return named_file(t / "a");
       },
       {"--stub", "stub", "-C", "../tree", "a"},
       "stub: refused as the stub: its last bytes begin a pack header at offset 30, which the "
       "unpacker would find first"},
      {"a device name",
       [](auto& t, auto&) { return named_file(t / "d" / "con.txt"); },
       {"-C", "../tree", "."},
       "d/con.txt: unportable: a device name on Windows",
       false,
       true},
      {"a stream",
       [](auto& t, auto&) { return named_file(t / "a:b"); },
       {"-C", "../tree", "."},
       "a:b: a name the unpacker refuses (absolute)",
       false,
       true},
      {"a colon",
       [](auto& t, auto&) { return named_file(t / "ab:c"); },
       {"-C", "../tree", "."},
       "ab:c: unportable: ':', which Windows takes for a drive or a stream",
       false,
       true},
      {"a trailing dot",
       [](auto& t, auto&) { return named_file(t / "x."); },
       {"-C", "../tree", "."},
       "x.: unportable: a part ending in a dot or a space, which Windows drops",
       false,
       true},
      {"names apart only in case",
       [](auto& t, auto&) { return named_file(t / "A") && named_file(t / "a"); },
       {"-C", "../tree", "."},
       "a: unportable: differs only in case from A, and Windows would write one over the other",
       false,
       true},
      {"bytes of 0x80 and above",
       [](auto& t, auto&) { return named_file(t / fs::u8path("caf\xc3\xa9")); },
       {"-C", "../tree", "."},
       "caf\xc3\xa9: unportable: bytes of 0x80 and above, which Windows reads in its own code page",
       false,
       true},
      {"a backslash",
       [](auto& t, auto&) { return named_file(t / "a\\b"); },
       {"-C", "../tree", "."},
       "a\\b: a name holding '\\', which the unpackers take for a separator",
       false,
       true},
#ifdef _WIN32
      {"a name outside the code page",
       [](auto& t, auto&) { return named_file(t / fs::path(L"a\u4e00b")); },
       {"-C", "../tree", "."},
       "a?b: a name that this system's ANSI code page cannot hold"},
#endif
  };
  for (const Refusal& c : cases) {
    if (c.posix_only && !kPosix) continue;
    for (const bool existing : {false, true}) {
      if (c.needs_out && !existing) continue;
      const fs::path root = fresh_root("pack-refusals");
      fs::create_directories(root / "tree");
      if (!c.make(root / "tree", root / "work")) {
        std::cout << "skipped here: " << c.what << "\n";
        continue;
      }
      if (existing) write_file(root / "work" / "out.pack", "keep me");
      std::vector<std::string> args = {"out.pack"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const Result r = pack_run(root, root / "work", args);
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.err, "zedarorav-pack: " + c.err + "\n") << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      if (existing) {
        EXPECT_EQ(read_file(root / "work" / "out.pack"), "keep me") << c.what;
      } else {
        EXPECT_FALSE(fs::exists(root / "work" / "out.pack")) << c.what;
      }
      EXPECT_FALSE(temporary_in(root / "work")) << c.what;
    }
  }
}

TEST(EndToEndPack, UsageErrors) {
  const fs::path root = fresh_root("pack-usage");
  const std::string usage =
      "zedarorav-pack: usage: zedarorav-pack [-v] [--stub FILE] [--allow-unportable] "
      "[--allow-empty] [-C DIR] [--files-from FILE [-0]] [-L] [--exclude PATTERN]... "
      "[--no-progress] OUT "
      "[PATH...]\n";
  struct Case {
    std::vector<std::string> args;
    std::string first;
  };
  const Case cases[] = {
      {{}, "no OUT given"},
      {{"--bogus", "x.pack"}, "unknown option --bogus"},
      {{"x.pack", "--stub"}, "--stub needs a file"},
      {{"x.pack", "-0"}, "-0 goes with --files-from"},
      {{"-C", "a", "x.pack", "-C", "b"}, "-C is given once: every PATH is relative to it"},
      {{"-Ca", "--directory=b", "x.pack"}, "--stub, --files-from and -C are each given once"},
      {{"--stub", "s", "--stub=t", "x.pack"}, "--stub, --files-from and -C are each given once"},
  };
  for (const Case& c : cases) {
    const Result r = pack_run(root, root / "work", c.args);
    EXPECT_EQ(r.status, 2) << c.first;
    EXPECT_EQ(r.err, "zedarorav-pack: " + c.first + "\n" + usage);
    EXPECT_FALSE(fs::exists(root / "work" / "x.pack"));
  }
  const Result help = pack_run(root, root / "work", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: zedarorav-pack [OPTION...] OUT [PATH...]\n", 0), 0u);
  const Result version = pack_run(root, root / "work", {"x.pack", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zedarorav-pack ", 0), 0u);
  // After "--", a name that looks like an option is a path.
  write_file(root / "work" / "-a", "dash");
  const Result dashed = pack_run(root, root / "work", {"x.pack", "--", "-a"});
  EXPECT_EQ(dashed.status, 0) << dashed.err;
}

// What stands at OUT, judged as each platform's unpacker judges a target: a
// link or a device is never replaced; a replaced file keeps its mode, or its
// hidden and system attributes; and on Windows a read-only file is refused
// before anything is written, as the unpacker there refuses one (POSIX
// replaces it, keeping its mode).
TEST(EndToEndPackOut, WhatStandsAtOut) {
  const std::string not_regular =
      ": not a regular file, which a pack does not replace: remove it first";
  struct Case {
    const char* what;
    std::string out;                                  // as given, in root/work
    std::function<bool(const fs::path& work)> make;   // false: cannot here
    std::string refused;                              // the line, less the program; "": packed
    std::function<void(const fs::path& work)> check;  // after the run
  };
#ifdef _WIN32
  const auto attributes = [](const fs::path& p) { return GetFileAttributesW(p.wstring().c_str()); };
  // Wine makes no links (CreateSymbolicLinkW does nothing there, and
  // FSCTL_SET_REPARSE_POINT is not supported): such a case is skipped.
  const auto is_link = [attributes](const fs::path& p) {
    const DWORD a = attributes(p);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  };
  const std::vector<Case> cases = {
      {"a read-only file", "out.pack",
       [](const fs::path& w) {
         write_file(w / "out.pack", "keep me");
         return SetFileAttributesW((w / "out.pack").wstring().c_str(), FILE_ATTRIBUTE_READONLY) !=
                0;
       },
       "out.pack: a read-only file, which a pack does not replace: clear its read-only flag first",
       [attributes](const fs::path& w) {
         EXPECT_EQ(read_file(w / "out.pack"), "keep me");
         EXPECT_NE(attributes(w / "out.pack") & FILE_ATTRIBUTE_READONLY, 0u);
         SetFileAttributesW((w / "out.pack").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
       }},
      {"a hidden system file", "out.pack",
       [attributes](const fs::path& w) {
         write_file(w / "out.pack", "old");
         const DWORD both = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
         return SetFileAttributesW((w / "out.pack").wstring().c_str(), both) != 0 &&
                (attributes(w / "out.pack") & both) == both;
       },
       "",
       [attributes](const fs::path& w) {
         EXPECT_EQ(attributes(w / "out.pack") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                   DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
         SetFileAttributesW((w / "out.pack").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
       }},
      {"a symbolic link to a file", "out.pack",
       [is_link](const fs::path& w) {
         write_file(w / "target", "kept");
         return CreateSymbolicLinkW((w / "out.pack").wstring().c_str(), L"target", 0) &&
                is_link(w / "out.pack");
       },
       "out.pack" + not_regular,
       [is_link](const fs::path& w) {
         EXPECT_TRUE(is_link(w / "out.pack"));
         EXPECT_EQ(read_file(w / "target"), "kept");
       }},
      {"a junction", "out.pack",
       [is_link](const fs::path& w) {
         fs::create_directories(w / "folder");
         shell("cd /d " + quote(w.string()) + " && mklink /J out.pack folder >NUL 2>&1");
         return is_link(w / "out.pack");
       },
       "out.pack" + not_regular,
       [is_link](const fs::path& w) { EXPECT_TRUE(is_link(w / "out.pack")); }},
      {"a device", "NUL", [](const fs::path&) { return true; }, "NUL" + not_regular,
       [](const fs::path&) {}},
      {"the console", "CON", [](const fs::path&) { return true; }, "CON" + not_regular,
       [](const fs::path&) {}},
  };
#else
  const auto mode = [](const fs::path& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
  };
  const std::vector<Case> cases = {
      {"a read-only file", "out.pack",
       [](const fs::path& w) {
         write_file(w / "out.pack", "keep me");
         return chmod((w / "out.pack").c_str(), 0444) == 0;
       },
       "",
       [mode](const fs::path& w) {
         EXPECT_EQ(read_file(w / "out.pack").rfind("SFPv", 0), 0u);
         EXPECT_EQ(mode(w / "out.pack") & 07777, 0444u);
       }},
      {"a file of mode 0640", "out.pack",
       [](const fs::path& w) {
         write_file(w / "out.pack", "old");
         return chmod((w / "out.pack").c_str(), 0640) == 0;
       },
       "", [mode](const fs::path& w) { EXPECT_EQ(mode(w / "out.pack") & 07777, 0640u); }},
      {"a symbolic link to a file", "out.pack",
       [](const fs::path& w) {
         write_file(w / "target", "kept");
         return symlink("target", (w / "out.pack").c_str()) == 0;
       },
       "out.pack" + not_regular,
       [mode](const fs::path& w) {
         EXPECT_TRUE(S_ISLNK(mode(w / "out.pack")));
         EXPECT_EQ(read_file(w / "target"), "kept");
       }},
      {"a symbolic link to a folder", "out.pack",
       [](const fs::path& w) {
         fs::create_directories(w / "folder");
         return symlink("folder", (w / "out.pack").c_str()) == 0;
       },
       "out.pack" + not_regular,
       [mode](const fs::path& w) { EXPECT_TRUE(S_ISLNK(mode(w / "out.pack"))); }},
      {"a device", "/dev/null", [](const fs::path&) { return true; }, "/dev/null" + not_regular,
       [mode](const fs::path&) { EXPECT_TRUE(S_ISCHR(mode("/dev/null"))); }},
  };
#endif
  for (const Case& c : cases) {
    const fs::path root = fresh_root("pack-at-out"), work = root / "work";
    named_file(root / "tree" / "a", "alpha");
    if (!c.make(work)) {
      std::cout << "skipped here: " << c.what << " (this system made none)\n";
      continue;
    }
    const Result r = pack_run(root, work, {c.out, "-C", "../tree", "a"});
    EXPECT_EQ(r.status, c.refused.empty() ? 0 : 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.refused.empty() ? "" : "zedarorav-pack: " + c.refused + "\n") << c.what;
    EXPECT_FALSE(temporary_in(work)) << c.what;
    c.check(work);
  }
}

// Names at the ANSI code page, judged by their characters as the unpacker
// there judges them: at 932 a trail byte of 0x7C is no '|' and one of 0x5C
// no separator, so these names pack without --allow-unportable, list and
// unpack; a PATH is split so too. CTest runs it again as
// e2e_pack_code_page_932.
TEST(EndToEndPackNames, TrailBytesAreNoCharactersOfTheirOwn) {
#ifdef _WIN32
  if (GetACP() != 932)
    GTEST_SKIP() << "needs code page 932: CTest runs it as e2e_pack_code_page_932";
#else
  GTEST_SKIP() << "ANSI code pages are Windows'; the plan's test judges such names anywhere";
#endif
  const fs::path root = fresh_root("pack-cp932");
  // ポ, 倒, 掛け.txt, レポート.txt: each with a trail byte of 0x7C; 表: 0x5C.
  const Files tree = {{u8"\u30dd", "1"},
                      {u8"\u5012", "22"},
                      {u8"\u639b\u3051.txt", "333"},
                      {u8"\u30ec\u30dd\u30fc\u30c8.txt", "4444"},
                      {u8"\u8868/x", "55555"}};
  make_tree(root / "tree", Tree{tree, {}});
  std::vector<std::string> args = {"../out.pack", "-C", "../tree"};
  for (const auto& [name, data] : tree) args.push_back(name.substr(0, name.find('/')));
  const Result r = pack_run(root, root / "work", args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Listed where the folder 表 stands, as it must for the unpacker.
  fs::create_directories(root / "work" / fs::u8path(u8"\u8868"));
  const Result listed = run_program(ZEDARORAV_LIST_EXE, root, root / "work", {"../out.pack"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  for (const auto& [name, data] : tree) {
    EXPECT_NE(listed.out.find(shown(name)), std::string::npos) << listed.out;
  }
  Files unpacked;
  const std::vector<std::string> order = unpack(root, root / "out.pack", tree, &unpacked);
  EXPECT_EQ(unpacked, tree);
  EXPECT_EQ(order.size(), tree.size());
}

// A pattern of --exclude read by the code page's letters: at 932 the trail
// byte 0x5C of 表 is no separator, so "表*" is a pattern of one part and
// leaves out every name with a part that begins with 表, at any depth.
// CTest runs it as e2e_pack_code_page_932.
TEST(EndToEndPackNames, ExcludedByTheCodePagesLetters) {
#ifdef _WIN32
  if (GetACP() != 932)
    GTEST_SKIP() << "needs code page 932: CTest runs it as e2e_pack_code_page_932";
#else
  GTEST_SKIP() << "ANSI code pages are Windows'; the plan's test matches such patterns anywhere";
#endif
  const fs::path root = fresh_root("pack-cp932-exclude");
  const Files tree = {{u8"d/\u8868x", "1"}, {"d/k", "22"}, {u8"\u8868y", "333"}};
  make_tree(root / "tree", Tree{tree, {}});
  // Joined to its option, so that the start-up expands no wildcard.
  const Result r =
      pack_run(root, root / "work", {"../out.pack", "-C", "../tree", u8"--exclude=\u8868*", "."});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Files expected = {{"d/k", "22"}};
  Files unpacked;
  unpack(root, root / "out.pack", expected, &unpacked);
  EXPECT_EQ(unpacked, expected);
}

// Every line that carries a name prints it as the unpacker prints names:
// in the ANSI code page, where bytes 0x80 to 0x9F are letters (š is 0x9A at
// 1252; Ａ is 82 60 at 932), the other name of a pair too.
TEST(EndToEndPackNames, NamesInLinesAsTheUnpackerPrintsThem) {
#ifdef _WIN32
  const unsigned code_page = GetACP();
  // The name on disk and another case of it: on Windows both reach one file.
  std::string lower, upper;
  if (code_page == 1252) {
    lower = u8"\u0161", upper = u8"\u0160";  // š, Š
  } else if (code_page == 932) {
    lower = u8"\uff41", upper = u8"\uff21";  // ａ, Ａ
  } else {
    GTEST_SKIP() << "no case for code page " << code_page;
  }
#else
  GTEST_SKIP() << "names of 0x80 and above are refused on POSIX before their case is judged";
  const std::string lower, upper;
#endif
  const fs::path root = fresh_root("pack-message-names");
  make_tree(root / "tree", Tree{{{lower, "1"}}, {}});
  const Result r = pack_run(root, root / "work", {"out.pack", "-C", "../tree", lower, upper});
  EXPECT_EQ(r.status, 1);
  // The later name in byte order is the one refused.
  EXPECT_EQ(r.err, "zedarorav-pack: " + shown(lower) + ": unportable: differs only in case from " +
                       shown(upper) + ", and Windows would write one over the other\n");
  EXPECT_FALSE(fs::exists(root / "work" / "out.pack"));
}

// A file named by its short (8.3) name beside its long one, or reached
// through a folder's short name, would be two items of one file, and the
// unpacker would refuse the short name over the file it had just written:
// refused before anything is written, as a name twice is. Hard links are
// files of their own names, and stay two items.
TEST(EndToEndPackNames, OneFileByItsShortNameIsNamedTwice) {
  const fs::path root = fresh_root("pack-short-names"), tree = root / "tree";
  named_file(tree / "longfilename.txt", "long");
  named_file(tree / "longfoldername" / "x", "x");
  std::error_code e;
  fs::create_hard_link(tree / "longfilename.txt", tree / "hardlink.txt", e);
  if (!e) {
    const Result r = pack_run(root, root / "work",
                              {"../out.pack", "-C", "../tree", "longfilename.txt", "hardlink.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    Files unpacked;
    unpack(root, root / "out.pack", {}, &unpacked);
    EXPECT_EQ(unpacked, (Files{{"hardlink.txt", "long"}, {"longfilename.txt", "long"}}));
    fs::remove(root / "out.pack");
  } else {
    std::cout << "no hard links here\n";
  }
#ifdef _WIN32
  const auto short_of = [](const fs::path& p) {
    wchar_t name[MAX_PATH];
    const DWORD n = GetShortPathNameW(p.wstring().c_str(), name, MAX_PATH);
    return n > 0 && n < MAX_PATH ? fs::path(name).filename().string() : std::string();
  };
  const std::string file = short_of(tree / "longfilename.txt");
  const std::string folder = short_of(tree / "longfoldername");
  if (file.empty() || file == "longfilename.txt" || folder.empty() || folder == "longfoldername") {
    GTEST_SKIP() << "no short names here";
  }
  const struct {
    std::vector<std::string> paths;
    std::string line;
  } cases[] = {
      {{"longfilename.txt", file}, file + ": named twice: a short (8.3) name of longfilename.txt"},
      {{folder, "longfoldername"},
       folder + "/x: named twice: a short (8.3) name of longfoldername/x"},
      {{"longfoldername", folder + "\\x"},
       folder + "/x: named twice: a short (8.3) name of longfoldername/x"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"../out.pack", "-C", "../tree"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    for (const bool allow : {false, true}) {
      if (allow) args.push_back("--allow-unportable");
      const Result r = pack_run(root, root / "work", args);
      EXPECT_EQ(r.status, 1) << c.line;
      EXPECT_EQ(r.err, "zedarorav-pack: " + c.line + "\n");
      EXPECT_FALSE(fs::exists(root / "out.pack")) << c.line;
    }
  }
  // A short name alone is no second name of anything.
  const Result alone = pack_run(root, root / "work", {"../out.pack", "-C", "../tree", file});
  EXPECT_EQ(alone.status, 0) << alone.err;
#endif
}

// The same tree packed twice, as differently as a machine allows: the same
// bytes.
TEST(EndToEndPack, SamePackUnderAnotherSetting) {
  const fs::path root = fresh_root("pack-twice");
  Tree tree = many_in_one_folder();
  tree.files["e/large"] = kLarge;
  tree.files["f"] = "f";
  make_tree(root / "tree", tree);
  fs::create_directories(root / "w2" / "deeper");
#ifdef _WIN32
  const std::string first = "set TZ=UTC&& ", second = "set TZ=JST-9&& ";
#else
  const std::string first = "umask 022 && export TZ=UTC LC_ALL=C &&",
                    second = "umask 077 && export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 &&";
#endif
  const Result a = pack_run(root, root / "work", {"../one.pack", "-C", "../tree", "."}, first);
  ASSERT_EQ(a.status, 0) << a.err;
  // Other times on every file, and the tree listed afresh.
  for (const auto& [name, data] : tree.files) {
    fs::last_write_time(root / "tree" / name,
                        fs::file_time_type::clock::now() - std::chrono::hours(50));
  }
  const Result b =
      pack_run(root, root / "w2" / "deeper", {"../../two.pack", "-C", "../../tree", "."}, second);
  ASSERT_EQ(b.status, 0) << b.err;
#ifdef _WIN32
  EXPECT_EQ(read_file(root / "one.pack"), read_file(root / "two.pack"));
#else
  EXPECT_EQ(shell("cmp " + quote((root / "one.pack").string()) + " " +
                  quote((root / "two.pack").string())),
            0);
#endif
}

// Ended while it writes, the pack leaves nothing of its temporary file, and
// the OUT that was there stays whole. On POSIX the file has no name until it
// is complete, so even SIGKILL leaves nothing; where the file system has no
// unnamed files, a signal's handler removes the named one. On Windows
// TerminateProcess ends it, as taskkill /f does, and the deletion mark set on
// the file from its creation removes it.
TEST(EndToEndPack, EndedWhileWritingLeavesNothing) {
  // SIGQUIT would dump core.
  for (const int how : {0, 1}) {
    const fs::path root = fresh_root("pack-ended"), work = root / "work";
    // A sparse file of 1 GiB: its copy takes long enough to be ended midway.
    fs::create_directories(root / "tree");
    write_file(root / "tree" / "big", "");
    fs::resize_file(root / "tree" / "big", std::uintmax_t{1} << 30);
    write_file(work / "out.pack", "keep me");
    const auto wait_until = [](auto seen) {
      for (int waited = 0; waited < 20000; ++waited) {
        if (seen()) return true;
#ifdef _WIN32
        Sleep(1);
#else
        usleep(1000);
#endif
      }
      return false;
    };
#ifdef _WIN32
    if (how == 1) continue;
    std::wstring command = L"\"" + fs::path(kPackExe).wstring() + L"\" out.pack -C ..\\tree big";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               work.wstring().c_str(), &startup, &process));
    CloseHandle(process.hThread);
    EXPECT_TRUE(wait_until([&] { return temporary_in(work); }));
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
#else
    const int sig = how == 0 ? SIGTERM : SIGKILL;
    const pid_t pid = spawn_program(kPackExe, work, "out.pack -C ../tree big");
    ASSERT_GT(pid, 0);
    // The pack's file open in `work`, named or not.
    const std::string prefix = fs::canonical(work).string() + "/";
    std::string open_file;
    EXPECT_TRUE(wait_until([&] {
      std::error_code e;
      for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e)) {
        const std::string target = fs::read_symlink(fd.path(), e).string();
        if (target.rfind(prefix, 0) == 0) {
          open_file = target;
          return true;
        }
      }
      return false;
    }));
    const bool unnamed =
        open_file.size() > 10 && open_file.compare(open_file.size() - 10, 10, " (deleted)") == 0;
    if (sig == SIGKILL && !unnamed) {
      kill(pid, SIGTERM);
      wait_for(pid);
      std::cout << "no unnamed files here: SIGKILL would leave the named one\n";
      continue;
    }
    kill(pid, sig);
    EXPECT_EQ(wait_for(pid), 128 + sig);
#endif
#ifdef _WIN32
    // Wine's server closes an ended process's handles, and so deletes its
    // temporary file, a moment after the process is seen ended.
    wait_until([&] { return !temporary_in(work); });
#endif
    EXPECT_FALSE(temporary_in(work)) << how;
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(work)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"out.pack"}) << how;
    EXPECT_EQ(read_file(work / "out.pack"), "keep me") << how;
  }
}

// Shell words that make `folder` the temporary folder of the run.
std::string temporary_folder(const fs::path& folder) {
  fs::create_directories(folder);
#ifdef _WIN32
  return "set TMP=" + folder.string() + "&& set TEMP=" + folder.string() + "&& ";
#else
  return "export TMPDIR=" + quote(folder.string()) + " &&";
#endif
}

bool empty_folder(const fs::path& folder) { return fs::is_empty(folder); }

// The search the unpacker runs, on a file as written: where it finds the
// pack header, or nothing.
pack::Location searched(const fs::path& file) {
  const std::unique_ptr<pack::InputStream> in = pack::platform::open_input(file.c_str());
  if (!in) return pack::Location{};
  return pack::find_pack(*in);
}

// A stub is taken exactly where the unpacker's whole search, run on the file
// written, finds the pack right behind it; a stub refused is one where that
// search, run on the file that would have been written, takes an earlier
// place, which the line names. Random stubs and packs, with headers and their
// beginnings planted anywhere, at the end and across the search's window.
TEST(EndToEndPackRuns, StubTakenExactlyWhereTheSearchFindsThePack) {
  std::mt19937 random(20261219);
  const std::string header_start = pack_header(1).substr(0, 8);
  const auto below = [&](std::size_t n) {
    return static_cast<std::size_t>(random() % static_cast<std::uint32_t>(n));
  };
  int taken = 0, refused = 0;
  for (int round = 0; round < 48; ++round) {
    // The stub: filler of few letters, so that near misses come often.
    std::size_t length = 1 + below(300);
    if (round % 6 == 5) length = pack::kScanWindow - 40 + below(80);
    if (round % 12 == 11) length = 2 * pack::kScanWindow + below(50);
    std::string stub;
    stub.reserve(length + 16);
    for (std::size_t i = 0; i < length; ++i) stub += "SFPv\1\0#"[below(7)];
    switch (below(5)) {
      case 0: {  // a header, or the item header that passes for one, inside
        const std::string planted =
            below(2) == 0 ? pack_header(static_cast<std::uint32_t>(below(9))) : item_header(1, 7);
        std::size_t at = below(stub.size());
        // Across the window's end, where the search reads on.
        if (stub.size() > pack::kScanWindow && below(2) == 0) {
          at = pack::kScanWindow - 16 + below(16);
        }
        stub.replace(at, std::min(planted.size(), stub.size() - at), planted);
        break;
      }
      case 1:  // a header's first bytes at its end
        stub += header_start.substr(0, 1 + below(8));
        break;
      case 2:  // a header whole at its very end
        stub += pack_header(static_cast<std::uint32_t>(below(3)));
        break;
      default:
        break;
    }
    Files files;
    const std::size_t items = below(4);
    for (std::size_t i = 0; i < items; ++i) {
      files["f" + std::to_string(i)] = std::string(below(40), static_cast<char>('a' + i));
    }
    const fs::path root = fresh_root("pack-stub-property"), work = root / "work";
    make_tree(root / "tree", Tree{files, {}});
    write_file(work / "stub", stub);
    std::vector<std::string> args = {"--stub", "stub", "--allow-empty", "out.pack"};
    if (items > 0) args.insert(args.end(), {"-C", "../tree", "."});
    const Result r = pack_run(root, work, args);
    SCOPED_TRACE("round " + std::to_string(round) + ", a stub of " + std::to_string(stub.size()) +
                 " bytes, " + std::to_string(items) + " items");
    std::vector<pack_writer::Item> in_order;
    for (const auto& [name, data] : files) in_order.push_back({name, data});
    const std::string packed = pack_writer::pack(in_order);
    if (r.status == 0) {
      ++taken;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_file(work / "out.pack"), stub + packed);
      const pack::Location found = searched(work / "out.pack");
      EXPECT_EQ(found.where, pack::Located::kBehind);
      EXPECT_EQ(found.offset, stub.size());
      EXPECT_EQ(found.header.item_count, items);
    } else {
      ++refused;
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_FALSE(fs::exists(work / "out.pack"));
      write_file(work / "would.pack", stub + packed);
      const pack::Location found = searched(work / "would.pack");
      ASSERT_TRUE(found.found()) << r.err;
      EXPECT_LT(found.offset, stub.size()) << r.err;
      const std::string where =
          found.offset == 0 ? "at its start" : "at offset " + std::to_string(found.offset);
      const std::string what = found.offset + 16 <= stub.size()
                                   ? "it holds a pack header "
                                   : "its last bytes begin a pack header ";
      EXPECT_EQ(r.err, "zedarorav-pack: stub: refused as the stub: " + what + where +
                           ", which the unpacker would find first\n");
    }
    EXPECT_FALSE(temporary_in(work));
  }
  // Both sides met, or the stubs prove nothing.
  EXPECT_GT(taken, 8);
  EXPECT_GT(refused, 8);
}

struct EmptyCase {
  const char* what;
  std::vector<std::string> args;  // run in root/work; OUT is out.pack, which holds "keep me"
  std::string list;               // the file "list", where one is named
  int status;
  std::string err;
  std::string stub;  // where the pack of no items is made: the bytes before it
};

// A pack of no items only where --allow-empty asks for one: without it, no
// PATH is a usage error, and an empty list or folders with no file a
// refusal that keeps OUT.
TEST(EndToEndPackRuns, EmptyPacksOnlyWhereAsked) {
  const std::string usage =
      "zedarorav-pack: usage: zedarorav-pack [-v] [--stub FILE] [--allow-unportable] "
      "[--allow-empty] [-C DIR] [--files-from FILE [-0]] [-L] [--exclude PATTERN]... "
      "[--no-progress] OUT "
      "[PATH...]\n";
  const std::string allow = "; --allow-empty makes a pack of no items\n";
  const std::vector<EmptyCase> cases = {
      {"no PATH", {"out.pack"}, "", 2, "zedarorav-pack: no PATH given" + allow + usage, ""},
      {"no PATH, an empty pack asked for", {"--allow-empty", "out.pack"}, "", 0, "", ""},
      {"an empty list",
       {"out.pack", "--files-from", "list"},
       "",
       1,
       "zedarorav-pack: list: names no PATH" + allow,
       ""},
      {"a list of empty lines",
       {"out.pack", "--files-from", "list"},
       "\n\r\n\n",
       1,
       "zedarorav-pack: list: names no PATH" + allow,
       ""},
      {"an empty list, an empty pack asked for",
       {"out.pack", "--files-from", "list", "--allow-empty"},
       "",
       0,
       "",
       ""},
      {"a folder with no file",
       {"out.pack", "-C", "../tree", "e"},
       "",
       1,
       "zedarorav-pack: warning: e: an empty folder, which a pack cannot hold: skipped\n"
       "zedarorav-pack: no file to pack in the PATHs given" +
           allow,
       ""},
      {"an empty pack behind a stub",
       {"--stub", "stub", "--allow-empty", "out.pack"},
       "",
       0,
       "",
       "stubstub"},
  };
  for (const EmptyCase& c : cases) {
    const fs::path root = fresh_root("pack-empty"), work = root / "work";
    fs::create_directories(root / "tree" / "e");
    write_file(work / "out.pack", "keep me");
    write_file(work / "list", c.list);
    write_file(work / "stub", "stubstub");
    const Result r = pack_run(root, work, c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_FALSE(temporary_in(work)) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(read_file(work / "out.pack"), "keep me") << c.what;
      continue;
    }
    EXPECT_EQ(read_file(work / "out.pack"), c.stub + pack_header(0)) << c.what;
    // The unpacker finds it, behind the stub too.
    const Result u = run(root, work, {"out.pack"});
    EXPECT_EQ(u.status, 0) << c.what << ": " << u.err;
    EXPECT_EQ(u.out, (c.stub.empty()
                          ? std::string()
                          : "Pack data found at offset " + std::to_string(c.stub.size()) + "\n") +
                         "out.pack contains 0 files.\nSuccessfully unpacked out.pack\n")
        << c.what;
  }
}

struct ToStandardOutput {
  const char* what;
  std::vector<std::string> args;  // run in root/work, the tree in root/tree
  int status;
  std::string err;
  std::string out_to;  // where not a file of the test's
  bool posix_only = false;
};

// OUT "-": the pack made whole in an unnamed file of the temporary folder,
// which nothing is left of, and sent to the standard output only once every
// check has passed: a refusal sends nothing.
TEST(EndToEndPackRuns, DashIsTheStandardOutput) {
  const Tree tree{{{"a", "alpha"}, {"d/b", "beta"}, {"large", kLarge}}, {}};
  const std::vector<ToStandardOutput> cases = {
      {"a tree", {"-", "-C", "../tree", "."}, 0, "", "", false},
      {"options after it", {"-C", "../tree", "-", "a", "d", "large"}, 0, "", "", false},
      {"a refusal",
       {"-", "-C", "../tree", "a", "./a"},
       1,
       "zedarorav-pack: a: named twice\n",
       "",
       false},
      {"a PATH that cannot be read",
       {"-", "-C", "../tree", "a", "missing"},
       1,
       kPosix ? "zedarorav-pack: missing: cannot be read: No such file or directory\n"
              : "zedarorav-pack: missing: cannot be read: File not found\n",
       "",
       false},
      {"closed",
       {"-", "-C", "../tree", "."},
       1,
       "zedarorav-pack: -: the standard output is closed, where the pack would go\n",
       "&-",
       true},
  };
  for (const ToStandardOutput& c : cases) {
    if (c.posix_only && !kPosix) continue;
    const fs::path root = fresh_root("pack-dash"), work = root / "work";
    make_tree(root / "tree", tree);
    const Result r =
        pack_run_raw(root, work, c.args, temporary_folder(root / "temporary"), c.out_to);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(r.out, pack_writer::pack({{"a", "alpha"}, {"d/b", "beta"}, {"large", kLarge}}))
          << c.what;
    } else {
      EXPECT_EQ(r.out, "") << c.what;
    }
    EXPECT_TRUE(empty_folder(root / "temporary")) << c.what;
    EXPECT_FALSE(temporary_in(work)) << c.what;
    EXPECT_FALSE(fs::exists(work / "-")) << c.what;
  }
}

// "./-" names a file "-", which the unpacker, to which "-" is a file name,
// unpacks; and the file the standard output goes to is skipped as the pack.
TEST(EndToEndPackRuns, DashNamesAFileOnlyWithAFolder) {
  const fs::path root = fresh_root("pack-dash-file"), work = root / "work";
  make_tree(root / "tree", Tree{{{"a", "alpha"}}, {}});
  const Result r = pack_run(root, work, {"./-", "-C", "../tree", "a"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work / "-"), pack_writer::pack({{"a", "alpha"}}));
  const fs::path into = root / "into";
  fs::create_directories(into);
  fs::copy_file(work / "-", into / "-");
  const Result u = run(root, into, {"-"});
  EXPECT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(read_file(into / "a"), "alpha");
  // `zedarorav-pack - . > x.pack` in the folder packed: x.pack is the pack.
  const Result own =
      pack_run_raw(root, root / "tree", {"-", "."}, "", quote((root / "tree" / "x.pack").string()));
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.err, "zedarorav-pack: warning: x.pack: the pack being written: skipped\n");
  EXPECT_EQ(read_file(root / "tree" / "x.pack"), pack_writer::pack({{"a", "alpha"}}));
}

// A closed pipe, its reading end gone before the pack is sent: one line and
// status 1, not the signal's end.
TEST(EndToEndPackRuns, DashIntoAClosedPipe) {
  const fs::path root = fresh_root("pack-dash-pipe"), work = root / "work";
  make_tree(root / "tree", Tree{{{"a", "alpha"}, {"large", kLarge}}, {}});
  const fs::path err = root / "err";
#ifdef _WIN32
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherited, 0));
  CloseHandle(read_end);
  const HANDLE err_file = CreateFileW(err.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inherited, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(err_file, INVALID_HANDLE_VALUE);
  std::wstring command = L"\"" + fs::path(kPackExe).wstring() + L"\" - -C ..\\tree .";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = err_file;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             work.wstring().c_str(), &startup, &process));
  CloseHandle(write_end);
  CloseHandle(err_file);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  EXPECT_EQ(status, 1u);
  const std::string line = plain(read_file(err));
  EXPECT_EQ(line.rfind("zedarorav-pack: -: cannot send it to the standard output: ", 0), 0u)
      << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
#else
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const pid_t pid =
      spawn_program(kPackExe, work, "- -C ../tree . 2>" + quote(err.string()), ends[1]);
  close(ends[1]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for(pid), 1);
  EXPECT_EQ(read_file(err), "zedarorav-pack: -: cannot send it to the standard output: " +
                                std::string(std::strerror(EPIPE)) + "\n");
#endif
  EXPECT_FALSE(temporary_in(work));
}

// At a terminal, the pack is refused with one line, before anything is
// walked or written.
TEST(EndToEndPackRuns, DashAtATerminalIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a console as the standard output, which the test's shell does not give";
#else
  const fs::path root = fresh_root("pack-dash-terminal"), work = root / "work";
  make_tree(root / "tree", Tree{{{"a", "alpha"}}, {}});
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0) << std::strerror(errno);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0) << std::strerror(errno);
  const fs::path err = root / "err";
  const pid_t pid =
      spawn_program(kPackExe, work, "- -C ../tree a 2>" + quote(err.string()), terminal);
  close(terminal);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for(pid), 1);
  pollfd p{master, POLLIN, 0};
  std::string seen;
  while (poll(&p, 1, 0) > 0) {
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  EXPECT_EQ(seen, "");
  EXPECT_EQ(read_file(err),
            "zedarorav-pack: -: the standard output is a terminal, to which a pack is not "
            "written: redirect it, or name a file\n");
#endif
}

// Past the file size limit the write fails with EFBIG, which the packer
// reports in one line, status 1, OUT kept and no temporary file left; not
// SIGXFSZ's silent end. The limit of the unpacker's case, here without its
// signal ignored by the shell.
TEST(EndToEndPackRuns, FileSizeLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a file size limit on the child process, which Windows does not have";
#else
  const struct {
    const char* what;
    std::string big;  // the file packed: in the buffer, or copied on its own
    bool existing;
    std::string out;
  } cases[] = {
      {"a new pack, a small file", std::string(60000, 's'), false, "out.pack"},
      {"an old pack kept", std::string(60000, 's'), true, "out.pack"},
      {"a large file, copied on its own", kLarge, true, "out.pack"},
      {"to the standard output, nothing sent", kLarge, false, "-"},
  };
  for (const auto& c : cases) {
    const fs::path root = fresh_root("pack-size-limit"), work = root / "work";
    make_tree(root / "tree", Tree{{{"big", c.big}}, {}});
    if (c.existing) write_file(work / "out.pack", "keep me");
    const Result r = pack_run_raw(root, work, {c.out, "-C", "../tree", "big"},
                                  temporary_folder(root / "temporary") + " ulimit -f 64 &&");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "zedarorav-pack: " + c.out + ": cannot write: " + std::strerror(EFBIG) + "\n")
        << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    if (c.existing) {
      EXPECT_EQ(read_file(work / "out.pack"), "keep me") << c.what;
    } else {
      EXPECT_FALSE(fs::exists(work / "out.pack")) << c.what;
    }
    EXPECT_FALSE(temporary_in(work)) << c.what;
    EXPECT_TRUE(empty_folder(root / "temporary")) << c.what;
  }
#endif
}

// A new OUT behind a stub takes the stub's execute bits, less the umask, as
// cp gives a new file its source's mode; one replaced keeps its own.
TEST(EndToEndPackRuns, StubExecuteBits) {
#ifdef _WIN32
  GTEST_SKIP() << "no execute bits on Windows";
#else
  const struct {
    const char* what;
    int stub_mode;  // -1: no stub
    int old_mode;   // -1: no OUT before
    const char* umask;
    int mode;
  } cases[] = {
      {"an executable stub", 0755, -1, "022", 0755},
      {"the owner's execute bit alone", 0700, -1, "022", 0744},
      {"a tighter umask", 0755, -1, "077", 0700},
      {"a stub that is not executable", 0644, -1, "022", 0644},
      {"no stub", -1, -1, "022", 0644},
      {"a pack replaced keeps its mode", 0755, 0640, "022", 0640},
  };
  for (const auto& c : cases) {
    const fs::path root = fresh_root("pack-execute-bits"), work = root / "work";
    make_tree(root / "tree", Tree{{{"a", "alpha"}}, {}});
    std::vector<std::string> args = {"out.pack", "-C", "../tree", "a"};
    if (c.stub_mode >= 0) {
      write_file(work / "stub", "#!/bin/sh\nexit 0\n");
      chmod((work / "stub").c_str(), static_cast<mode_t>(c.stub_mode));
      args.insert(args.begin(), {"--stub", "stub"});
    }
    if (c.old_mode >= 0) {
      write_file(work / "out.pack", "old");
      chmod((work / "out.pack").c_str(), static_cast<mode_t>(c.old_mode));
    }
    const Result r = pack_run(root, work, args, std::string("umask ") + c.umask + " &&");
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    struct stat st;
    ASSERT_EQ(stat((work / "out.pack").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.mode)) << c.what;
  }
#endif
}

// A refusal of unportable names counts them and names the first few, the
// first in its own words; a name that no pack can hold comes first, since
// --allow-unportable would not let it by.
TEST(EndToEndPackRuns, UnportableNamesCounted) {
  if (!kPosix) GTEST_SKIP() << "Windows cannot make the names it refuses";
  std::vector<std::string> many;
  for (int i = 0; i < 201; ++i) many.push_back("n" + std::to_string(1000 + i) + ":x");
  const struct {
    const char* what;
    std::vector<std::string> names;
    std::string err;
  } cases[] = {
      {"one",
       {"ok", "x."},
       "x.: unportable: a part ending in a dot or a space, which Windows drops"},
      {"two",
       {"ab:c", "ok", "x."},
       "ab:c: unportable: ':', which Windows takes for a drive or a stream; 2 names are not "
       "portable: ab:c, x.; --allow-unportable packs them"},
      {"many", many,
       "n1000:x: unportable: ':', which Windows takes for a drive or a stream; 201 names are not "
       "portable; the first: n1000:x, n1001:x, n1002:x; --allow-unportable packs them"},
      {"a pair in case first in stored order",
       {"A", "a", "bc:d"},
       "a: unportable: differs only in case from A, and Windows would write one over the other; 2 "
       "names are not portable: a, bc:d; --allow-unportable packs them"},
      {"names shown without their controls",
       {"a\x1b[2Jb:", "c\xe2\x80\xae:"},
       "a?[2Jb:: unportable: a control character, which Windows refuses in names; 2 names are not "
       "portable: a?[2Jb:, c?:; --allow-unportable packs them"},
      {"a name no pack holds after them",
       {"ab:c", "bc:d", "z\\y"},
       "z\\y: a name holding '\\', which the unpackers take for a separator"},
  };
  for (const auto& c : cases) {
    const fs::path root = fresh_root("pack-unportable"), work = root / "work";
    Files files;
    for (const std::string& n : c.names) files[n] = "x";
    make_tree(root / "tree", Tree{files, {}});
    write_file(work / "out.pack", "keep me");
    const Result r = pack_run(root, work, {"out.pack", "-C", "../tree", "."});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "zedarorav-pack: " + c.err + "\n") << c.what;
    EXPECT_EQ(read_file(work / "out.pack"), "keep me") << c.what;
    // Let through, they pack.
    const Result allowed =
        pack_run(root, work, {"out.pack", "--allow-unportable", "-C", "../tree", "."});
    EXPECT_EQ(allowed.status, c.err.find("unportable") != std::string::npos ? 0 : 1) << c.what;
  }
}

// -v names each item on the error stream as it is packed, alone on its line
// and as the unpacker prints names; without it a run that succeeds is silent.
TEST(EndToEndPackRuns, VerboseNamesEachItem) {
  const struct {
    const char* what;
    Files files;
    std::vector<std::string> args;  // after OUT
    std::string err;
    bool to_standard_output = false;
    bool posix_only = false;
  } cases[] = {
      {"silent without it", {{"b", "1"}, {"a/c", "2"}}, {"-C", "../tree", "."}, ""},
      {"in stored order",
       {{"b", "1"}, {"a/c", "2"}, {"a-", "3"}},
       {"-v", "-C", "../tree", "."},
       "a-\na/c\nb\n"},
      {"the long name, to the standard output",
       {{"b", "1"}, {"large", kLarge}},
       {"--verbose", "-C", "../tree", "."},
       "b\nlarge\n",
       true},
      {"a refusal lists nothing",
       {{"a", "1"}},
       {"-v", "-C", "../tree", "a", "a"},
       "zedarorav-pack: a: named twice\n"},
      {"names shown without their controls and marks",
       {{"a\x1b]0;x\x07", "1"},
        {"b\xe2\x80\xae"
         "c",
         "2"}},
       {"-v", "--allow-unportable", "-C", "../tree", "."},
       "a?]0;x?\nb?c\n",
       false,
       true},
  };
  for (const auto& c : cases) {
    if (c.posix_only && !kPosix) continue;
    const fs::path root = fresh_root("pack-verbose"), work = root / "work";
    make_tree(root / "tree", Tree{c.files, {}});
    std::vector<std::string> args = {c.to_standard_output ? "-" : "out.pack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = pack_run_raw(root, work, args);
    EXPECT_EQ(r.err, c.err) << c.what;
    if (c.err.find("zedarorav-pack: ") != std::string::npos) continue;
    EXPECT_EQ(r.status, 0) << c.what;
    std::vector<pack_writer::Item> in_order;
    for (const auto& [name, data] : c.files) in_order.push_back({name, data});
    EXPECT_EQ(c.to_standard_output ? r.out : read_file(work / "out.pack"),
              pack_writer::pack(in_order))
        << c.what;
  }
}

}  // namespace
}  // namespace e2e
