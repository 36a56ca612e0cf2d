// SPDX-License-Identifier: MIT
// The table of whole runs: pack bytes, arguments and files made first; the exact
// output, error stream, status and files left afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#endif

#include "tests/e2e_harness.h"

namespace e2e {
namespace {

std::string backslashed(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// Absolute names point into the process's own folder; on Windows a drive
// letter is its drive's, whose folder is then the working directory.
const std::string kOutside = absolute_name("outside");
const std::string kDriveName = on_our_drive("C:evil");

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
    // Into the process's own folder, where the check after each test sees what
    // a broken rule wrote.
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
     pack({{kDriveName, "x"}}),
     kArgs,
     {},
     lines({"in.pack contains 1 files.", "Extracting " + kDriveName + " (1 bytes)"}),
     "Unable to extract and create " + kDriveName + ".\n",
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
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// How long a run on a device may take before the test gives up on it:
// generous, for a loaded machine; a passing run takes a fraction of it.
constexpr std::chrono::seconds kPatience{30};

// Runs the program on `arg` with its streams captured in `root`, ending it
// once patience runs out, so that a run that waits for input fails the test
// instead of blocking it (status -1 then).
Result run_with_deadline(const fs::path& root, const fs::path& work, const std::string& arg) {
  const fs::path out = root / "stdout", err = root / "stderr";
  Result r;
#ifdef _WIN32
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE files[] = {
      CreateFileW(L"NUL", GENERIC_READ, 0, &inherited, OPEN_EXISTING, 0, nullptr),
      CreateFileW(out.wstring().c_str(), GENERIC_WRITE, 0, &inherited, CREATE_ALWAYS, 0, nullptr),
      CreateFileW(err.wstring().c_str(), GENERIC_WRITE, 0, &inherited, CREATE_ALWAYS, 0, nullptr)};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = files[0];
  startup.hStdOutput = files[1];
  startup.hStdError = files[2];
  std::wstring command = fs::u8path(program_command() + " " + quote(arg)).wstring();
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     work.wstring().c_str(), &startup, &process)) {
    const DWORD ms = static_cast<DWORD>(kPatience.count() * 1000);
    if (WaitForSingleObject(process.hProcess, ms) == WAIT_OBJECT_0) {
      DWORD status = 0;
      GetExitCodeProcess(process.hProcess, &status);
      r.status = static_cast<int>(status);
    } else {
      TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  for (const HANDLE h : files) CloseHandle(h);
#else
  const pid_t pid =
      spawn(work, quote(arg) + " </dev/null >" + quote(out.string()) + " 2>" + quote(err.string()));
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int rc = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &rc, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == pid) {
    r.status = exit_status(rc);
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, &rc, 0);
  }
#endif
  r.out = read_file(out);
  r.err = read_file(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// A device is no pack file: a serial port, a terminal or the console would
// be read from forever, /dev/zero holds zeros without end. Such a path is not
// read at all, and fails as a path that cannot be opened.
TEST(EndToEndPackPath, DevicesAreNotRead) {
#ifdef _WIN32
  std::vector<std::string> devices = {"AUX", "COM1", "NUL", "con.txt"};
  // Under wine, a Linux device too.
  if (fs::exists("Z:/dev/zero")) devices.push_back("Z:\\dev\\zero");
  const std::string newline = "\r\n";
#else
  const std::vector<std::string> devices = {"/dev/zero", "/dev/null", "/dev/tty"};
  const std::string newline = "\n";
#endif
  const fs::path root = fresh_root("Devices"), work = root / "work";
  for (const std::string& device : devices) {
    const Result r = run_with_deadline(root, work, device);
    EXPECT_EQ(r.out, "") << device;
    EXPECT_EQ(r.err, "Couldn't open " + device + newline) << device;
    EXPECT_EQ(r.status, 1) << device;
  }
  EXPECT_EQ(list(work, work), Files{});
  fs::remove_all(root);
}

}  // namespace
}  // namespace e2e
