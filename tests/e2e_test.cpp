// End-to-end cases: each runs the built program in a scratch directory of its
// own and checks its exact output, exit status and the files it leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "tests/pack_writer.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using pack_writer::item;
using pack_writer::item_header;
using pack_writer::pack;
using pack_writer::pack_header;

const fs::path kScratch = fs::absolute(ZEDARORAV_SCRATCH).make_preferred();

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Everything under `root`, named relative to `base`; directories end in '/'.
Files list(const fs::path& root, const fs::path& base) {
  Files found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(base).generic_string();
    if (e.is_directory()) {
      found[name + "/"] = "";
    } else {
      found[name] = read_file(e.path());
    }
  }
  return found;
}

std::string lines(std::initializer_list<std::string> each) {
  std::string all;
  for (const std::string& line : each) all += line + "\n";
  return all;
}

struct Result {
  std::string out;
  std::string err;
  int status = -1;
};

struct RunOptions {
  long memory_limit_kib = 0;   // 0: none
  bool merge_streams = false;  // the error stream into standard output
};

// How the shell of each platform is asked to run the program. An argument
// with a '*' goes unquoted, so that its wildcard is expanded: by the shell on
// POSIX, by the program's start-up on Windows.
#ifdef _WIN32
std::string quote(const std::string& s) { return "\"" + s + "\""; }
const std::string kExe = fs::absolute(ZEDARORAV_EXE).make_preferred().string();

std::string command_line(const fs::path& work, const std::string& program_and_args,
                         const RunOptions&) {
  return "cd /d " + quote(work.string()) + " && " + program_and_args;
}
int exit_status(int rc) { return rc; }

// The console streams end lines in "\r\n"; the tables are written with "\n".
std::string from_console(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ADD_FAILURE() << "bare newline";
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}
#else
std::string quote(const std::string& s) { return "'" + s + "'"; }
const std::string kExe = ZEDARORAV_EXE;

std::string command_line(const fs::path& work, const std::string& program_and_args,
                         const RunOptions& options) {
  std::string limit;
  if (options.memory_limit_kib > 0) {
    limit = "ulimit -v " + std::to_string(options.memory_limit_kib) + " && ";
  }
  return "cd " + quote(work.string()) + " && " + limit + "exec " + program_and_args;
}
int exit_status(int rc) { return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc); }
std::string from_console(const std::string& text) { return text; }
#endif

// A command that runs the program, such as valgrind, from the environment.
std::string wrapper() {
  const char* w = std::getenv("ZEDARORAV_TEST_WRAPPER");
  return w == nullptr || *w == '\0' ? "" : std::string(w) + " ";
}

// The emulator that runs a cross-built program on this machine, if any.
#ifdef ZEDARORAV_EMULATOR
const std::string kEmulator = ZEDARORAV_EMULATOR " ";
#else
const std::string kEmulator;
#endif

// Runs the program in `work` with the output streams captured in `root`.
Result run(const fs::path& root, const fs::path& work, const std::vector<std::string>& args,
           RunOptions options = {}) {
  const fs::path out = root / "stdout", err = root / "stderr";
  std::string program = wrapper() + kEmulator + quote(kExe);
  for (const std::string& a : args) {
    program += " " + (a.find('*') == std::string::npos ? quote(a) : a);
  }
  program += " >" + quote(out.string());
  program += options.merge_streams ? " 2>&1" : " 2>" + quote(err.string());
  Result r;
  r.status = exit_status(std::system(command_line(work, program, options).c_str()));
  r.out = from_console(read_file(out));
  r.err = from_console(read_file(err));
  fs::remove(out);
  fs::remove(err);
  return r;
}

// A fresh, empty scratch root for one test, with the working directory inside.
fs::path fresh_root(const std::string& name) {
  const fs::path root = kScratch / name;
  fs::remove_all(root);
  fs::create_directories(root / "work");
  return root;
}

// Names that would land outside the working directory if they were not refused.
const std::string kOutside = (fs::temp_directory_path() / "zedarorav-e2e-outside").string();
std::string backslashed(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

struct Case {
  const char* name;
  std::string pack;  // written to work/in.pack
  std::vector<std::string> args;
  Files before;  // made in work/ first; a name ending in '/' is a directory
  std::string out;
  std::string err;
  int status;
  Files after;  // everything under the scratch root afterwards, but the pack
};

const std::string kJunk(100, '#');
const std::string kTwo = pack({{"a.txt", "alpha"}, {"b.bin", std::string("\0\1\2\r\n", 5)}});
const std::vector<std::string> kArgs = {"in.pack"};
const std::string kContains2 = "in.pack contains 2 files.";
const std::string kSuccess = "Successfully unpacked in.pack";
const Files kTwoFiles = {{"a.txt", "alpha"}, {"b.bin", std::string("\0\1\2\r\n", 5)}};

// Large enough to take the mapped path, and at an offset that is not
// page-aligned.
std::string large_data() {
  std::string data(3 * 1024 * 1024 + 7, '\0');
  std::uint32_t x = 1;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return data;
}
const std::string kLarge = large_data();

const Case kCases[] = {
    {"NoArgument", kTwo, {}, {}, "", "Usage: zedarorav <pack_file>\n", 1, {}},
    {"MissingFile", kTwo, {"nope.pack"}, {}, "", "Couldn't open nope.pack\n", 1, {}},
    {"SecondArgumentIgnored",
     kTwo,
     {"in.pack", "nope.pack"},
     {},
     lines({kContains2, "Extracting a.txt (5 bytes)", "Extracting b.bin (5 bytes)", kSuccess}),
     "",
     0,
     kTwoFiles},
    {"TwoItems",
     kTwo,
     kArgs,
     {},
     lines({kContains2, "Extracting a.txt (5 bytes)", "Extracting b.bin (5 bytes)", kSuccess}),
     "",
     0,
     kTwoFiles},
    {"EmptyPack",
     pack_header(0),
     kArgs,
     {},
     lines({"in.pack contains 0 files.", kSuccess}),
     "",
     0,
     {}},
    {"BehindOtherContent",
     kJunk + kTwo,
     kArgs,
     {},
     lines({"Pack data found at offset 100", kContains2, "Extracting a.txt (5 bytes)",
            "Extracting b.bin (5 bytes)", kSuccess}),
     "",
     0,
     kTwoFiles},
    {"EmptyPackEndingTheFile",
     kJunk + pack_header(0),
     kArgs,
     {},
     lines({"Pack data found at offset 100", "in.pack contains 0 files.", kSuccess}),
     "",
     0,
     {}},
    {"EmptyFile", "", kArgs, {}, "", "Unable to open in.pack: read error\n", 1, {}},
    {"TooShort", "SFPv\1\0\0", kArgs, {}, "", "in.pack isn't a pack file\n", 1, {}},
    {"SixteenBytesNoHeader",
     std::string(16, 'x'),
     kArgs,
     {},
     "",
     "in.pack isn't a pack file\n",
     1,
     {}},
    {"OnlyVersion2",
     pack_header(2, 2) + kTwo.substr(16),
     kArgs,
     {},
     "",
     "in.pack isn't a pack file\n",
     1,
     {}},
    {"ItemHeaderTakenForPackHeader",
     kJunk + item_header(1, 0, 1) + "x",
     kArgs,
     {},
     lines({"Pack data found at offset 100", "in.pack contains 1 files."}),
     "Problem extracting file #1: not a pack file item\n",
     1,
     {}},
    {"FailureAtThirdOfFive",
     pack_header(5) + item({"1", "one"}) + item({"2", "two"}) + "SFPX" + item({"3", "x"}),
     kArgs,
     {},
     lines({"in.pack contains 5 files.", "Extracting 1 (3 bytes)", "Extracting 2 (3 bytes)"}),
     "Problem extracting file #3: not a pack file item\n",
     1,
     {{"1", "one"}, {"2", "two"}}},
    {"CountAboveStored",
     pack_header(0xffffffffu) + item({"1", "one"}),
     kArgs,
     {},
     lines({"in.pack contains 4294967295 files.", "Extracting 1 (3 bytes)"}),
     "Problem extracting file #2: not a pack file item\n",
     1,
     {{"1", "one"}}},
    {"NameLengthZero",
     pack_header(1) + item_header(0, 1) + "x",
     kArgs,
     {},
     lines({"in.pack contains 1 files."}),
     "Problem extracting file #1: unable to extract file name\n",
     1,
     {}},
    {"NameLongerThanFile",
     pack_header(1) + item_header(1000, 0) + "abc",
     kArgs,
     {},
     lines({"in.pack contains 1 files."}),
     "Problem extracting file #1: unable to extract file name\n",
     1,
     {}},
    {"DataShortLeavesFileAlone",
     pack_header(1) + item_header(5, 100) + "a.txt" + "abc",
     kArgs,
     {{"a.txt", "keep me"}},
     lines({"in.pack contains 1 files.", "Extracting a.txt (100 bytes)"}),
     "Unable to extract a.txt: read error\n",
     1,
     {{"a.txt", "keep me"}}},
    {"ExistingFileReplaced",
     kTwo,
     kArgs,
     {{"a.txt", "a longer old content"}},
     lines({kContains2, "Extracting a.txt (5 bytes)", "Extracting b.bin (5 bytes)", kSuccess}),
     "",
     0,
     kTwoFiles},
    {"SameNameTwice",
     pack({{"n", "first"}, {"n", "2nd"}}),
     kArgs,
     {},
     lines({kContains2, "Extracting n (5 bytes)", "Extracting n (3 bytes)", kSuccess}),
     "",
     0,
     {{"n", "2nd"}}},
    {"ZeroInName",
     pack_header(1) + item_header(3, 2) + std::string("a\0b", 3) + "hi",
     kArgs,
     {},
     lines({"in.pack contains 1 files.", "Extracting a (2 bytes)", kSuccess}),
     "",
     0,
     {{"a", "hi"}}},
    {"EmptyName",
     pack_header(1) + item_header(1, 3) + std::string(1, '\0') + "abc",
     kArgs,
     {},
     lines({"in.pack contains 1 files.", "Extracting  (3 bytes)"}),
     "Unable to extract and create .\n",
     1,
     {}},
    {"BackslashIsASeparator",
     pack({{"d\\x.txt", "in d"}, {"d/y.txt", "also"}}),
     kArgs,
     {{"d/", ""}},
     lines({kContains2, "Extracting d\\x.txt (4 bytes)", "Extracting d/y.txt (4 bytes)", kSuccess}),
     "",
     0,
     {{"d/", ""}, {"d/x.txt", "in d"}, {"d/y.txt", "also"}}},
    {"DirectoryMissing",
     pack({{"nodir\\x.txt", "x"}}),
     kArgs,
     {},
     lines({"in.pack contains 1 files.", "Extracting nodir\\x.txt (1 bytes)"}),
     "Unable to extract and create nodir\\x.txt.\n",
     1,
     {}},
    {"ParentName",
     pack({{"ok", "1"}, {"../evil", "x"}}),
     kArgs,
     {},
     lines({kContains2, "Extracting ok (1 bytes)", "Extracting ../evil (1 bytes)"}),
     "Unable to extract and create ../evil.\n",
     1,
     {{"ok", "1"}}},
    {"ParentNameBackslash",
     pack({{"..\\evil", "x"}}),
     kArgs,
     {},
     lines({"in.pack contains 1 files.", "Extracting ..\\evil (1 bytes)"}),
     "Unable to extract and create ..\\evil.\n",
     1,
     {}},
    {"ParentInsideName",
     pack({{"d/../../evil", "x"}}),
     kArgs,
     {{"d/", ""}},
     lines({"in.pack contains 1 files.", "Extracting d/../../evil (1 bytes)"}),
     "Unable to extract and create d/../../evil.\n",
     1,
     {{"d/", ""}}},
    {"AbsoluteName",
     pack({{kOutside, "x"}}),
     kArgs,
     {},
     lines({"in.pack contains 1 files.", "Extracting " + kOutside + " (1 bytes)"}),
     "Unable to extract and create " + kOutside + ".\n",
     1,
     {}},
    {"AbsoluteNameBackslash",
     pack({{backslashed(kOutside), "x"}}),
     kArgs,
     {},
     lines({"in.pack contains 1 files.", "Extracting " + backslashed(kOutside) + " (1 bytes)"}),
     "Unable to extract and create " + backslashed(kOutside) + ".\n",
     1,
     {}},
    {"DriveLetter",
     pack({{"C:evil", "x"}}),
     kArgs,
     {},
     lines({"in.pack contains 1 files.", "Extracting C:evil (1 bytes)"}),
     "Unable to extract and create C:evil.\n",
     1,
     {}},
    {"WildcardTakesFirstMatch",
     kTwo,
     {"a*.pack"},
     {{"a1.pack", pack({{"one", "1"}})}, {"a2.pack", pack({{"two", "2"}})}},
     lines({"a1.pack contains 1 files.", "Extracting one (1 bytes)",
            "Successfully unpacked a1.pack"}),
     "",
     0,
     {{"a1.pack", pack({{"one", "1"}})}, {"a2.pack", pack({{"two", "2"}})}, {"one", "1"}}},
    {"WildcardWithoutMatch", kTwo, {"zz*.pack"}, {}, "", "Couldn't open zz*.pack\n", 1, {}},
    {"LargeItems",
     "junk" + pack({{"big", kLarge}, {"big2", kLarge.substr(1)}}),
     kArgs,
     {},
     lines({"Pack data found at offset 4", kContains2, "Extracting big (3145735 bytes)",
            "Extracting big2 (3145734 bytes)", kSuccess}),
     "",
     0,
     {{"big", kLarge}, {"big2", kLarge.substr(1)}}},
    {"LargeItemShort",
     pack({{"big", kLarge}}).substr(0, 2 * 1024 * 1024),
     kArgs,
     {{"big", "keep"}},
     lines({"in.pack contains 1 files.", "Extracting big (3145735 bytes)"}),
     "Unable to extract big: read error\n",
     1,
     {{"big", "keep"}}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, Case) {
  const Case& c = GetParam();
  const fs::path root = fresh_root(c.name), work = root / "work";
  write_file(work / "in.pack", c.pack);
  for (const auto& [name, content] : c.before) {
    if (name.back() == '/') {
      fs::create_directories(work / name);
    } else {
      write_file(work / name, content);
    }
  }
  const Result r = run(root, work, c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  Files after = list(root, work);
  after.erase("in.pack");
  after.erase("./");  // the working directory itself
  EXPECT_EQ(after, c.after);
  EXPECT_FALSE(fs::exists(kOutside));
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names Windows cannot create, or that open a device there. They are refused
// on Windows and are ordinary names elsewhere.
TEST(EndToEndNames, WindowsOnlyRefusals) {
#ifdef _WIN32
  const bool refused = true;
#else
  const bool refused = false;
#endif
  const fs::path root = fresh_root("WindowsNames"), work = root / "work";
  for (const std::string name :
       {"nul.txt", "CON", "com1.log", "Lpt9", "aux .txt", "prn.", "Nul..", "d\\con", "a<b", "a>b",
        "ab:c", "q\"uote", "a|b", "what?", "star*", "tab\tname", "...", ".. ", "d/. ."}) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    fs::create_directory(work / "d");
    write_file(work / "in.pack", pack({{name, "data"}}));
    const Result r = run(root, work, kArgs);
    const std::string head =
        lines({"in.pack contains 1 files.", "Extracting " + name + " (4 bytes)"});
    Files after = list(work, work);
    after.erase("in.pack");
    after.erase("d/");
    if (refused) {
      EXPECT_EQ(r.out, head) << name;
      EXPECT_EQ(r.err, "Unable to extract and create " + name + ".\n") << name;
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(after, Files{}) << name;
    } else {
      std::string created = name;
      if (created == "d\\con") created = "d/con";
      EXPECT_EQ(r.out, head + lines({kSuccess})) << name;
      EXPECT_EQ(r.err, "") << name;
      EXPECT_EQ(after, (Files{{created, "data"}})) << name;
    }
  }
  // Names that only look like devices are created everywhere.
  for (const std::string name : {"console.txt", "nul_.txt", "com10", "lpt0", "CONx"}) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    write_file(work / "in.pack", pack({{name, "data"}}));
    const Result r = run(root, work, kArgs);
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(read_file(work / name), "data") << name;
  }
  fs::remove_all(root);
}

// Every prefix of a valid pack of three items fails with the line that names
// the first part it lacks, and leaves exactly the items that are whole.
TEST(EndToEndTruncated, EveryPrefix) {
  const std::vector<pack_writer::Item> items = {{"one", "1"}, {"two.txt", "second"}, {"3", ""}};
  const std::string whole = pack(items);
  const fs::path root = fresh_root("EveryPrefix"), work = root / "work";
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    write_file(work / "in.pack", whole.substr(0, n));
    std::string out, err;
    Files files;
    if (n == 0) {
      err = "Unable to open in.pack: read error\n";
    } else if (n < 16) {
      err = "in.pack isn't a pack file\n";
    } else {
      out = lines({"in.pack contains 3 files."});
      std::size_t start = 16;
      for (std::size_t k = 1; k <= items.size() && err.empty(); ++k) {
        const pack_writer::Item& it = items[k - 1];
        const std::size_t name_end = start + 16 + it.name.size(), end = name_end + it.data.size();
        if (n < start + 16) {
          err = "Problem extracting file #" + std::to_string(k) + ": not a pack file item\n";
        } else if (n < name_end) {
          err = "Problem extracting file #" + std::to_string(k) + ": unable to extract file name\n";
        } else {
          out +=
              lines({"Extracting " + it.name + " (" + std::to_string(it.data.size()) + " bytes)"});
          if (n < end) {
            err = "Unable to extract " + it.name + ": read error\n";
          } else {
            files[it.name] = it.data;
          }
        }
        start = end;
      }
      if (err.empty()) out += lines({kSuccess});
    }
    const Result r = run(root, work, kArgs);
    EXPECT_EQ(r.out, out) << "prefix " << n;
    EXPECT_EQ(r.err, err) << "prefix " << n;
    EXPECT_EQ(r.status, err.empty() ? 0 : 1) << "prefix " << n;
    Files after = list(work, work);
    after.erase("in.pack");
    EXPECT_EQ(after, files) << "prefix " << n;
  }
  fs::remove_all(root);
}

// Standard output is flushed before each error line, so a console that shows
// both streams shows them in their true order.
TEST(EndToEndStreams, MergedStreamsKeepTheirOrder) {
  const fs::path root = fresh_root("MergedStreams"), work = root / "work";
  write_file(work / "in.pack",
             kJunk + pack_header(2) + item({"a.txt", "alpha"}) + item_header(1, 10) + "b");
  const Result r = run(root, work, kArgs, {0, true});
  EXPECT_EQ(r.out, lines({"Pack data found at offset 100", kContains2, "Extracting a.txt (5 bytes)",
                          "Extracting b (10 bytes)", "Unable to extract b: read error"}));
  EXPECT_EQ(r.status, 1);
  fs::remove_all(root);
}

TEST(EndToEndLimits, OutOfMemory) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a memory limit on the child process, which wine cannot set";
#endif
#ifdef ZEDARORAV_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the memory limit";
#endif
  if (!wrapper().empty()) GTEST_SKIP() << "the wrapper does not fit under the memory limit";
  const fs::path root = fresh_root("OutOfMemory"), work = root / "work";
  write_file(work / "in.pack", pack({{"small", "s"}}).replace(8, 4, pack_writer::u32(2)) +
                                   item_header(3, 0xffffffffu) + "big" + "some data");
  // An emulator needs room of its own (its translation buffer alone takes 128
  // MiB); 1 GiB still binds the 4 GiB item.
  const long limit_kib = kEmulator.empty() ? 64 * 1024 : 1024 * 1024;
  const Result r = run(root, work, kArgs, {limit_kib, false});
  EXPECT_EQ(r.out,
            lines({kContains2, "Extracting small (1 bytes)", "Extracting big (4294967295 bytes)"}));
  EXPECT_EQ(r.err, "Unable to extract big: out of memory (4294967295 bytes)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list(work, work), (Files{{"in.pack", read_file(work / "in.pack")}, {"small", "s"}}));
  fs::remove_all(root);
}

// Offsets past 4 GiB, in a sparse file so that it costs no disk space.
TEST(EndToEndLimits, PackBeyondFourGiB) {
#ifdef ZEDARORAV_NO_TEST_BEYOND_4GIB
  GTEST_SKIP() << "scanning past 4 GiB takes about a minute on this emulated target";
#endif
  const fs::path root = fresh_root("BeyondFourGiB"), work = root / "work";
  const std::uintmax_t at = (std::uintmax_t{4} << 30) + 5;
  write_file(work / "in.pack", "MZ");
  fs::resize_file(work / "in.pack", at);
  {
    std::ofstream f(work / "in.pack", std::ios::binary | std::ios::app);
    f << pack({{"far", "away"}});
  }
  const Result r = run(root, work, kArgs);
  EXPECT_EQ(r.out, lines({"Pack data found at offset 4294967301", "in.pack contains 1 files.",
                          "Extracting far (4 bytes)", kSuccess}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(work / "far"), "away");
  fs::remove_all(root);
}

// A disk that fills up while an item is written: a small tmpfs, where this
// machine lets the test mount one.
TEST(EndToEndLimits, DiskFull) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a tmpfs mount, which Windows does not have";
#endif
  const fs::path root = fresh_root("DiskFull"), work = root / "work";
  const std::string mount = "mount -t tmpfs -o size=64k zedarorav-test " + quote(work.string());
  if (std::system((mount + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights)";
  }
  write_file(root / "in.pack", pack({{"small", "fits"}, {"big", std::string(200000, 'b')}}));
  const Result r = run(root, work, {"../in.pack"});
  const Files after = list(work, work);
  std::system(("umount " + quote(work.string())).c_str());
  EXPECT_EQ(r.out, lines({"../in.pack contains 2 files.", "Extracting small (4 bytes)",
                          "Extracting big (200000 bytes)"}));
  EXPECT_EQ(r.err, "Unable to extract and create big.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(after, (Files{{"small", "fits"}}));
  fs::remove_all(root);
}

}  // namespace
