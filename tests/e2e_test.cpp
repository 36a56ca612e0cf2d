// SPDX-License-Identifier: MIT
// End-to-end cases: each runs the built program in a scratch directory of its
// own and checks its exact output, exit status and the files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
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
  long memory_limit_kib = 0;        // 0: none
  bool merge_streams = false;       // the error stream into standard output
  long file_size_limit_blocks = 0;  // 0: none; in the shell's ulimit -f blocks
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

// The test's strings are UTF-8, as the paths of std::filesystem give them, so
// the command line goes to the shell in UTF-16: a name outside the ANSI code
// page reaches the program intact.
std::wstring utf16(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}
// Under wine on a loaded machine, starting the command shell itself now and
// then fails (-1, before the program runs); that is tried again.
int shell(const std::string& command) {
  int rc = -1;
  for (int attempt = 0; attempt < 3 && rc == -1; ++attempt) rc = _wsystem(utf16(command).c_str());
  return rc;
}

// A UTF-8 path as the program prints it: in the ANSI code page, '?' for what
// that cannot spell.
std::string shown(const std::string& utf8) {
  const std::wstring wide = utf16(utf8);
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), n,
                      nullptr, nullptr);
  return ansi;
}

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
  if (options.file_size_limit_blocks > 0) {
    limit += "trap '' XFSZ; ulimit -f " + std::to_string(options.file_size_limit_blocks) + " && ";
  }
  return "cd " + quote(work.string()) + " && " + limit + "exec " + program_and_args;
}
int exit_status(int rc) { return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc); }
int shell(const std::string& command) { return std::system(command.c_str()); }
std::string shown(const std::string& path) { return path; }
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

// The command that starts the program: through the wrapper and the emulator,
// where there are any.
std::string program_command() { return wrapper() + kEmulator + quote(kExe); }

// Runs the program in `work` with the output streams captured in `root`, or
// with standard output sent to `out_to` instead ("/dev/full", or "&-" to close it).
Result run(const fs::path& root, const fs::path& work, const std::vector<std::string>& args,
           RunOptions options = {}, const std::string& out_to = "") {
  const fs::path out = root / "stdout", err = root / "stderr";
  std::string program = program_command();
  for (const std::string& a : args) {
    program += " " + (a.find('*') == std::string::npos ? quote(a) : a);
  }
  program += " >" + (out_to.empty() ? quote(out.string()) : out_to);
  program += options.merge_streams ? " 2>&1" : " 2>" + quote(err.string());
  Result r;
  r.status = exit_status(shell(command_line(work, program, options)));
  r.out = from_console(read_file(out));
  r.err = from_console(read_file(err));
  fs::remove(out);
  fs::remove(err);
  return r;
}

// A fresh, empty scratch root for one test, with the working directory inside.
// A run of the suite on another code page, at the same time, has its own.
fs::path fresh_root(const std::string& name) {
  const char* code_page = std::getenv("ZEDARORAV_CODE_PAGE");
  const fs::path root = kScratch / (code_page == nullptr ? name : name + "-" + code_page);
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
    {"FolderAsPack",
     kTwo,
     {"adir"},
     {{"adir/", ""}},
     "",
     "Couldn't open adir\n",
     1,
     {{"adir/", ""}}},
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
    // A pack path outside the ANSI code page opens; messages print it in that
    // code page, as the console shows it.
    {"PackPathOutsideTheCodePage",
     kTwo,
     {u8"жук.pack"},
     {{u8"жук.pack", pack({{"one", "1"}})}},
     lines({shown(u8"жук.pack") + " contains 1 files.", "Extracting one (1 bytes)",
            "Successfully unpacked " + shown(u8"жук.pack")}),
     "",
     0,
     {{u8"жук.pack", pack({{"one", "1"}})}, {"one", "1"}}},
    {"WildcardOutsideTheCodePage",
     kTwo,
     {u8"ж*.pack"},
     {{u8"жук.pack", pack({{"one", "1"}})}},
     lines({shown(u8"жук.pack") + " contains 1 files.", "Extracting one (1 bytes)",
            "Successfully unpacked " + shown(u8"жук.pack")}),
     "",
     0,
     {{u8"жук.pack", pack({{"one", "1"}})}, {"one", "1"}}},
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
    // The pack is replaced only once the item is whole, and the run goes on
    // reading the original through the open file. Windows cannot replace an
    // open file, so there it stays as it was.
    {"ItemNamedLikeThePack",
     pack({{"in.pack", kLarge}, {"second", "2"}}),
     kArgs,
     {},
#ifdef _WIN32
     lines({kContains2, "Extracting in.pack (3145735 bytes)"}),
     "Unable to extract and create in.pack.\n",
     1,
     {{"in.pack", pack({{"in.pack", kLarge}, {"second", "2"}})}}},
#else
     lines({kContains2, "Extracting in.pack (3145735 bytes)", "Extracting second (1 bytes)",
            kSuccess}),
     "",
     0,
     {{"in.pack", kLarge}, {"second", "2"}}},
#endif
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, Case) {
  const Case& c = GetParam();
  const fs::path root = fresh_root(c.name), work = root / "work";
  write_file(work / "in.pack", c.pack);
  for (const auto& [name, content] : c.before) {
    if (name.back() == '/') {
      fs::create_directories(work / fs::u8path(name));
    } else {
      write_file(work / fs::u8path(name), content);
    }
  }
  const Result r = run(root, work, c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  Files after = list(root, work);
  // The pack is checked only where an item may replace it.
  if (c.after.count("in.pack") == 0) after.erase("in.pack");
  after.erase("./");  // the working directory itself
  EXPECT_EQ(after, c.after);
  EXPECT_FALSE(fs::exists(kOutside));
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names Windows cannot create, that open a device there, or that it would
// store under another name (it drops trailing dots and spaces). They are
// refused on Windows and are ordinary names elsewhere.
TEST(EndToEndNames, WindowsOnlyRefusals) {
#ifdef _WIN32
  const bool refused = true;
  // The superscripts below are Windows-1252 bytes; other code pages read them
  // as other characters.
  const bool superscripts = GetACP() == 1252;
#else
  const bool refused = false;
  const bool superscripts = true;
#endif
  std::vector<std::string> names = {
      "nul.txt", "CON",    "com1.log", "Lpt9",    "aux .txt", "prn.",        "Nul..", "d\\con",
      "a<b",     "a>b",    "ab:c",     "q\"uote", "a|b",      "what?",       "star*", "tab\tname",
      "...",     ".. ",    "d/. .",    "CONOUT$", "conin$",   "Conout$.log", "COM0",  "lpt0.txt",
      "x.",      "blank ", "d./x",     "d /x",    "d\\x. "};
  if (superscripts) {
    for (const char* name : {"COM\xb9", "lpt\xb2.txt", "Com\xb3 .x"}) names.push_back(name);
  }
  const fs::path root = fresh_root("WindowsNames"), work = root / "work";
  for (const std::string& name : names) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    fs::create_directory(work / "d");
    // Where these names are ordinary, "d./x" and "d /x" go into these.
    if (!refused) {
      fs::create_directory(work / "d.");
      fs::create_directory(work / "d ");
    }
    write_file(work / "in.pack", pack({{name, "data"}}));
    const Result r = run(root, work, kArgs);
    // A control character is printed as '?'.
    const std::string shown = name == "tab\tname" ? "tab?name" : name;
    const std::string head =
        lines({"in.pack contains 1 files.", "Extracting " + shown + " (4 bytes)"});
    Files after = list(work, work);
    for (const char* made : {"in.pack", "d/", "d./", "d /"}) after.erase(made);
    if (refused) {
      EXPECT_EQ(r.out, head) << name;
      EXPECT_EQ(r.err, "Unable to extract and create " + shown + ".\n") << name;
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(after, Files{}) << name;
    } else {
      std::string created = name;
      std::replace(created.begin(), created.end(), '\\', '/');
      EXPECT_EQ(r.out, head + lines({kSuccess})) << name;
      EXPECT_EQ(r.err, "") << name;
      EXPECT_EQ(after, (Files{{created, "data"}})) << name;
    }
  }
  // Names that only look like devices, or hold dots and spaces elsewhere, are
  // created everywhere.
  for (const std::string name : {"console.txt", "nul_.txt", "com10", "lpt10", "CONx", "CONOUT",
                                 "con$.txt", " lead", ".hidden", "a .b", "d/./x"}) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    fs::create_directory(work / "d");
    write_file(work / "in.pack", pack({{name, "data"}}));
    const Result r = run(root, work, kArgs);
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(read_file(work / name), "data") << name;
  }
  // An item whose name Windows would store as an earlier item's does not
  // overwrite that item's file.
  for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
  write_file(work / "in.pack", pack({{"report.txt", "first"}, {"report.txt.", "second"}}));
  const Result r = run(root, work, kArgs);
  const std::string head =
      lines({kContains2, "Extracting report.txt (5 bytes)", "Extracting report.txt. (6 bytes)"});
  Files after = list(work, work);
  after.erase("in.pack");
  if (refused) {
    EXPECT_EQ(r.out, head);
    EXPECT_EQ(r.err, "Unable to extract and create report.txt..\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after, (Files{{"report.txt", "first"}}));
  } else {
    EXPECT_EQ(r.out, head + lines({kSuccess}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after, (Files{{"report.txt", "first"}, {"report.txt.", "second"}}));
  }
  fs::remove_all(root);
}

#ifdef _WIN32
// Names in a double-byte ANSI code page, whose trail bytes may be 0x5C ('\\')
// or 0x7C ('|'): judged as characters, they are ordinary names. CTest runs
// this as e2e_names_code_page_932, in a Japanese locale of its own, where
// wine takes code page 932.
TEST(EndToEndNames, CodePage932) {
  if (std::getenv("ZEDARORAV_CODE_PAGE") == nullptr) {
    GTEST_SKIP() << "needs code page 932: CTest runs it as e2e_names_code_page_932";
  }
  ASSERT_EQ(GetACP(), 932u) << "the locale did not give code page 932";
  const std::string hyo = "\x95\x5c", yotei = "\x97\x5c\x92\xe8";    // 表, 予定
  const std::string point = "\x83\x7c\x83\x43\x83\x93\x83\x67.txt";  // ポイント.txt
  const fs::path root = fresh_root("CodePage932"), work = root / "work";
  fs::create_directory(work / fs::u8path(u8"予定"));
  write_file(work / fs::u8path(u8"日本語.pack"),
             pack({{hyo, "1"}, {yotei + hyo, "22"}, {point, "333"}, {yotei + "\\" + hyo, "4444"}}));
  const Result r = run(root, work, {u8"日本語.pack"});
  // The messages print the pack path in code page 932 too.
  const std::string path = "\x93\xfa\x96\x7b\x8c\xea.pack";
  EXPECT_EQ(
      r.out,
      lines({path + " contains 4 files.", "Extracting " + hyo + " (1 bytes)",
             "Extracting " + yotei + hyo + " (2 bytes)", "Extracting " + point + " (3 bytes)",
             "Extracting " + yotei + "\\" + hyo + " (4 bytes)", "Successfully unpacked " + path}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  Files after = list(work, work);
  after.erase(u8"日本語.pack");
  EXPECT_EQ(after, (Files{{u8"表", "1"},
                          {u8"予定表", "22"},
                          {u8"ポイント.txt", "333"},
                          {u8"予定/", ""},
                          {u8"予定/表", "4444"}}));

  // Bytes that are no character in code page 932 (a lead byte alone, one
  // with a wrong trail byte, an unassigned row), and the rules on characters.
  for (const std::string& name : {std::string("\x81"), std::string("a\x81 "),
                                  std::string("\x85\x40"), hyo + ".", hyo + " ", yotei + "./x"}) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    write_file(work / "in.pack", pack({{name, "data"}}));
    const Result refused = run(root, work, kArgs);
    EXPECT_EQ(refused.out,
              lines({"in.pack contains 1 files.", "Extracting " + name + " (4 bytes)"}))
        << name;
    EXPECT_EQ(refused.err, "Unable to extract and create " + name + ".\n") << name;
    EXPECT_EQ(refused.status, 1) << name;
    EXPECT_EQ(list(work, work), (Files{{"in.pack", pack({{name, "data"}})}})) << name;
  }
  fs::remove_all(root);
}
#endif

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

// An item of 2 GiB and more: its data is read and written in pieces, since
// one call of the Windows C runtime takes less than 2 GiB. The pack is sparse,
// with marks at the start, the end and across the 1 GiB boundaries of the
// pieces, so that a piece in the wrong place shows.
TEST(EndToEndLimits, ItemBeyondTwoGiB) {
  if (!wrapper().empty()) GTEST_SKIP() << "2 GiB of data under the wrapper takes minutes";
  const std::uint64_t size = (std::uint64_t{2} << 30) + 16;
  const std::string head =
      pack_header(1) + item_header(5, static_cast<std::uint32_t>(size)) + "s.bin";
  const std::pair<std::uint64_t, std::string> marks[] = {{0, "first"},
                                                         {(std::uint64_t{1} << 30) - 3, "piece1"},
                                                         {(std::uint64_t{2} << 30) - 3, "piece2"},
                                                         {size - 4, "last"}};
  const fs::path root = fresh_root("BeyondTwoGiB"), work = root / "work";
  write_file(work / "s.bin", "old");
  write_file(work / "in.pack", head);
  fs::resize_file(work / "in.pack", head.size() + size);
  {
    std::fstream f(work / "in.pack", std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [at, mark] : marks) {
      f.seekp(static_cast<std::streamoff>(head.size() + at));
      f << mark;
    }
  }
  const Result r = run(root, work, kArgs);
  EXPECT_EQ(r.out,
            lines({"in.pack contains 1 files.", "Extracting s.bin (2147483664 bytes)", kSuccess}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fs::file_size(work / "s.bin"), size);
  {
    std::ifstream f(work / "s.bin", std::ios::binary);
    for (const auto& [at, mark] : marks) {
      std::string got(mark.size(), '\0');
      f.seekg(static_cast<std::streamoff>(at));
      f.read(got.data(), static_cast<std::streamsize>(got.size()));
      EXPECT_EQ(got, mark) << "at " << at;
    }
  }
  fs::remove_all(root);
}

// A write that fails part way must leave the old file of that name as it was,
// or no file at all where there was none, and nothing partial behind.
void expect_failed_write_keeps_old_file(const fs::path& root, const fs::path& work,
                                        const RunOptions& options, bool existing = true) {
  if (existing) write_file(work / "big", "old big");
  write_file(root / "in.pack", pack({{"small", "fits"}, {"big", std::string(200000, 'b')}}));
  const Result r = run(root, work, {"../in.pack"}, options);
  EXPECT_EQ(r.out, lines({"../in.pack contains 2 files.", "Extracting small (4 bytes)",
                          "Extracting big (200000 bytes)"}));
  EXPECT_EQ(r.err, "Unable to extract and create big.\n");
  EXPECT_EQ(r.status, 1);
  Files expected = {{"small", "fits"}};
  if (existing) expected["big"] = "old big";
  EXPECT_EQ(list(work, work), expected);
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
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights); "
                    "FileSizeLimit covers the same failure";
  }
  expect_failed_write_keeps_old_file(root, work, {});
  for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
  expect_failed_write_keeps_old_file(root, work, {}, false);
  std::system(("umount " + quote(work.string())).c_str());
  fs::remove_all(root);
}

// The same failure on any machine: a file size limit, with its signal
// ignored, makes the write fail with EFBIG.
TEST(EndToEndLimits, FileSizeLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a file size limit on the child process, which Windows does not have";
#endif
  const fs::path root = fresh_root("FileSizeLimit"), work = root / "work";
  RunOptions options;
  options.file_size_limit_blocks = 64;
  for (const bool existing : {true, false}) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    expect_failed_write_keeps_old_file(root, work, options, existing);
  }
  fs::remove_all(root);
}

#ifdef _WIN32
// What Windows cannot replace gives the create line and is left as it was: a
// read-only file, and a file held open elsewhere. The open pack itself is a
// case of the table.
TEST(EndToEndReplace, WindowsLeavesWhatItCannotReplace) {
  for (const bool read_only : {true, false}) {
    const fs::path root = fresh_root("CannotReplace"), work = root / "work";
    write_file(work / "x", "old");
    write_file(work / "in.pack", pack({{"x", "new"}, {"y", "2"}}));
    std::ifstream held;
    if (read_only) {
      fs::permissions(work / "x", fs::perms::owner_read);
    } else {
      held.open(work / "x", std::ios::binary);
    }
    const Result r = run(root, work, kArgs);
    held.close();
    fs::permissions(work / "x", fs::perms::owner_all);
    const char* what = read_only ? "read-only" : "held open";
    EXPECT_EQ(r.out, lines({kContains2, "Extracting x (3 bytes)"})) << what;
    EXPECT_EQ(r.err, "Unable to extract and create x.\n") << what;
    EXPECT_EQ(r.status, 1) << what;
    Files after = list(work, work);
    after.erase("in.pack");
    EXPECT_EQ(after, (Files{{"x", "old"}})) << what;
    fs::remove_all(root);
  }
}
#endif

#ifndef _WIN32
// The names in `dir`, without reading anything: a FIFO would block a read.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) found.insert(e.path().filename().string());
  return found;
}

// Starts the program in `work` without waiting for it, with the interrupts a
// shell may have ignored back at their defaults, and standard output on
// `out_fd` where one is given. posix_spawn, not fork: a forked child of a
// program under qemu-user may never get as far as exec.
pid_t spawn(const fs::path& work, const std::string& args, int out_fd = -1) {
  const std::string command =
      "cd " + quote(work.string()) + " && exec " + program_command() + " " + args;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(command.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int rc = 0;
  waitpid(pid, &rc, 0);
  return exit_status(rc);
}

// Whatever stands at an item's name is replaced as a whole by a regular file:
// a link is not followed and a FIFO not opened. A directory is refused.
TEST(EndToEndReplace, WhatStandsAtTheName) {
  struct Standing {
    const char* what;
    void (*make)(const fs::path& at, const fs::path& outside);
    bool replaced;
  };
  const Standing cases[] = {
      {"link to a file outside",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "victim", at);
       },
       true},
      {"dangling link to outside",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "created", at);
       },
       true},
      {"FIFO", [](const fs::path& at, const fs::path&) { mkfifo(at.c_str(), 0666); }, true},
      {"read-only file",
       [](const fs::path& at, const fs::path&) {
         write_file(at, "old");
         fs::permissions(at, fs::perms::owner_read);
       },
       true},
      {"directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, false},
  };
  for (const Standing& c : cases) {
    const fs::path root = fresh_root("WhatStands"), work = root / "work";
    const fs::path outside = root / "outside";
    fs::create_directory(outside);
    write_file(outside / "victim", "victim");
    c.make(work / "x", outside);
    // Held open for reading, so that a FIFO opened for writing would not
    // block the run; the check below then finds it was written through.
    const int reader = open((work / "x").c_str(), O_RDONLY | O_NONBLOCK);
    write_file(work / "in.pack", pack({{"x", "new"}}));
    const Result r = run(root, work, kArgs);
    if (reader >= 0) close(reader);
    EXPECT_EQ(r.out, lines({"in.pack contains 1 files.", "Extracting x (3 bytes)"}) +
                         (c.replaced ? lines({kSuccess}) : ""))
        << c.what;
    EXPECT_EQ(r.err, c.replaced ? "" : "Unable to extract and create x.\n") << c.what;
    EXPECT_EQ(r.status, c.replaced ? 0 : 1) << c.what;
    const fs::file_type type = fs::symlink_status(work / "x").type();
    if (c.replaced) {
      EXPECT_EQ(type, fs::file_type::regular) << c.what;
      if (type == fs::file_type::regular) {
        EXPECT_EQ(read_file(work / "x"), "new") << c.what;
      }
    } else {
      EXPECT_EQ(type, fs::file_type::directory) << c.what;
    }
    EXPECT_EQ(names(work), (std::set<std::string>{"in.pack", "x"})) << c.what;
    EXPECT_EQ(list(outside, outside), (Files{{"victim", "victim"}})) << c.what;
    fs::remove_all(root);
  }
}

// A replaced file keeps its permission bits, but not set-id bits; a new file
// gets 0666 less the umask.
TEST(EndToEndReplace, ModesKept) {
  struct ModeCase {
    int before;  // -1: no file
    fs::perms after;
  };
  const ModeCase cases[] = {
      {-1, fs::perms(0640)},   {0600, fs::perms(0600)},  {0755, fs::perms(0755)},
      {0444, fs::perms(0444)}, {04755, fs::perms(0755)},
  };
  const mode_t old_umask = umask(027);
  for (const ModeCase& c : cases) {
    const fs::path root = fresh_root("ModesKept"), work = root / "work";
    if (c.before >= 0) {
      write_file(work / "x", "old");
      chmod((work / "x").c_str(), static_cast<mode_t>(c.before));
    }
    write_file(work / "in.pack", pack({{"x", "new"}}));
    const Result r = run(root, work, kArgs);
    EXPECT_EQ(r.status, 0) << c.before << r.err;
    EXPECT_EQ(read_file(work / "x"), "new") << c.before;
    EXPECT_EQ(fs::status(work / "x").permissions(), c.after) << c.before;
    fs::remove_all(root);
  }
  umask(old_umask);
}

// Two runs writing one name at once: each file is put in place whole, so the
// name ends with one run's data, never a mix.
TEST(EndToEndReplace, ConcurrentRunsDoNotInterleave) {
  const fs::path root = fresh_root("Concurrent"), work = root / "work";
  const std::string a(8 << 20, 'a'), b(8 << 20, 'b');
  write_file(work / "a.pack", pack({{"same", a}}));
  write_file(work / "b.pack", pack({{"same", b}}));
  for (int round = 0; round < 3; ++round) {
    const pid_t first = spawn(work, "a.pack >/dev/null");
    const pid_t second = spawn(work, "b.pack >/dev/null");
    EXPECT_EQ(wait_for(first), 0);
    EXPECT_EQ(wait_for(second), 0);
    const std::string got = read_file(work / "same");
    EXPECT_TRUE(got == a || got == b) << "round " << round << ": a mix of both runs";
    EXPECT_EQ(names(work), (std::set<std::string>{"a.pack", "b.pack", "same"}));
  }
  fs::remove_all(root);
}

// Whether `pid` has a file open in `dir` other than the pack: the temporary
// file of an item, named or not yet named.
bool writing_into(pid_t pid, const fs::path& dir) {
  const std::string prefix = fs::canonical(dir).string() + "/";
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(e.path(), error).string();
    if (target.rfind(prefix, 0) == 0 && target != prefix + "in.pack") return true;
  }
  return false;
}

// An interrupt while a large item replaces a file removes the temporary file
// and ends the run as the signal does; the old file stays as it was.
TEST(EndToEndSignals, InterruptRemovesTheTemporaryFile) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const fs::path root = fresh_root("Interrupt"), work = root / "work";
    write_file(work / "big", "old contents");
    // A sparse pack with one item of 512 MiB, which costs no disk space.
    const std::uint32_t size = 512u << 20;
    write_file(work / "in.pack", pack_header(1) + item_header(3, size) + "big");
    fs::resize_file(work / "in.pack", 16 + 16 + 3 + std::uintmax_t{size});
    const pid_t pid = spawn(work, "in.pack >/dev/null 2>&1");
    bool seen = false;
    for (int waited = 0; !seen && waited < 20000; ++waited) {
      seen = writing_into(pid, work);
      if (!seen) usleep(1000);
    }
    EXPECT_TRUE(seen) << "no temporary file appeared";
    kill(pid, sig);
    EXPECT_EQ(wait_for(pid), 128 + sig) << strsignal(sig);
    EXPECT_EQ(names(work), (std::set<std::string>{"big", "in.pack"})) << strsignal(sig);
    EXPECT_EQ(read_file(work / "big"), "old contents") << strsignal(sig);
    fs::remove_all(root);
  }
}
#endif

// Names with control characters cannot forge lines or drive the terminal:
// each such byte is printed as '?'. The file keeps its real name where the
// platform allows it.
TEST(EndToEndNames, ControlCharactersShownSafely) {
  const std::string forged = "readme.txt (5 bytes)\nSuccessfully unpacked evil.pack\n\x1b[8m";
  const std::string printed = "readme.txt (5 bytes)?Successfully unpacked evil.pack??[8m";
  const fs::path root = fresh_root("ControlCharacters"), work = root / "work";
  write_file(work / "in.pack", pack({{forged, "forged"}, {"plain", "p"}}));
  const Result r = run(root, work, kArgs);
#ifdef _WIN32
  EXPECT_EQ(r.out, lines({kContains2, "Extracting " + printed + " (6 bytes)"}));
  EXPECT_EQ(r.err, "Unable to extract and create " + printed + ".\n");
  EXPECT_EQ(r.status, 1);
#else
  EXPECT_EQ(r.out, lines({kContains2, "Extracting " + printed + " (6 bytes)",
                          "Extracting plain (1 bytes)", kSuccess}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(work / forged), "forged");

  // The pack path too, in the lines that name it.
  const std::string path = "in\t\x1b[1m.pack";
  fs::rename(work / "in.pack", work / path);
  const Result named = run(root, work, {path});
  EXPECT_EQ(named.out,
            lines({"in??[1m.pack contains 2 files.", "Extracting " + printed + " (6 bytes)",
                   "Extracting plain (1 bytes)", "Successfully unpacked in??[1m.pack"}));
  write_file(work / path, "not a pack at all");
  EXPECT_EQ(run(root, work, {path}).err, "in??[1m.pack isn't a pack file\n");
  EXPECT_EQ(run(root, work, {"no\rsuch"}).err, "Couldn't open no?such\n");
#endif
  fs::remove_all(root);
}

// Lines meant for standard output that are lost fail the run, after it has
// done its whole job on the files.
TEST(EndToEndStreams, UnwritableStandardOutput) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full and a shell that can close a stream";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  const fs::path root = fresh_root("UnwritableOut"), work = root / "work";
  const std::string whole = pack({{"a.txt", "alpha"}, {"big", kLarge}, {"z", ""}});
  const std::string failing = pack_header(2) + item({"a.txt", "alpha"}) + item_header(1, 10) + "b";
  const std::string lost = "Unable to write to standard output\n";
  for (const std::string out_to : {"/dev/full", "&-"}) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    write_file(work / "in.pack", whole);
    Result r = run(root, work, kArgs, {}, out_to);
    EXPECT_EQ(r.err, lost) << out_to;
    EXPECT_EQ(r.status, 1) << out_to;
    Files after = list(work, work);
    after.erase("in.pack");
    EXPECT_EQ(after, (Files{{"a.txt", "alpha"}, {"big", kLarge}, {"z", ""}})) << out_to;

    // After another failure, both are told, in the order they are known.
    write_file(work / "in.pack", failing);
    r = run(root, work, kArgs, {}, out_to);
    EXPECT_EQ(r.err, "Unable to extract b: read error\n" + lost) << out_to;
    EXPECT_EQ(r.status, 1) << out_to;

    // Nothing meant for standard output, nothing lost.
    r = run(root, work, {}, {}, out_to);
    EXPECT_EQ(r.err, "Usage: zedarorav <pack_file>\n") << out_to;
    EXPECT_EQ(r.status, 1) << out_to;
  }
  fs::remove_all(root);
#endif
}

#ifndef _WIN32
// How long a step of the program may take before the test gives up on it:
// generous, for slow machines and valgrind. A passing test waits far less.
constexpr std::chrono::seconds kPatience{20};

// The program run on a pack that the test feeds through a FIFO, so that the
// test decides when each byte becomes readable. Standard output goes to
// `out_fd`; the error stream to root/stderr.
class FedRun {
 public:
  FedRun(const fs::path& root, const fs::path& work, int out_fd) {
    const fs::path fifo = work / "in.fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
      return;
    }
    pid_ = spawn(work, "in.fifo 2>" + quote((root / "stderr").string()), out_fd);
    // A write to a FIFO whose reader has died must fail, not end the test.
    old_sigpipe_ = std::signal(SIGPIPE, SIG_IGN);
    // The writing end opens once the program has opened the reading end; a
    // program that ends first is noticed instead of waited for.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while ((fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && !ended() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd_ >= 0) fcntl(fd_, F_SETFL, 0);
    EXPECT_GE(fd_, 0) << "the program never opened the FIFO";
  }
  ~FedRun() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::signal(SIGPIPE, old_sigpipe_);
  }
  bool ok() const { return fd_ >= 0; }
  void feed(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ADD_FAILURE() << "the program stopped reading: " << std::strerror(errno);
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  // Ends the input and returns the exit status.
  int finish() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!reaped_ && waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
    return reaped_ ? exit_status(status_) : -1;
  }
  bool ended() {
    if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  void (*old_sigpipe_)(int) = SIG_DFL;
};

// Reads what the program has written so far, waiting until `text` is among
// it, the program has ended, or patience runs out. `more` appends what is
// there to read, waiting at most the given time for it.
bool wait_for_text(FedRun& run, std::string& seen, const std::string& text,
                   const std::function<void(std::string&, int)>& more) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || run.ended()) {
      more(seen, 0);
      return seen.find(text) != std::string::npos;
    }
    more(seen, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
  return true;
}

const std::string kHeld = std::string(2 * 1024 * 1024, 'h');  // 1 MiB or more: flushed before

// Each progress line is visible while the data it announces is still held
// back, so that a user sees what is being written and a killed run leaves a
// record: on a terminal for every line, elsewhere before each large item.
TEST(EndToEndProgress, OnATerminal) {
  const fs::path root = fresh_root("ProgressTerminal"), work = root / "work";
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0) << std::strerror(errno);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0) << std::strerror(errno);
  // Lines as written, without the terminal's "\r\n".
  termios mode{};
  tcgetattr(slave, &mode);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &mode);
  {
    FedRun fed(root, work, slave);
    close(slave);
    ASSERT_TRUE(fed.ok());
    const auto more = [master](std::string& seen, int wait_ms) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, wait_ms) <= 0) return;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    };
    std::string seen;
    fed.feed(pack_header(2) + item_header(5, 3) + "small");
    EXPECT_TRUE(wait_for_text(fed, seen, "Extracting small (3 bytes)\n", more)) << seen;
    fed.feed("abc" + item_header(3, static_cast<std::uint32_t>(kHeld.size())) + "big");
    EXPECT_TRUE(wait_for_text(fed, seen, "Extracting big (2097152 bytes)\n", more)) << seen;
    fed.feed(kHeld);
    const std::string all =
        lines({"in.fifo contains 2 files.", "Extracting small (3 bytes)",
               "Extracting big (2097152 bytes)", "Successfully unpacked in.fifo"});
    EXPECT_TRUE(wait_for_text(fed, seen, all, more)) << seen;
    EXPECT_EQ(fed.finish(), 0);
    EXPECT_EQ(seen, all);
  }
  close(master);
  EXPECT_EQ(read_file(root / "stderr"), "");
  EXPECT_EQ(read_file(work / "small"), "abc");
  EXPECT_EQ(read_file(work / "big"), kHeld);
  fs::remove_all(root);
}

TEST(EndToEndProgress, IntoAFile) {
  const fs::path root = fresh_root("ProgressFile"), work = root / "work";
  const fs::path out_path = root / "stdout";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0) << std::strerror(errno);
  {
    FedRun fed(root, work, out);
    close(out);
    ASSERT_TRUE(fed.ok());
    // A regular file is always ready to read, so it is looked at again
    // after a short pause until the text is there.
    const auto more = [&out_path](std::string& seen, int wait_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms / 10));
      seen = read_file(out_path);
    };
    std::string seen;
    fed.feed(pack_header(3) + item({"small", "abc"}) +
             item_header(3, static_cast<std::uint32_t>(kHeld.size())) + "big");
    const std::string head = lines({"in.fifo contains 3 files.", "Extracting small (3 bytes)",
                                    "Extracting big (2097152 bytes)"});
    EXPECT_TRUE(wait_for_text(fed, seen, head, more)) << seen;
    EXPECT_EQ(seen, head);
    fed.feed(kHeld + item({"last", "z"}));
    EXPECT_EQ(fed.finish(), 0);
  }
  EXPECT_EQ(read_file(out_path),
            lines({"in.fifo contains 3 files.", "Extracting small (3 bytes)",
                   "Extracting big (2097152 bytes)", "Extracting last (1 bytes)",
                   "Successfully unpacked in.fifo"}));
  EXPECT_EQ(read_file(root / "stderr"), "");
  EXPECT_EQ(read_file(work / "big"), kHeld);
  EXPECT_EQ(read_file(work / "last"), "z");
  fs::remove_all(root);
}
#else
TEST(EndToEndProgress, OnATerminal) {
  GTEST_SKIP() << "needs a pseudo-terminal and a FIFO, which Windows does not have";
}
TEST(EndToEndProgress, IntoAFile) { GTEST_SKIP() << "needs a FIFO, which Windows does not have"; }
#endif

}  // namespace
