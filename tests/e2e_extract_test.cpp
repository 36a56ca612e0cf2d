// SPDX-License-Identifier: MIT
// zedarorav-extract from outside: the chosen folder, the folders it makes and
// refuses, NAMEs, --keep, -O, a pack from standard input, usage errors, and
// the unpacker's own unpacking on random packs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "tests/e2e_harness.h"
#include "tests/random_pack.h"

namespace e2e {
namespace {

const std::string kExtract = fs::absolute(ZEDARORAV_EXTRACT_EXE).make_preferred().string();
const std::string kUnpack = fs::absolute(ZEDARORAV_EXE).make_preferred().string();
const std::string kPrefix = "zedarorav-extract: ";
const std::string kUsage =
    kPrefix +
    "usage: zedarorav-extract [-C DIR] [--keep] [-O] [--no-progress] [--] PACK|- [NAME...]\n";
const std::string kTwoLines =
    lines({kContains2, "Extracting a.txt (5 bytes)", "Extracting b.bin (5 bytes)", kSuccess});

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Until the Windows chosen folder is built, every case here would only meet
// its stub.
bool chosen_folder_not_built() {
  pack::platform::FolderTrouble trouble;
  std::string reason;
  const pack::platform::PathChar here[] = {'.', 0};
  return !pack::platform::chosen_folder(here, pack::platform::Existing::kReplace, &trouble,
                                        &reason) &&
         reason == "not built yet";
}
#define SKIP_UNTIL_BUILT()                                                 \
  if (chosen_folder_not_built()) {                                         \
    GTEST_SKIP() << "the chosen folder is not built on this platform yet"; \
  }

Result extract(const fs::path& root, const fs::path& work, const std::vector<std::string>& args,
               RunOptions options = {}, const std::string& out_to = "") {
  return run_program(kExtract, root, work, args, options, out_to);
}

// A NAME as typed, its wildcards reaching the program. The harness quotes
// an argument without '*' itself, and leaves one with '*' bare for the
// wildcard to be expanded: quoted here for the POSIX shell; on Windows left
// bare, which cmd passes on as it is, so that the case fails if the
// program's start-up expands it.
std::string typed(const std::string& pattern) {
  return kWindows || pattern.find('*') == std::string::npos ? pattern : "'" + pattern + "'";
}

// Everything under `dir` but the pack.
Files made_in(const fs::path& dir) {
  Files found = list(dir, dir);
  found.erase("in.pack");
  return found;
}

void make_link(const std::string& target, const fs::path& at) {
#ifdef _WIN32
  (void)target;
  (void)at;
#else
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at.string();
#endif
}

// -C: where the items go, and the folder made or refused before the pack
// is read.
TEST(EndToEndExtract, ChosenFolder) {
  SKIP_UNTIL_BUILT();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Files before;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    int status;
    std::string out;
    std::string err_start;  // the whole line but the system's words
    Files after;            // what stands in the working folder then
  };
  const Case cases[] = {
      {"new",
       {"-C", "out", "in.pack"},
       {},
       {},
       0,
       kTwoLines,
       "",
       {{"out/", ""}, {"out/a.txt", "alpha"}, {"out/b.bin", kTwoFiles.at("b.bin")}}},
      {"existing, its files kept or replaced",
       {"-C", "out", "in.pack"},
       {{"out/old", "old"}, {"out/a.txt", "was"}},
       {},
       0,
       kTwoLines,
       "",
       {{"out/", ""},
        {"out/old", "old"},
        {"out/a.txt", "alpha"},
        {"out/b.bin", kTwoFiles.at("b.bin")}}},
      {"relative pack from the starting folder",
       {"-C", "out", "packs/in.pack"},
       {{"packs/in.pack", kTwo}},
       {},
       0,
       lines({"packs/in.pack contains 2 files.", "Extracting a.txt (5 bytes)",
              "Extracting b.bin (5 bytes)", "Successfully unpacked packs/in.pack"}),
       "",
       {{"packs/", ""},
        {"packs/in.pack", kTwo},
        {"out/", ""},
        {"out/a.txt", "alpha"},
        {"out/b.bin", kTwoFiles.at("b.bin")}}},
      {"parent missing",
       {"-C", "no/out", "in.pack"},
       {},
       {},
       1,
       "",
       kPrefix + "cannot make the folder no/out: ",
       {}},
      {"a file",
       {"-C", "f", "in.pack"},
       {{"f", "file"}},
       {},
       1,
       "",
       kPrefix + "cannot enter the folder f: ",
       {{"f", "file"}}},
      {"a file, given twice",
       {"-C", "f", "-C", "g", "in.pack"},
       {{"f", "file"}},
       {},
       2,
       "",
       kPrefix + "-C given twice\n" + kUsage,
       {{"f", "file"}}},
      // As the user names it, DIR may pass through a link.
      {"through a link",
       {"-C", "via/out", "in.pack"},
       {{"real/", ""}},
       {{"via", "real"}},
       0,
       kTwoLines,
       "",
       {{"real/", ""},
        {"real/out/", ""},
        {"real/out/a.txt", "alpha"},
        {"real/out/b.bin", kTwoFiles.at("b.bin")},
        {"via/", ""}}},
      {"a link itself",
       {"-C", "via", "in.pack"},
       {{"real/", ""}},
       {{"via", "real"}},
       0,
       kTwoLines,
       "",
       {{"real/", ""},
        {"real/a.txt", "alpha"},
        {"real/b.bin", kTwoFiles.at("b.bin")},
        {"via/", ""}}},
  };
  for (const Case& c : cases) {
    if (kWindows && !c.links.empty()) continue;  // links are POSIX's cases
    SCOPED_TRACE(c.name);
    const fs::path root = fresh_root("extract-dir"), work = root / "work";
    write_file(work / "in.pack", kTwo);
    for (const auto& [name, content] : c.before) {
      if (name.back() == '/') {
        fs::create_directories(work / name);
      } else {
        fs::create_directories((work / name).parent_path());
        write_file(work / name, content);
      }
    }
    for (const auto& [name, target] : c.links) make_link(target, work / name);
    const Result r = extract(root, work, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.status == 1) {
      // One line: ours, then the system's words.
      EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err_start);
    }
    EXPECT_EQ(made_in(work), c.after);
    fs::remove_all(root);
  }
}

// The folders on an item's way: made as it needs them, or refused where
// anything but a real folder stands, or where the name is refused anyway;
// folders made stay after a failure, as files do.
TEST(EndToEndExtract, FoldersOnTheWay) {
  SKIP_UNTIL_BUILT();
  struct Case {
    const char* name;
    std::vector<pack_writer::Item> items;
    Files before;                                            // in out/
    std::vector<std::pair<std::string, std::string>> links;  // in out/: name, target
    bool fifo;                                               // out/d is a FIFO
    std::string out;
    std::string err;
    Files after;  // in out/, but for the links and the FIFO
  };
  const std::string contains1 = "in.pack contains 1 files.";
  const std::string contains2 = "in.pack contains 2 files.";
  const std::string long_leaf(300, 'n');
  const Case cases[] = {
      {"made as needed",
       {{"d/e/f/x", "1"}, {"d\\e\\g", "2"}, {"d//e/./h", "3"}},
       {},
       {},
       false,
       lines({"in.pack contains 3 files.", "Extracting d/e/f/x (1 bytes)",
              "Extracting d\\e\\g (1 bytes)", "Extracting d//e/./h (1 bytes)",
              "Successfully unpacked in.pack"}),
       "",
       {{"d/", ""},
        {"d/e/", ""},
        {"d/e/f/", ""},
        {"d/e/f/x", "1"},
        {"d/e/g", "2"},
        {"d/e/h", "3"}}},
      {"a file where a folder is needed",
       {{"d/x", "1"}},
       {{"d", "file"}},
       {},
       false,
       lines({contains1, "Extracting d/x (1 bytes)"}),
       "Unable to extract and create d/x.\n",
       {{"d", "file"}}},
      {"an earlier item's file where a folder is needed",
       {{"d", "1"}, {"d/x", "2"}},
       {},
       {},
       false,
       lines({contains2, "Extracting d (1 bytes)", "Extracting d/x (1 bytes)"}),
       "Unable to extract and create d/x.\n",
       {{"d", "1"}}},
      {"a link to a folder inside",
       {{"d/x", "1"}},
       {{"real/", ""}},
       {{"d", "real"}},
       false,
       lines({contains1, "Extracting d/x (1 bytes)"}),
       "Unable to extract and create d/x.\n",
       {{"real/", ""}}},
      {"a link to a folder outside",
       {{"d/x", "1"}},
       {},
       {{"d", "../outside"}},
       false,
       lines({contains1, "Extracting d/x (1 bytes)"}),
       "Unable to extract and create d/x.\n",
       {}},
      {"a dangling link",
       {{"d/x", "1"}},
       {},
       {{"d", "../nowhere"}},
       false,
       lines({contains1, "Extracting d/x (1 bytes)"}),
       "Unable to extract and create d/x.\n",
       {}},
      {"a link deeper on the way",
       {{"a/b/d/x", "1"}},
       {{"a/b/", ""}},
       {{"a/b/d", "../../../outside"}},
       false,
       lines({contains1, "Extracting a/b/d/x (1 bytes)"}),
       "Unable to extract and create a/b/d/x.\n",
       {{"a/", ""}, {"a/b/", ""}}},
      {"a FIFO where a folder is needed",
       {{"d/x", "1"}},
       {},
       {},
       true,
       lines({contains1, "Extracting d/x (1 bytes)"}),
       "Unable to extract and create d/x.\n",
       {}},
      {"folders made stay after a failure",
       {{"p/q/r/x", "1"}, {"p/q/r", "2"}},
       {},
       {},
       false,
       lines({contains2, "Extracting p/q/r/x (1 bytes)", "Extracting p/q/r (1 bytes)"}),
       "Unable to extract and create p/q/r.\n",
       {{"p/", ""}, {"p/q/", ""}, {"p/q/r/", ""}, {"p/q/r/x", "1"}}},
      // Judged whole by the unpacker's rules before any folder is made.
      {"dot-dot makes no folder",
       {{"m/n/../../../x", "1"}},
       {},
       {},
       false,
       lines({contains1, "Extracting m/n/../../../x (1 bytes)"}),
       "Unable to extract and create m/n/../../../x.\n",
       {}},
      {"an absolute name makes no folder",
       {{absolute_name("m/x"), "1"}},
       {},
       {},
       false,
       lines({contains1, "Extracting " + shown(absolute_name("m/x")) + " (1 bytes)"}),
       "Unable to extract and create " + shown(absolute_name("m/x")) + ".\n",
       {}},
      {"a leaf too long makes no folder",
       {{"m/n/" + long_leaf, "1"}},
       {},
       {},
       false,
       lines({contains1, "Extracting m/n/" + long_leaf + " (1 bytes)"}),
       "Unable to extract and create m/n/" + long_leaf + ".\n",
       {}},
      {"no leaf makes no folder",
       {{"m/n/", "1"}},
       {},
       {},
       false,
       lines({contains1, "Extracting m/n/ (1 bytes)"}),
       "Unable to extract and create m/n/.\n",
       {}},
  };
  for (const Case& c : cases) {
    if (kWindows && (!c.links.empty() || c.fifo)) continue;  // POSIX's cases
    SCOPED_TRACE(c.name);
    const fs::path root = fresh_root("extract-way"), work = root / "work", out = work / "out";
    fs::create_directories(out);
    fs::create_directories(root / "outside");
    write_file(work / "in.pack", pack(c.items));
    for (const auto& [name, content] : c.before) {
      if (name.back() == '/') {
        fs::create_directories(out / name);
      } else {
        write_file(out / name, content);
      }
    }
    for (const auto& [name, target] : c.links) make_link(target, out / name);
#ifndef _WIN32
    if (c.fifo) {
      ASSERT_EQ(mkfifo((out / "d").c_str(), 0600), 0);
    }
#endif
    const Result r = extract(root, work, {"-C", "out", "in.pack"});
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    for (const auto& [name, target] : c.links) fs::remove(out / name);
    if (c.fifo) fs::remove(out / "d");
    EXPECT_EQ(list(out, out), c.after);
    EXPECT_TRUE(fs::is_empty(root / "outside"));
    EXPECT_FALSE(fs::exists(root / "nowhere"));
    fs::remove_all(root);
  }
}

// A deep name needs no more descriptors than a shallow one: each folder's
// parent is let go once the folder is open.
TEST(EndToEndExtract, DeepNameUnderALowDescriptorLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "no descriptor limit to set under wine";
#else
  std::string name;
  for (int i = 0; i < 200; ++i) name += "ab/";
  name += "leaf";
  const fs::path root = fresh_root("extract-deep"), work = root / "work";
  write_file(work / "in.pack", pack({{name, "deep"}}));
  RunOptions options;
  options.host_program = true;
  const Result r = run_program(
      "sh", root, work,
      {"-c", "ulimit -n 32 && exec " + wrapper() + kEmulator + quote(kExtract) + " -C out in.pack"},
      options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  fs::path at = work / "out";
  for (int i = 0; i < 200; ++i) at /= "ab";
  EXPECT_EQ(read_file(at / "leaf"), "deep");
  // Below PATH_MAX, so that the scratch folder can go.
  fs::remove_all(root);
#endif
}

// NAMEs: '*' and '?' within one part, both separators, case counting, a
// folder selecting what it holds; the items left out print nothing, and a
// NAME that selected none is said in place of the success line.
TEST(EndToEndExtract, Names) {
  SKIP_UNTIL_BUILT();
  const std::string packed = pack({{"a.txt", "1"},
                                   {"b.bin", "2"},
                                   {"docs/x.txt", "3"},
                                   {"docs/sub/y.txt", "4"},
                                   {"docs\\z.txt", "5"},
                                   {"other/x.txt", "6"}});
  const std::string contains = "in.pack contains 6 files.";
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> extracted;  // the items' names, in pack order
    std::vector<std::string> unmatched;
  };
  const Case cases[] = {
      {{"*.txt"}, {"a.txt"}, {}},
      {{"?.bin"}, {"b.bin"}, {}},
      {{"docs"}, {"docs/x.txt", "docs/sub/y.txt", "docs\\z.txt"}, {}},
      {{"docs/"}, {"docs/x.txt", "docs/sub/y.txt", "docs\\z.txt"}, {}},
      {{"docs/*.txt"}, {"docs/x.txt", "docs\\z.txt"}, {}},
      {{"docs\\sub"}, {"docs/sub/y.txt"}, {}},
      {{"*/x.txt"}, {"docs/x.txt", "other/x.txt"}, {}},
      {{"*"}, {"a.txt", "b.bin", "docs/x.txt", "docs/sub/y.txt", "docs\\z.txt", "other/x.txt"}, {}},
      {{"A.TXT"}, {}, {"A.TXT"}},
      {{"do*s/s?b/*"}, {"docs/sub/y.txt"}, {}},
      {{"a.txt", "no*", "other"}, {"a.txt", "other/x.txt"}, {"no*"}},
      {{"x.txt", "docs/x"}, {}, {"x.txt", "docs/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    const fs::path root = fresh_root("extract-names"), work = root / "work";
    write_file(work / "in.pack", packed);
    // A file the shell or the start-up would expand "*.txt" to.
    write_file(work / "zz.txt", "not an item");
    std::vector<std::string> args = {"-C", "out", "in.pack"};
    for (const std::string& n : c.names) args.push_back(typed(n));
    const Result r = extract(root, work, args);
    std::string out = contains + "\n";
    Files after;
    for (const std::string& n : c.extracted) {
      out += "Extracting " + n + " (1 bytes)\n";
      std::string path = n;
      for (char& ch : path) ch = ch == '\\' ? '/' : ch;
      for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
        after["out/" + path.substr(0, at) + "/"] = "";
      }
      after["out/" + path] = "";
    }
    std::string err;
    for (const std::string& n : c.unmatched) err += kPrefix + n + ": no such item in the pack\n";
    if (c.unmatched.empty()) out += kSuccess + "\n";
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, c.unmatched.empty() ? 0 : 1);
    Files names;
    for (const auto& [name, data] : list(work / "out", work)) names[name] = "";
    EXPECT_EQ(names, after);
    fs::remove_all(root);
  }
}

// On Windows a NAME with a character that the ANSI code page lacks is
// refused before anything is read: spelled in that code page it would have a
// '?' for the character, a wildcard selecting items nobody named. Elsewhere
// it is a name like any other, which selects no item here.
TEST(EndToEndExtract, NameTheCodePageCannotHold) {
  const fs::path root = fresh_root("extract-name-code-page"), work = root / "work";
  write_file(work / "in.pack", pack({{"a", "1"}, {"b.key", "2"}}));
  // U+0101, in neither code page 1252 nor 932.
  const std::string name = "\xc4\x81";
  for (const std::string& pattern : {name, name + ".key"}) {
    SCOPED_TRACE(pattern);
    const Result r = extract(root, work, {"-C", "out", "in.pack", pattern});
    EXPECT_EQ(r.status, 1);
    if (kWindows) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kPrefix + "?" + pattern.substr(2) +
                           ": a NAME that this system's ANSI code page cannot hold\n");
      EXPECT_FALSE(fs::exists(work / "out"));
    } else {
      EXPECT_EQ(r.err, kPrefix + pattern + ": no such item in the pack\n");
    }
    EXPECT_FALSE(fs::exists(work / "out" / "a"));
    EXPECT_FALSE(fs::exists(work / "out" / "b.key"));
  }
  fs::remove_all(root);
}

// --keep: whatever stands at a name is kept, and said so; the rest is
// unpacked. Without it, a file is replaced.
TEST(EndToEndExtract, Keep) {
  SKIP_UNTIL_BUILT();
  struct Case {
    const char* name;
    bool keep;
    std::vector<pack_writer::Item> items;
    Files before;                                            // in out/
    std::vector<std::pair<std::string, std::string>> links;  // in out/
    std::string out;
    Files after;  // in out/, but for the links
  };
  const std::string contains2 = "in.pack contains 2 files.";
  const std::vector<pack_writer::Item> two = {{"a.txt", "new"}, {"b.txt", "bee"}};
  const Case cases[] = {
      {"a file",
       true,
       two,
       {{"a.txt", "old"}},
       {},
       lines({contains2, "Keeping a.txt", "Extracting b.txt (3 bytes)", kSuccess}),
       {{"a.txt", "old"}, {"b.txt", "bee"}}},
      {"a file, replaced without --keep",
       false,
       two,
       {{"a.txt", "old"}},
       {},
       lines({contains2, "Extracting a.txt (3 bytes)", "Extracting b.txt (3 bytes)", kSuccess}),
       {{"a.txt", "new"}, {"b.txt", "bee"}}},
      {"a folder",
       true,
       two,
       {{"a.txt/", ""}},
       {},
       lines({contains2, "Keeping a.txt", "Extracting b.txt (3 bytes)", kSuccess}),
       {{"a.txt/", ""}, {"b.txt", "bee"}}},
      {"a link to a file",
       true,
       two,
       {{"target", "t"}},
       {{"a.txt", "target"}},
       lines({contains2, "Keeping a.txt", "Extracting b.txt (3 bytes)", kSuccess}),
       {{"target", "t"}, {"b.txt", "bee"}}},
      {"a dangling link",
       true,
       two,
       {},
       {{"a.txt", "nowhere"}},
       lines({contains2, "Keeping a.txt", "Extracting b.txt (3 bytes)", kSuccess}),
       {{"b.txt", "bee"}}},
      {"an earlier item's file",
       true,
       {{"a.txt", "first"}, {"./a.txt", "second"}},
       {},
       {},
       lines({contains2, "Extracting a.txt (5 bytes)", "Keeping ./a.txt", kSuccess}),
       {{"a.txt", "first"}}},
      {"a large item's data skipped",
       true,
       {{"big", kLarge}, {"b.txt", "bee"}},
       {{"big", "old"}},
       {},
       lines({contains2, "Keeping big", "Extracting b.txt (3 bytes)", kSuccess}),
       {{"big", "old"}, {"b.txt", "bee"}}},
  };
  // From a file, where each name is judged before its data; and from a pipe
  // (on POSIX), where the data comes first, and a kept item's is read by.
  for (const bool piped : {false, true}) {
    if (kWindows && piped) continue;
    for (const Case& c : cases) {
      if (kWindows && !c.links.empty()) continue;
      SCOPED_TRACE(std::string(c.name) + (piped ? ", from a pipe" : ""));
      const fs::path root = fresh_root("extract-keep"), work = root / "work", out = work / "out";
      fs::create_directories(out);
      write_file(work / "in.pack", pack(c.items));
      for (const auto& [name, content] : c.before) {
        if (name.back() == '/') {
          fs::create_directories(out / name);
        } else {
          write_file(out / name, content);
        }
      }
      for (const auto& [name, target] : c.links) make_link(target, out / name);
      std::vector<std::string> args = {"-C", "out", piped ? "-" : "in.pack"};
      if (c.keep) args.insert(args.begin(), "--keep");
      RunOptions options;
      if (piped) options.piped_from = "cat in.pack";
      const Result r = extract(root, work, args, options);
      std::string expected = c.out;
      if (piped) {
        expected = "- contains" + expected.substr(expected.find(" contains") + 9);
        expected = expected.substr(0, expected.rfind(kSuccess)) + "Successfully unpacked -\n";
      }
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, expected);
      EXPECT_EQ(r.err, "");
#ifndef _WIN32
      for (const auto& [name, target] : c.links) {
        char buffer[256];
        const ssize_t n = readlink((out / name).c_str(), buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), target);
        fs::remove(out / name);
      }
#endif
      EXPECT_EQ(list(out, out), c.after);
      EXPECT_FALSE(temporary_in(out));
      fs::remove_all(root);
    }
  }
}

// -O: the items' bytes in pack order, the lines on the error stream, no file
// made; a short item's bytes sent before its read error.
TEST(EndToEndExtract, ToStandardOutput) {
  const std::string contains3 = "in.pack contains 3 files.";
  struct Case {
    const char* name;
    std::string pack;
    std::vector<std::string> args;
    int status;
    std::string bytes;
    std::string err;
  };
  const std::string binary("\0\1\2\r\n\x1a", 6);
  const Case cases[] = {
      {"all, in pack order",
       pack({{"z", "zed"}, {"a/b", binary}, {"m", kLarge}}),
       {"-O", "in.pack"},
       0,
       "zed" + binary + kLarge,
       lines({contains3, "Extracting z (3 bytes)", "Extracting a/b (6 bytes)",
              "Extracting m (" + std::to_string(kLarge.size()) + " bytes)", kSuccess})},
      {"selected",
       pack({{"z", "zed"}, {"a/b", binary}, {"m", "em"}}),
       {"-O", "in.pack", "a", "m"},
       0,
       binary + "em",
       lines({contains3, "Extracting a/b (6 bytes)", "Extracting m (2 bytes)", kSuccess})},
      // Not judged against a folder: no file is made.
      {"names no folder would take",
       pack({{"../up", "1"}, {absolute_name("abs"), "2"}, {"d/", "3"}}),
       {"-O", "in.pack"},
       0,
       "123",
       lines({contains3, "Extracting ../up (1 bytes)",
              "Extracting " + shown(absolute_name("abs")) + " (1 bytes)", "Extracting d/ (1 bytes)",
              kSuccess})},
      {"a short item",
       pack_header(2) + item({"one", "111"}) + item_header(3, 10) + "two" + "22",
       {"-O", "in.pack"},
       1,
       "11122",
       lines({"in.pack contains 2 files.", "Extracting one (3 bytes)", "Extracting two (10 bytes)",
              "Unable to extract two: read error"})},
      // As typed: neither the shell nor the program's start-up expands it
      // to zz.txt, which stands in the working folder.
      {"a wildcard as typed",
       pack({{"a.txt", "A"}, {"b.bin", "B"}, {"c.txt", "C"}}),
       {"-O", "in.pack", typed("*.txt")},
       0,
       "AC",
       lines({contains3, "Extracting a.txt (1 bytes)", "Extracting c.txt (1 bytes)", kSuccess})},
      {"with --keep",
       kTwo,
       {"--keep", "-O", "in.pack"},
       2,
       "",
       kPrefix + "-O and --keep do not go together\n" + kUsage},
      {"with -C",
       kTwo,
       {"-O", "-C", "out", "in.pack"},
       2,
       "",
       kPrefix + "-O and -C do not go together\n" + kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = fresh_root("extract-out"), work = root / "work";
    write_file(work / "in.pack", c.pack);
    write_file(work / "zz.txt", "not an item");
    const fs::path bytes = root / "bytes";
    const Result r = extract(root, work, c.args, {}, quote(bytes.string()));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(read_file(bytes), c.bytes);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(made_in(work), (Files{{"zz.txt", "not an item"}}));
    fs::remove_all(root);
  }
}

// -O at a terminal is refused; a closed pipe ends the run at once.
TEST(EndToEndExtract, ToStandardOutputRefusedOrLost) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX terminal and SIGPIPE";
#else
  RunOptions host;
  host.host_program = true;
  const std::string program = wrapper() + kEmulator + quote(kExtract);
  {
    const fs::path root = fresh_root("extract-terminal"), work = root / "work";
    write_file(work / "in.pack", kTwo);
    const Result r =
        run_program("script", root, work, {"-qefc", program + " -O in.pack", "/dev/null"}, host);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(kPrefix + "-O sends the items' bytes to standard output, which is a "
                                   "terminal"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("alpha"), std::string::npos);
    fs::remove_all(root);
  }
  // Large items, copied in pieces, and small ones, each of which the
  // output's buffer would hold: either way the run ends at once.
  const struct {
    const char* name;
    int count;
    std::string data;
  } kinds[] = {{"big", 8, kLarge}, {"small", 400, std::string(1000, 's')}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const fs::path root = fresh_root("extract-pipe"), work = root / "work";
    std::vector<pack_writer::Item> items;
    for (int i = 0; i < kind.count; ++i)
      items.push_back({kind.name + std::to_string(i), kind.data});
    write_file(work / "in.pack", pack(items));
    write_file(root / "pipe.sh",
               program + " -O in.pack 2>../err | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}\n");
    const Result r = run_program("bash", root, work, {"../pipe.sh"}, host);
    EXPECT_EQ(r.status, 1);
    const std::string err = read_file(root / "err");
    EXPECT_NE(err.find(kPrefix + "Unable to write to standard output\n"), std::string::npos) << err;
    // Ended at once: not every item was begun.
    EXPECT_EQ(err.find("Extracting " + std::string(kind.name) + std::to_string(kind.count - 1)),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find(kSuccess), std::string::npos) << err;
    fs::remove_all(root);
  }
#endif
}

// "-": the pack from standard input, read forward; refused on Windows, where
// the pack must be a file.
TEST(EndToEndExtract, PackFromStandardInput) {
  const fs::path root = fresh_root("extract-stdin"), work = root / "work";
  write_file(work / "in.pack", pack({{"a.txt", "alpha"}, {"big", kLarge}, {"d/c", "see"}}));
  if (kWindows) {
    const Result r = extract(root, work, {"-C", "out", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kPrefix + "the pack cannot come from standard input here: name its file\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(work / "out"));
  } else {
    RunOptions options;
    options.piped_from = "cat in.pack";
    const Result r = extract(root, work, {"-C", "out", "-", "d", "big"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lines({"- contains 3 files.",
                            "Extracting big (" + std::to_string(kLarge.size()) + " bytes)",
                            "Extracting d/c (3 bytes)", "Successfully unpacked -"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list(work / "out", work / "out"),
              (Files{{"big", kLarge}, {"d/", ""}, {"d/c", "see"}}));
  }
  fs::remove_all(root);
}

// Usage errors: status 2, the reason and the synopsis, nothing made or read.
TEST(EndToEndExtract, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{}, "no pack given"},
      {{"-C", "out"}, "no pack given"},
      {{"--bogus", "in.pack"}, "unknown option --bogus"},
      {{"-C", "a", "-C", "b", "in.pack"}, "-C given twice"},
      {{"in.pack", "-C"}, "-C needs a folder"},
      {{"-O", "--keep", "in.pack"}, "-O and --keep do not go together"},
      {{"-O", "-C", "out", "in.pack"}, "-O and -C do not go together"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path root = fresh_root("extract-usage"), work = root / "work";
    write_file(work / "in.pack", kTwo);
    const Result r = extract(root, work, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kPrefix + c.why + "\n" + kUsage);
    EXPECT_EQ(made_in(work), Files{});
    fs::remove_all(root);
  }
  const fs::path root = fresh_root("extract-help"), work = root / "work";
  const Result r = extract(root, work, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: zedarorav-extract [-C DIR] [--keep] [-O] [--no-progress] [--]\n"
                        "                         PACK|- [NAME...]\n",
                        0),
            0u);
  for (const char* option :
       {"\n  -C DIR ", "\n  --keep ", "\n  -O ", "\n  --no-progress\n", "\n  -  "}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  // The line of "-" says what the program does with it here.
#ifdef _WIN32
  const char* standard_input = "\n  -           refused here: the pack must be a file\n";
#else
  const char* standard_input = "\n  -           the pack from standard input\n";
#endif
  EXPECT_NE(r.out.find(standard_input), std::string::npos) << r.out;
  fs::remove_all(root);
}

// The names of a pack's items, read by the tests' own reading of the
// format, for the folders that they need.
std::vector<std::string> names_in(const std::string& bytes) {
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
      v |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
  };
  std::vector<std::string> names;
  std::size_t at = bytes.find("SFPv");
  if (at == std::string::npos || bytes.size() < at + 16) return names;
  const std::uint32_t count = u32(at + 8);
  at += 16;
  for (std::uint32_t i = 0; i < count && bytes.size() >= at + 16; ++i) {
    const std::uint32_t name_length = u32(at + 4), data_size = u32(at + 12);
    at += 16;
    if (bytes.size() < at + name_length) break;
    names.push_back(bytes.substr(at, name_length).c_str());
    at += name_length + data_size;
  }
  return names;
}

// A folder named by an item's bytes, as both programs read them: in the
// ANSI code page on Windows, where a path of bytes would be Latin-1.
fs::path named_by_bytes(const std::string& bytes) {
#ifdef _WIN32
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), n);
  return fs::path(wide);
#else
  return fs::path(bytes);
#endif
}

// Where every folder the items need stands already and no link is on the
// way, zedarorav-extract unpacks a pack as zedarorav does: the same lines,
// files and status, failures included, in folders holding files already.
TEST(EndToEndExtract, UnpacksAsTheUnpacker) {
  SKIP_UNTIL_BUILT();
  for (std::uint32_t seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const random_pack::Case c = random_pack::make(seed);
    std::vector<std::string> folders = c.folders;
    for (const std::string& name : names_in(c.pack)) {
      if (pack::judge_name(name) != pack::Refusal::kNone) continue;
      std::string way;
      std::string part;
      for (const char ch : name) {
        if (ch != '/' && ch != '\\') {
          part += ch;
          continue;
        }
        if (!part.empty() && part != ".") {
          way += (way.empty() ? "" : "/") + part;
          folders.push_back(way);
        }
        part.clear();
      }
    }
    Files results[2];
    Result runs[2];
    for (int which = 0; which < 2; ++which) {
      const fs::path root = fresh_root(which == 0 ? "as-unpacker" : "as-extract"),
                     work = root / "work";
      std::error_code ignored;
      for (const std::string& folder : folders) {
        fs::create_directories(work / named_by_bytes(folder), ignored);
      }
      if (fs::is_directory(work / "d")) write_file(work / "d" / "x", "was d/x");
      if (!fs::exists(work / "a")) write_file(work / "a", "was a");
      write_file(work / "in.pack", c.pack);
      runs[which] = run_program(which == 0 ? kUnpack : kExtract, root, work, {"in.pack"});
      results[which] = list(work, work);
      fs::remove_all(root);
    }
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(results[1], results[0]);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace e2e
