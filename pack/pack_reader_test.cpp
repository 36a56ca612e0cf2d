// SPDX-License-Identifier: MIT
#include "pack/pack_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <io.h>
#endif

#include "pack/platform.h"
#include "tests/ending_signals.h"
#include "tests/pack_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#endif

namespace pack {
namespace {

namespace fs = std::filesystem;
using pack_writer::item;
using pack_writer::item_header;
using pack_writer::pack_header;

// The working folder, as the program writes into it.
OutputFolder& working() {
  static const std::unique_ptr<OutputFolder> folder = platform::working_folder();
  return *folder;
}

struct CapturingReporter : Reporter {
  void out(std::string_view line) override { out_text += line; }
  void err(std::string_view line) override { err_text += line; }
  std::string out_text;
  std::string err_text;
};

// An input whose reads stop short at `fail_at`, as a failing disk would, and
// which may hide its length.
class FaultyStream : public MemoryStream {
 public:
  FaultyStream(std::string bytes, std::uint64_t fail_at, bool known_size = true)
      : MemoryStream(std::move(bytes)), fail_at_(fail_at), known_size_(known_size) {}
  std::size_t read(void* buffer, std::size_t n) override {
    const std::uint64_t room = fail_at_ > position() ? fail_at_ - position() : 0;
    return MemoryStream::read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(n, room)));
  }
  std::optional<std::uint64_t> size() override {
    return known_size_ ? MemoryStream::size() : std::nullopt;
  }

 private:
  std::uint64_t fail_at_;
  bool known_size_;
};

// `size` bytes of zeros with `insert` at `offset`, without holding them.
class SparseStream : public InputStream {
 public:
  SparseStream(std::uint64_t size, std::uint64_t offset, std::string insert)
      : size_(size), offset_(offset), insert_(std::move(insert)) {}
  std::size_t read(void* buffer, std::size_t n) override {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - std::min(pos_, size_)));
    char* out = static_cast<char*>(buffer);
    std::fill(out, out + n, '\0');
    for (std::size_t i = 0; i < insert_.size(); ++i) {
      const std::uint64_t at = offset_ + i;
      if (at >= pos_ && at < pos_ + n) out[at - pos_] = insert_[i];
    }
    pos_ += n;
    return n;
  }
  bool seek(std::uint64_t offset) override {
    pos_ = offset;
    return true;
  }
  std::optional<std::uint64_t> size() override { return size_; }
  std::uint64_t position() const override { return pos_; }

 private:
  std::uint64_t size_, offset_, pos_ = 0;
  std::string insert_;
};

struct LocateCase {
  const char* what;
  std::string file;
  Status status;
  std::string out;
  std::string err;
  std::uint64_t position = 0;  // where the stream is left on success
  std::uint32_t item_count = 0;
};

void expect_locate(InputStream& in, const LocateCase& c) {
  CapturingReporter report;
  PackHeader header{};
  EXPECT_EQ(locate_pack(in, "x.pack", report, &header), c.status) << c.what;
  EXPECT_EQ(report.out_text, c.out) << c.what;
  EXPECT_EQ(report.err_text, c.err) << c.what;
  if (c.status == Status::kOk) {
    EXPECT_EQ(in.position(), c.position) << c.what;
    EXPECT_EQ(header.item_count, c.item_count) << c.what;
  }
}

const std::string kNotAPack = "x.pack isn't a pack file\n";

TEST(LocatePackTest, Cases) {
  const std::string junk100(100, '#');
  const std::string valid = pack_header(2) + item({"a", "1"});
  const LocateCase cases[] = {
      {"empty file", "", Status::kFailed, "", "Unable to open x.pack: read error\n"},
      {"one byte", "S", Status::kFailed, "", kNotAPack},
      {"fifteen bytes", pack_header(1).substr(0, 15), Status::kFailed, "", kNotAPack},
      {"sixteen bytes, no header", std::string(16, 'x'), Status::kFailed, "", kNotAPack},
      {"header at the start", valid, Status::kOk, "", "", 16, 2},
      {"header at the start, nothing else", pack_header(0, 1, 77), Status::kOk, "", "", 16, 0},
      {"behind 100 bytes", junk100 + valid, Status::kOk, "Pack data found at offset 100\n", "", 116,
       2},
      {"empty pack ending the file", junk100 + pack_header(0), Status::kOk,
       "Pack data found at offset 100\n", "", 116, 0},
      {"version 2 only", pack_header(1, 2) + junk100, Status::kFailed, "", kNotAPack},
      {"two headers, the lower wins", junk100 + pack_header(5) + "y" + pack_header(6), Status::kOk,
       "Pack data found at offset 100\n", "", 116, 5},
      {"near miss at the start, header later", pack_header(1, 2) + "zz" + pack_header(3),
       Status::kOk, "Pack data found at offset 18\n", "", 34, 3},
      // The shared magic lets an item header of name length 1 pass for a
      // pack header; its reserved word then is the count.
      {"item header taken for the header", junk100 + item_header(1, 4, 9) + "a" + "data",
       Status::kOk, "Pack data found at offset 100\n", "", 116, 9},
  };
  for (const LocateCase& c : cases) {
    MemoryStream in(c.file);
    expect_locate(in, c);
  }
}

TEST(LocatePackTest, HeadersAcrossScanWindowBoundaries) {
  const std::string header = pack_header(4);
  for (std::size_t at :
       {kScanWindow - 17, kScanWindow - 16, kScanWindow - 15, kScanWindow - 8, kScanWindow - 1,
        kScanWindow, 2 * kScanWindow - 30, 2 * kScanWindow - 23}) {
    std::string file(at, 'S');
    file += header + "tail";
    MemoryStream in(file);
    const std::string where = std::to_string(at);
    expect_locate(in, {where.c_str(), file, Status::kOk,
                       "Pack data found at offset " + where + "\n", "", at + 16, 4});
  }
}

TEST(LocatePackTest, OffsetsBeyondFourGiB) {
#ifdef ZEDARORAV_NO_TEST_BEYOND_4GIB
  GTEST_SKIP() << "scanning past 4 GiB takes about a minute on this emulated target";
#endif
  const std::uint64_t at = (std::uint64_t{5} << 30) + 3;
  SparseStream in(at + 16, at, pack_header(1));
  expect_locate(
      in, {"5 GiB", "", Status::kOk, "Pack data found at offset 5368709123\n", "", at + 16, 1});
}

TEST(LocatePackTest, ScanFailuresAreSilent) {
  const std::string file = std::string(3 * kScanWindow, 'x') + pack_header(1);
  FaultyStream short_read(file, kScanWindow + 5);
  expect_locate(short_read, {"read error in the scan", "", Status::kFailed, "", ""});
  FaultyStream no_length(file, file.size(), false);
  expect_locate(no_length, {"length unknown", "", Status::kFailed, "", ""});
  // A read error after the header has been found does not matter.
  FaultyStream late_error(std::string(20, 'x') + pack_header(1) + file, 200);
  expect_locate(late_error, {"read error after the hit", "", Status::kOk,
                             "Pack data found at offset 20\n", "", 36, 1});
}

// A new, empty directory under the temporary folder, named so that no other
// process picks the same one (two suites may run on one host at once); empty
// on failure.
fs::path make_scratch_dir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / tag).string() + "-XXXXXX";
#ifdef _WIN32
  // No mkdtemp: _mktemp_s picks a name no file has yet, and creating the
  // directory fails if another process took it meanwhile.
  for (int tries = 0; tries < 26; ++tries) {
    std::string name = pattern;
    if (_mktemp_s(name.data(), name.size() + 1) != 0) return {};
    std::error_code ec;
    if (fs::create_directory(name, ec)) return name;
  }
  return {};
#else
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
#endif
}

// Each test runs in a scratch directory of its own, the working directory.
class ExtractItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = make_scratch_dir(std::string("zedarorav_reader_") + info->name());
    ASSERT_FALSE(dir_.empty());
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  static std::map<std::string, std::string> files() {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(".")) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      found[e.path().lexically_relative(".").generic_string()] =
          std::string(std::istreambuf_iterator<char>(f), {});
    }
    return found;
  }
  static void clear() {
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  }
  static void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  fs::path dir_, old_;
};

struct ExtractCase {
  const char* what;
  std::string input;
  Status status;
  std::string out;
  std::string err;
  std::map<std::string, std::string> files;  // the directory's contents afterwards
};

TEST_F(ExtractItemTest, Cases) {
  const std::string dir_item = item({"d\\x.txt", "in d"});
  const ExtractCase cases[] = {
      {"an item",
       item({"a.txt", "hello"}),
       Status::kOk,
       "Extracting a.txt (5 bytes)\n",
       "",
       {{"a.txt", "hello"}}},
      {"empty data", item({"e", ""}), Status::kOk, "Extracting e (0 bytes)\n", "", {{"e", ""}}},
      {"name ends at a zero byte",
       item_header(3, 2) + std::string("a\0b", 3) + "hi",
       Status::kOk,
       "Extracting a (2 bytes)\n",
       "",
       {{"a", "hi"}}},
      {"backslash separates directories",
       dir_item,
       Status::kOk,
       "Extracting d\\x.txt (4 bytes)\n",
       "",
       {{"d/x.txt", "in d"}}},
      {"header cut short",
       item({"a", "1"}).substr(0, 15),
       Status::kFailed,
       "",
       "Problem extracting file #7: not a pack file item\n",
       {}},
      {"no header at all",
       "",
       Status::kFailed,
       "",
       "Problem extracting file #7: not a pack file item\n",
       {}},
      {"wrong magic",
       item_header(1, 1, 0, "SFPV") + "a1",
       Status::kFailed,
       "",
       "Problem extracting file #7: not a pack file item\n",
       {}},
      {"name length 0",
       item_header(0, 1) + "1",
       Status::kFailed,
       "",
       "Problem extracting file #7: unable to extract file name\n",
       {}},
      {"name longer than the file",
       item_header(50, 0) + "abc",
       Status::kFailed,
       "",
       "Problem extracting file #7: unable to extract file name\n",
       {}},
      {"name length at its maximum",
       item_header(0xffffffffu, 0) + "abc",
       Status::kFailed,
       "",
       "Problem extracting file #7: unable to extract file name\n",
       {}},
      {"name over 65535 bytes",
       item_header(65536, 0) + std::string(65536, 'n'),
       Status::kFailed,
       "",
       "Problem extracting file #7: unable to extract file name\n",
       {}},
      {"data short",
       item_header(1, 10) + "a" + "12345",
       Status::kFailed,
       "Extracting a (10 bytes)\n",
       "Unable to extract a: read error\n",
       {}},
      // Room for the data can be had, but the input ends long before it.
      {"data size far past the end",
       item_header(1, 16u << 20) + "a" + "12345",
       Status::kFailed,
       "Extracting a (16777216 bytes)\n",
       "Unable to extract a: read error\n",
       {}},
      {"empty name",
       item_header(2, 1) + std::string("\0z", 2) + "1",
       Status::kFailed,
       "Extracting  (1 bytes)\n",
       "Unable to extract and create .\n",
       {}},
      {"directory missing",
       item({"nodir/x", "1"}),
       Status::kFailed,
       "Extracting nodir/x (1 bytes)\n",
       "Unable to extract and create nodir/x.\n",
       {}},
  };
  for (const ExtractCase& c : cases) {
    clear();
    fs::create_directory("d");
    FaultyStream in(c.input, c.input.size());
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 7, report, buffer, working()), c.status) << c.what;
    EXPECT_EQ(report.out_text, c.out) << c.what;
    EXPECT_EQ(report.err_text, c.err) << c.what;
    EXPECT_EQ(files(), c.files) << c.what;
    if (c.status == Status::kOk) {
      EXPECT_EQ(in.position(), c.input.size()) << c.what;
    }
  }
}

TEST_F(ExtractItemTest, RefusesNamesThatLeaveTheDirectory) {
  fs::create_directory("sub");
  for (const char* name : {"/abs", "\\abs", "C:x", "z:", "C:\\x", "..", "../x", "..\\x", "sub/..",
                           "sub\\..\\..\\x", "sub/../x", "sub//../x"}) {
    MemoryStream in(item({name, "data"}));
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, working()), Status::kFailed) << name;
    EXPECT_EQ(report.err_text, std::string("Unable to extract and create ") + name + ".\n");
    EXPECT_TRUE(files().empty()) << name;
  }
  // Names that merely hold dots, created on every platform.
  for (const char* name : {"..a", "a..b", "sub/..x", "./b"}) {
    MemoryStream in(item({name, "data"}));
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, working()), Status::kOk) << name;
    EXPECT_EQ(report.err_text, "") << name;
  }
  EXPECT_EQ(files(), (std::map<std::string, std::string>{
                         {"..a", "data"}, {"a..b", "data"}, {"sub/..x", "data"}, {"b", "data"}}));
}

TEST_F(ExtractItemTest, ShortDataLeavesAnExistingFileAlone) {
  write("keep", "old contents");
  for (std::uint64_t fail_at : {std::uint64_t{20}, std::uint64_t{24}}) {
    // A read error in the middle of the data, and data cut short by the end.
    FaultyStream in(item_header(4, 10) + "keep" + "0123456789", fail_at);
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, working()), Status::kFailed);
    EXPECT_EQ(report.err_text, "Unable to extract keep: read error\n");
  }
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"keep", "old contents"}}));
}

TEST_F(ExtractItemTest, ReplacesAndReusesAcrossItems) {
  write("a", "a much longer old content");
  // A large item, then smaller ones reusing its buffer: no stale bytes leak.
  const std::string big(100000, 'B');
  MemoryStream in(item({"big", big}) + item({"a", "new"}) + item({"a", "newer"}) + item({"z", ""}));
  CapturingReporter report;
  ItemBuffer buffer;
  for (std::uint32_t k = 1; k <= 4; ++k) {
    EXPECT_EQ(extract_item(in, k, report, buffer, working()), Status::kOk);
  }
  EXPECT_EQ(report.out_text,
            "Extracting big (100000 bytes)\nExtracting a (3 bytes)\nExtracting a (5 bytes)\n"
            "Extracting z (0 bytes)\n");
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"big", big}, {"a", "newer"}, {"z", ""}}));
}

#ifdef _WIN32
constexpr bool kWindows = true;
// `wide` in the ANSI code page, as a pack made on this system stores it; empty
// where the code page cannot spell it.
std::string ansi(const std::wstring& wide) {
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0,
                                    nullptr, &lossy);
  if (n <= 0 || lossy) return "";
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, bytes.data(), n, nullptr,
                      nullptr);
  bytes.pop_back();
  return bytes;
}
#else
constexpr bool kWindows = false;
#endif

// The names Windows cannot create as they are: reserved characters, device
// names as the last part, and parts ending in a dot or a space, which Windows
// would drop. Everywhere else the platform allows them all.
TEST(PlatformTest, WindowsNameRules) {
  std::vector<std::string> refused = {
      "a\x01", "tab\tx", "a\x1f",   "a<b",     "a>b",    "a:b", "a\"b", "a|b",
      "a?",    "*",      "sub/a|b", "a.",      "a ",     "a. ", "a .",  "...",
      "x..",   "sub./x", "sub /x",  "sub\\x.", "sub/x ", ". .",
  };
  const std::vector<std::string> allowed = {
      ".",    "./x",     "sub/./x", ".a",       " a",    "a.b",        "a .b",  "sub/.x",
      "COM",  "COM10",   "LPT",     "LPTx",     "CONIN", "CONOUT$$",   "xNUL",  "NUL_",
      "NULL", "CONSOLE", "con$",    "AUX_.txt", "nul/x", "com1/a.txt", "a\x7f", "sub\\ok",
  };
  std::vector<std::wstring> devices = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* port : {L"COM", L"LPT"}) {
    for (const wchar_t digit : std::wstring(L"0123456789\u00b9\u00b2\u00b3")) {
      devices.push_back(port + std::wstring(1, digit));
    }
  }
  for (const std::wstring& device : devices) {
    std::wstring lower = device;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    for (const std::wstring& form :
         {device, lower, device + L".txt", lower + L".tar.gz", device + L" .x", device + L"  ",
          device + L".", L"sub\\" + device, L"sub/" + lower + L".log"}) {
#ifdef _WIN32
      const std::string name = ansi(form);
      if (name.empty()) continue;  // not in this code page
#else
      std::string name;
      for (const wchar_t c : form) {
        if (c < 0x80) {
          name += static_cast<char>(c);
        } else {  // UTF-8, for the superscripts
          name += static_cast<char>(0xc0 | c >> 6);
          name += static_cast<char>(0x80 | (c & 0x3f));
        }
      }
#endif
      refused.push_back(name);
    }
  }
  for (const std::string& name : refused) {
    EXPECT_EQ(platform::name_allowed(name), !kWindows) << name;
  }
  for (const std::string& name : allowed) EXPECT_TRUE(platform::name_allowed(name)) << name;
}

// A stream that counts how often the item data is fetched, and can claim
// that no room for it can be had.
class CountingStream : public FaultyStream {
 public:
  CountingStream(std::string bytes, bool known_size = true, bool room = true)
      : FaultyStream(bytes, bytes.size(), known_size), room_(room) {}
  Fetch fetch(std::size_t n, ItemBuffer& buffer, const char** data) override {
    ++fetches;
    return room_ ? FaultyStream::fetch(n, buffer, data) : Fetch::kNoMemory;
  }
  bool room_for(std::size_t n, ItemBuffer& buffer) override {
    return room_ && FaultyStream::room_for(n, buffer);
  }
  int fetches = 0;

 private:
  bool room_;
};

// A name under which no file can be made is refused before its data is read,
// where the input's length shows the data is all there. Where it does not, or
// the data is short, or there is no room for it, the reader's lines keep
// their order: the data's failure first, the name's after a whole read.
TEST_F(ExtractItemTest, NamesRefusedBeforeTheirData) {
  std::vector<std::string> names = {"",     "/abs",  "..\\x", ".",  "sub/.",   "sub\\.",
                                    "sub/", "sub\\", "sub",   "./", "sub/sub2"};
#ifndef _WIN32
  // Longer than the folder's longest name, which is 255 almost everywhere;
  // and a folder that is not there, which Windows finds out only on creating.
  names.push_back("sub/" + std::string(300, 'n'));
  names.push_back("nodir/x");
#endif
  for (const std::string& name : names) {
    clear();
    fs::create_directories("sub/sub2");
    const std::string printed = name;
    const std::string cannot_create = "Unable to extract and create " + printed + ".\n";
    const std::string stored = name.empty() ? std::string("\0x", 2) : name;
    const std::string whole = item_header(static_cast<std::uint32_t>(stored.size()), 4) + stored;
    struct Way {
      const char* what;
      std::string input;
      bool known_size, room;
      int fetches;
      std::string err;
    };
    const Way ways[] = {
        {"data there", whole + "data", true, true, 0, cannot_create},
        {"length unknown", whole + "data", false, true, 1, cannot_create},
        {"data short", whole + "da", true, true, 1,
         "Unable to extract " + printed + ": read error\n"},
        {"no room", whole + "data", true, false, 1,
         "Unable to extract " + printed + ": out of memory (4 bytes)\n"},
    };
    for (const Way& w : ways) {
      CountingStream in(w.input, w.known_size, w.room);
      CapturingReporter report;
      ItemBuffer buffer;
      EXPECT_EQ(extract_item(in, 1, report, buffer, working()), Status::kFailed) << name << w.what;
      EXPECT_EQ(report.out_text, "Extracting " + printed + " (4 bytes)\n") << name << w.what;
      EXPECT_EQ(report.err_text, w.err) << name << ", " << w.what;
      EXPECT_EQ(in.fetches, w.fetches) << name << ", " << w.what;
      EXPECT_TRUE(files().empty()) << name << ", " << w.what;
    }
  }
}

#ifndef _WIN32
using platform::Step;

struct Fault {
  Step step;
  int error;
  int times = 1;  // the first calls of the step that fail
};

// Has the working folder fail the steps named, and counts the calls of every
// step.
struct Faults {
  std::vector<Fault> fail;
  std::map<Step, int> calls;
  std::function<void(Step)> at;  // runs before each step
  std::unique_ptr<OutputFolder> folder() {
    return platform::working_folder([this](Step step) {
      ++calls[step];
      if (at) at(step);
      for (Fault& f : fail) {
        if (f.step == step && f.times > 0) {
          --f.times;
          return f.error;
        }
      }
      return 0;
    });
  }
};

// The temporary file in the working directory, if there is one with a name.
std::optional<fs::path> named_temporary() {
  for (const auto& e : fs::directory_iterator(".")) {
    if (e.path().filename().string().rfind(platform::kTempPrefix, 0) == 0) return e.path();
  }
  return std::nullopt;
}

mode_t mode_of(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

// Each failure the write path can meet, injected at its step: the line it
// gives, the name left as it was (or holding the whole new file), nothing of
// ours left behind, and the data written once at most.
TEST_F(ExtractItemTest, WriteFailures) {
#ifdef _WIN32
  GTEST_SKIP() << "the injected failures are those of the POSIX write path";
#else
  const std::string created = "Unable to extract and create x.\n";
  const std::string read_error = "Unable to extract x: read error\n";
  const Fault no_unnamed = {Step::kOpenUnnamed, EOPNOTSUPP};
  enum Runs { kBoth, kReplacing, kNew };
  struct FaultCase {
    const char* what;
    std::vector<Fault> fail;
    std::string err;  // empty: the new file is in place
    Runs runs = kBoth;
    bool stays = false;  // the new file is in place all the same
  };
  const FaultCase cases[] = {
      {"as usual", {}, ""},
      {"no unnamed files", {no_unnamed}, ""},
      {"cannot link a descriptor in", {{Step::kProbeLink, ENOENT, 2}}, ""},
      {"no AT_EMPTY_PATH, /proc serves", {{Step::kProbeLink, ENOENT}}, ""},
      {"name taken at the last moment", {{Step::kLink, EEXIST}}, "", kNew},
      {"no temporary name free", {no_unnamed, {Step::kOpenNamed, EEXIST, 1000}}, created},
      {"temporary name taken", {no_unnamed, {Step::kOpenNamed, EEXIST}}, ""},
      {"temporary link name taken", {{Step::kLinkTemporary, EEXIST}}, "", kReplacing},
      {"no space", {{Step::kWrite, ENOSPC}}, created},
      {"no space, named", {no_unnamed, {Step::kWrite, ENOSPC}}, created},
      {"file too large", {{Step::kWrite, EFBIG}}, created},
      {"data unreadable", {{Step::kWrite, EFAULT}}, read_error},
      {"data unreadable, named", {no_unnamed, {Step::kWrite, EFAULT}}, read_error},
      {"link fails", {{Step::kLink, EMLINK}}, created, kNew},
      {"name too long at the link", {{Step::kLink, ENAMETOOLONG}}, created, kNew},
      {"temporary link fails", {{Step::kLinkTemporary, ENOSPC}}, created, kReplacing},
      {"named temporary refused", {no_unnamed, {Step::kOpenNamed, EACCES}}, created},
      {"mode refused", {no_unnamed, {Step::kMode, EPERM}}, created},
      {"close fails", {{Step::kClose, EIO}}, created, kReplacing},
      // The name may be another run's by then: it is not removed.
      {"close fails after the link", {{Step::kClose, EIO}}, created, kNew, true},
      {"close fails, named", {no_unnamed, {Step::kClose, EIO}}, created},
      {"rename fails", {{Step::kRename, EIO}}, created, kReplacing},
      {"rename fails, named", {no_unnamed, {Step::kRename, EBUSY}}, created},
  };
  const mode_t old_umask = umask(022);
  for (const FaultCase& c : cases) {
    for (const bool existing : {true, false}) {
      if ((existing && c.runs == kNew) || (!existing && c.runs == kReplacing)) continue;
      const std::string what = std::string(c.what) + (existing ? ", replacing" : ", new");
      clear();
      if (existing) {
        write("x", "old");
        chmod("x", 0604);
      }
      Faults faults{c.fail, {}, {}};
      const std::unique_ptr<OutputFolder> folder = faults.folder();
      MemoryStream in(item({"x", "new data"}));
      CapturingReporter report;
      ItemBuffer buffer;
      EXPECT_EQ(extract_item(in, 1, report, buffer, *folder),
                c.err.empty() ? Status::kOk : Status::kFailed)
          << what;
      EXPECT_EQ(report.err_text, c.err) << what;
      std::map<std::string, std::string> expected;
      if (c.err.empty() || c.stays) {
        expected["x"] = "new data";
        EXPECT_EQ(mode_of("x"), existing ? 0604u : 0644u) << what;
      } else if (existing) {
        expected["x"] = "old";
      }
      EXPECT_EQ(files(), expected) << what;
      EXPECT_LE(faults.calls[Step::kWrite], 1) << what;
    }
  }
  umask(old_umask);
#endif
}

// Where the file system has no unnamed files, the named temporary file is
// never readable by more than its target: created for the owner alone, it
// has its final mode before the first byte of data.
TEST_F(ExtractItemTest, NamedTemporaryNeverMoreOpenThanItsTarget) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes";
#else
  struct ModeCase {
    int before;  // the old file's mode; -1: no file
    mode_t umask_bits;
    mode_t after;
  };
  const ModeCase cases[] = {
      {0600, 022, 0600}, {0640, 0, 0640}, {-1, 077, 0600}, {-1, 022, 0644}, {04755, 022, 0755},
  };
  for (const ModeCase& c : cases) {
    clear();
    if (c.before >= 0) {
      write("x", "old");
      chmod("x", static_cast<mode_t>(c.before));
    }
    const mode_t old_umask = umask(c.umask_bits);
    std::vector<std::pair<Step, mode_t> > seen;
    Faults faults{{{Step::kOpenUnnamed, EOPNOTSUPP}}, {}, [&seen](Step step) {
                    if (const std::optional<fs::path> temp = named_temporary()) {
                      seen.emplace_back(step, mode_of(*temp));
                    }
                  }};
    const std::unique_ptr<OutputFolder> folder = faults.folder();
    MemoryStream in(item({"x", "new data"}));
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, *folder), Status::kOk) << c.before;
    umask(old_umask);
    EXPECT_EQ(files()["x"], "new data");
    EXPECT_EQ(mode_of("x"), c.after) << c.before;
    ASSERT_FALSE(seen.empty()) << c.before;
    bool data_seen = false;
    for (const auto& [step, mode] : seen) {
      EXPECT_EQ(mode & ~(0600 | c.after), 0u) << c.before;
      if (step == Step::kWrite) {
        EXPECT_EQ(mode, c.after) << c.before;
        data_seen = true;
      }
    }
    EXPECT_TRUE(data_seen) << c.before;
  }
#endif
}

// Whether this system links a descriptor in by a name is found out once, on
// the first unnamed file and not on an item's name; where it cannot, every
// item goes the named way at once, and each item's data is written once.
TEST_F(ExtractItemTest, LinkWayDecidedOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX links";
#else
  for (const int probes_failing : {0, 1, 2}) {
    clear();
    Faults faults{{{Step::kProbeLink, ENOENT, probes_failing}}, {}, {}};
    const std::unique_ptr<OutputFolder> folder = faults.folder();
    // An empty name, which once turned a way off, and three files.
    MemoryStream empty(item_header(2, 1) + std::string("\0z", 2) + "1");
    MemoryStream in(item({"a", "1"}) + item({"b", "2"}) + item({"c", "3"}));
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(empty, 1, report, buffer, *folder), Status::kFailed);
    for (std::uint32_t k = 2; k <= 4; ++k) {
      EXPECT_EQ(extract_item(in, k, report, buffer, *folder), Status::kOk) << probes_failing;
    }
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    const bool linkable = probes_failing < 2;
    EXPECT_EQ(faults.calls[Step::kProbeLink], std::min(probes_failing + 1, 2)) << probes_failing;
    EXPECT_EQ(faults.calls[Step::kOpenUnnamed], linkable ? 3 : 1) << probes_failing;
    EXPECT_EQ(faults.calls[Step::kOpenNamed], linkable ? 0 : 3) << probes_failing;
    EXPECT_EQ(faults.calls[Step::kWrite], 3) << probes_failing;
  }
#endif
}

#ifndef _WIN32
// An input whose item data is mapped from a file that is then cut short, as a
// pack truncated under a run: the pages behind the new end are gone.
class ShrunkMapping : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  ~ShrunkMapping() override {
    if (map_ != MAP_FAILED) munmap(map_, size_);
  }
  Fetch fetch(std::size_t n, ItemBuffer&, const char** data) override {
    const int fd = open("mapped", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(n)) != 0) return Fetch::kShort;
    map_ = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
    size_ = n;
#ifdef MADV_POPULATE_READ
    if (map_ != MAP_FAILED) madvise(map_, n, MADV_POPULATE_READ);
#endif
    const bool cut = ftruncate(fd, 0) == 0;
    close(fd);
    unlink("mapped");
    if (map_ == MAP_FAILED || !cut || !seek(position() + n)) return Fetch::kShort;
    *data = static_cast<const char*>(map_);
    return Fetch::kOk;
  }

 private:
  void* map_ = MAP_FAILED;
  std::size_t size_ = 0;
};
#endif

// Mapped data that can no longer be read when it is written is a read error,
// not the target's fault; the name keeps what it held.
TEST_F(ExtractItemTest, MappedDataGoneIsAReadError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows reads items into memory, it maps none";
#else
  const std::size_t size = std::size_t{2} << 20;
  for (const bool named : {false, true}) {
    for (const bool existing : {false, true}) {
      clear();
      if (existing) write("x", "old");
      Faults faults;
      if (named) faults.fail.push_back({Step::kOpenUnnamed, EOPNOTSUPP});
      const std::unique_ptr<OutputFolder> folder = faults.folder();
      ShrunkMapping in(item({"x", std::string(size, 'm')}));
      CapturingReporter report;
      ItemBuffer buffer;
      EXPECT_EQ(extract_item(in, 1, report, buffer, *folder), Status::kFailed);
      EXPECT_EQ(report.err_text, "Unable to extract x: read error\n") << named << existing;
      std::map<std::string, std::string> expected;
      if (existing) expected["x"] = "old";
      EXPECT_EQ(files(), expected) << named << existing;
    }
  }
#endif
}

#if !defined(_WIN32) && !defined(ZEDARORAV_EMULATOR)
// In a child process: the item "x" written with `sig` raised just before
// `step`, the named way if `named`, and the handlers of the program in place.
void interrupted_write(bool named, Step step, int sig, bool ignored = false) {
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (ignored) signal(sig, SIG_IGN);
  platform::remove_temporary_on_interrupt();
  Faults faults;
  if (named) faults.fail.push_back({Step::kOpenUnnamed, EOPNOTSUPP});
  faults.at = [step, sig](Step now) {
    if (now == step) raise(sig);
  };
  const std::unique_ptr<OutputFolder> folder = faults.folder();
  MemoryStream in(item({"x", "new data"}));
  CapturingReporter report;
  ItemBuffer buffer;
  if (extract_item(in, 1, report, buffer, *folder) != Status::kOk) std::_Exit(2);
}

using test_signals::ending_signals;
#endif

// A signal at any step of the write ends the run as that signal does, and
// leaves the name with its old file or the whole new one, and nothing of ours
// beside it: the handler removes a named temporary file, and is held off
// while a name is armed, renamed or disarmed.
TEST_F(ExtractItemTest, InterruptAtEachStep) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals";
#elif defined(ZEDARORAV_EMULATOR)
  GTEST_SKIP() << "a forked child of a program under qemu-user may hang; the end-to-end "
                  "signal cases run the program itself";
#else
  const auto expect_left = [](bool existing, bool new_allowed, const std::string& what) {
    const std::map<std::string, std::string> now = files();
    std::map<std::string, std::string> old;
    if (existing) old["x"] = "old";
    const std::map<std::string, std::string> whole = {{"x", "new data"}};
    EXPECT_TRUE(now == old || (new_allowed && now == whole)) << what;
  };
  for (const bool named : {false, true}) {
    for (const bool existing : {false, true}) {
      // The steps this way takes, from a run that fails nothing.
      clear();
      if (existing) write("x", "old");
      Faults dry;
      if (named) dry.fail.push_back({Step::kOpenUnnamed, EOPNOTSUPP});
      {
        const std::unique_ptr<OutputFolder> folder = dry.folder();
        MemoryStream in(item({"x", "new data"}));
        CapturingReporter report;
        ItemBuffer buffer;
        ASSERT_EQ(extract_item(in, 1, report, buffer, *folder), Status::kOk);
      }
      for (const auto& [step, count] : dry.calls) {
        clear();
        if (existing) write("x", "old");
        const std::string what = std::string(named ? "named" : "unnamed") +
                                 (existing ? ", replacing" : ", new") + ", step " +
                                 std::to_string(static_cast<int>(step));
        EXPECT_EXIT(interrupted_write(named, step, SIGTERM), ::testing::KilledBySignal(SIGTERM), "")
            << what;
        // Before the link, the name cannot hold the new file yet.
        expect_left(existing, step >= Step::kLink, what);
      }
    }
  }
  for (const int sig : ending_signals()) {
    clear();
    write("x", "old");
    EXPECT_EXIT(interrupted_write(true, Step::kWrite, sig), ::testing::KilledBySignal(sig), "")
        << strsignal(sig);
    expect_left(true, false, strsignal(sig));
  }
  // A signal ignored when the run began stays ignored.
  clear();
  EXPECT_EXIT(
      {
        interrupted_write(true, Step::kWrite, SIGHUP, true);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"x", "new data"}}));
#endif
}

// A pipe opens without a length, as only a regular file has one. A folder and
// a character device are not opened at all: such input never ends, or waits
// for a keyboard or a line.
TEST(PlatformTest, WhatOpensAndWhatHasALength) {
#ifdef _WIN32
  const std::wstring pipe =
      L"\\\\.\\pipe\\zedarorav-test-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server =
      CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::unique_ptr<InputStream> in = platform::open_input(pipe.c_str());
  CloseHandle(server);
  const std::vector<const wchar_t*> refused = {L".", L"NUL", L"nul.txt", L"AUX", L"COM1"};
#else
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::unique_ptr<InputStream> in =
      platform::open_input(("/dev/fd/" + std::to_string(ends[0])).c_str());
  close(ends[0]);
  close(ends[1]);
  const std::vector<const char*> refused = {".", "/dev/null", "/dev/zero", "/dev/tty"};
#endif
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->size(), std::nullopt);
  for (const auto* path : refused) EXPECT_EQ(platform::open_input(path), nullptr) << path;
}

// An input whose length, as the platform reports it, is wrong or unknown: a
// file still being written, or one under /proc.
class MisreportedSizeStream : public MemoryStream {
 public:
  MisreportedSizeStream(std::string bytes, std::optional<std::uint64_t> reported)
      : MemoryStream(std::move(bytes)), reported_(reported) {}
  std::optional<std::uint64_t> size() override { return reported_; }

 private:
  std::optional<std::uint64_t> reported_;
};

TEST_F(ExtractItemTest, NameReadWhateverTheLengthSays) {
  const std::string longest(kMaxNameLength, 'n');
  for (const std::optional<std::uint64_t> reported :
       {std::optional<std::uint64_t>{0}, std::optional<std::uint64_t>{16},
        std::optional<std::uint64_t>{20}, std::optional<std::uint64_t>{}}) {
    const std::string what = reported ? std::to_string(*reported) : "unknown";
    clear();
    MisreportedSizeStream in(item({"name.txt", "data"}) + item({longest, "x"}), reported);
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, working()), Status::kOk) << what;
    // The longest name is too long for some file systems; that it was read is
    // shown by the line that follows the read.
    (void)extract_item(in, 2, report, buffer, working());
    EXPECT_EQ(report.out_text,
              "Extracting name.txt (4 bytes)\nExtracting " + longest + " (1 bytes)\n")
        << what;
    EXPECT_EQ(files().count("name.txt"), 1u) << what;
    // Only a name that the input really lacks fails.
    MisreportedSizeStream cut(item_header(10, 0) + "abc", reported);
    CapturingReporter cut_report;
    EXPECT_EQ(extract_item(cut, 3, cut_report, buffer, working()), Status::kFailed) << what;
    EXPECT_EQ(cut_report.err_text, "Problem extracting file #3: unable to extract file name\n")
        << what;
  }
}

TEST(ShownTest, ControlCharactersBecomeQuestionMarks) {
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // 0x80 to 0x9F alone: C1 controls on POSIX, letters on Windows.
#ifdef _WIN32
    const bool c1 = false;
#else
    const bool c1 = b >= 0x80 && b <= 0x9f;
#endif
    const bool control = b < 0x20 || b == 0x7f || c1;
    EXPECT_EQ(shown(std::string("a") + c + "z"), control ? "a?z" : std::string("a") + c + "z")
        << "byte " << b;
  }
  EXPECT_EQ(shown(""), "");
  EXPECT_EQ(shown("\n\r\t\x1b[8m"), "????[8m");
  EXPECT_EQ(shown("caf\xc3\xa9 (1).txt"), "caf\xc3\xa9 (1).txt");
}

// On POSIX, the C1 control characters U+0080 to U+009F in UTF-8, and bytes
// 0x80 to 0x9F that no well-formed UTF-8 sequence holds, each become one '?';
// letters keep all their bytes, 0x80 to 0x9F among them. On Windows those
// bytes are letters of the ANSI code pages, and every case prints unchanged.
TEST(ShownTest, C1ControlCharacters) {
  struct Case {
    const char* what;
    std::string text;
    std::string posix;         // empty: unchanged
    std::string windows = "";  // empty: unchanged
  };
  const Case cases[] = {
      {"CSI in UTF-8", "a\xc2\x9bKz", "a?Kz"},
      {"first and last C1 in UTF-8", "\xc2\x80|\xc2\x9f", "?|?"},
      {"raw CSI", "red\x9bKz", "red?Kz"},
      {"raw 0x80 and 0x9F", "\x80\x9f", "??"},
      {"letters of two, three and four bytes", "caf\xc3\xa9 \xe2\x82\xac \xd0\x96 \xf0\x9f\x98\x80",
       ""},
      {"a letter whose last byte is 0x9B", "\xc3\x9b", ""},
      {"U+00A0 and U+00FF, beside the C1 range", "\xc2\xa0\xc3\xbf", ""},
      {"the highest code point", "\xf4\x8f\xbf\xbf", ""},
      {"a lead byte before a letter", "\xc3z", ""},
      {"continuation bytes alone", "\x82\xac\xa9", "?\xac\xa9"},
      {"overlong in two bytes", "\xc1\x80", "\xc1?"},
      {"CSI overlong in three bytes", "\xe0\x82\x9b", "\xe0??"},
      {"CSI overlong in four bytes", "\xf0\x80\x82\x9b", "\xf0???"},
      {"a surrogate", "\xed\xa0\x80", "\xed\xa0?"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\xf4???"},
      {"bytes above F4", "\xf5\x80\xff\x9b", "\xf5?\xff?"},
      {"three bytes cut at the end", "x\xe2\x82", "x\xe2?"},
      {"four bytes cut at the end", "x\xf0\x9f\x98", "x\xf0??"},
      {"a lead byte at the end", "x\xc2", ""},
      {"CSI in UTF-8 after a cut sequence", "\xe2\x82\xc2\x9b", "\xe2??"},
      {"a lead byte before a C0 control", "\xc2\n", "\xc2?", "\xc2?"},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    const std::string& changed = c.windows;
#else
    const std::string& changed = c.posix;
#endif
    const std::string& expected = changed.empty() ? c.text : changed;
    EXPECT_EQ(shown(c.text), expected) << c.what;
  }
  // A sequence cut by the end of the text, though more bytes follow in memory.
  const std::string_view cut("x\xe2\x82\xac", 3);
  EXPECT_EQ(shown(cut), platform::kC1Controls ? "x\xe2?" : std::string(cut));
}

// Names with control characters are printed with '?' in their place, in the
// progress line and in every error line; the file gets the real name where the
// platform allows it.
TEST_F(ExtractItemTest, ControlCharactersShownSafely) {
  struct NameCase {
    std::string name;
    std::string printed;
  };
  const NameCase cases[] = {
      {"readme.txt (5 bytes)\nSuccessfully unpacked evil.pack\n\x1b[8m",
       "readme.txt (5 bytes)?Successfully unpacked evil.pack??[8m"},
      {"\x01start", "?start"},
      {"end\x1f", "end?"},
      {"tab\there", "tab?here"},
      {"cr\rlf\n", "cr?lf?"},
      {"bell\a", "bell?"},
      {"del\x7f", "del?"},
      {"bs\b\b", "bs??"},
      {"esc\x1b]0;title\x07", "esc?]0;title?"},
      {"keep ~!#", "keep ~!#"},
  };
  for (const NameCase& c : cases) {
    clear();
#ifdef _WIN32
    // Windows refuses the characters below 0x20 in names; 0x7F it allows.
    const bool ok = std::none_of(c.name.begin(), c.name.end(),
                                 [](char b) { return static_cast<unsigned char>(b) < 0x20; });
#else
    const bool ok = true;
#endif
    MemoryStream in(item({c.name, "data"}));
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, working()), ok ? Status::kOk : Status::kFailed)
        << c.printed;
    EXPECT_EQ(report.out_text, "Extracting " + c.printed + " (4 bytes)\n");
    EXPECT_EQ(report.err_text, ok ? "" : "Unable to extract and create " + c.printed + ".\n");
    std::map<std::string, std::string> expected;
    if (ok) expected[c.name] = "data";
    EXPECT_EQ(files(), expected) << c.printed;

    // The error lines that carry the name.
    MemoryStream short_data(item_header(static_cast<std::uint32_t>(c.name.size()), 9) + c.name);
    CapturingReporter short_report;
    EXPECT_EQ(extract_item(short_data, 1, short_report, buffer, working()), Status::kFailed);
    EXPECT_EQ(short_report.err_text, "Unable to extract " + c.printed + ": read error\n");
  }
  // A name refused for its place is printed the same way.
  MemoryStream in(item({"../\x1b[2J", "x"}));
  CapturingReporter report;
  ItemBuffer buffer;
  EXPECT_EQ(extract_item(in, 1, report, buffer, working()), Status::kFailed);
  EXPECT_EQ(report.err_text, "Unable to extract and create ../?[2J.\n");
}

TEST(LocatePackTest, ControlCharactersInThePathShownSafely) {
  for (const std::string& file : {std::string(), std::string("short"), std::string(40, 'x')}) {
    MemoryStream in(file);
    CapturingReporter report;
    PackHeader header{};
    EXPECT_EQ(locate_pack(in, "a\nb\x1b.pack", report, &header), Status::kFailed);
    EXPECT_EQ(report.err_text, file.empty() ? "Unable to open a?b?.pack: read error\n"
                                            : "a?b?.pack isn't a pack file\n");
  }
}

// The reporter hears of each data read before it starts and after the item's
// line, so that it can let that line out while a slow read runs.
TEST_F(ExtractItemTest, ReadAnnouncedAfterTheLine) {
  struct Log : Reporter {
    void out(std::string_view line) override { events.push_back("out " + std::string(line)); }
    void err(std::string_view line) override { events.push_back("err " + std::string(line)); }
    void before_read(std::uint64_t bytes) override {
      events.push_back("read " + std::to_string(bytes));
    }
    std::vector<std::string> events;
  };
  // Records the reads of the item data, which come after the header and name.
  struct Watched : MemoryStream {
    Watched(std::string bytes, Log& log) : MemoryStream(std::move(bytes)), log_(log) {}
    std::size_t read(void* buffer, std::size_t n) override {
      const std::size_t got = MemoryStream::read(buffer, n);
      log_.events.push_back("got " + std::to_string(got));
      return got;
    }
    Log& log_;
  };
  Log log;
  Watched in(item({"big", std::string(3000, 'b')}) + item({"e", ""}) + item_header(1, 50) + "s",
             log);
  ItemBuffer buffer;
  EXPECT_EQ(extract_item(in, 1, log, buffer, working()), Status::kOk);
  EXPECT_EQ(extract_item(in, 2, log, buffer, working()), Status::kOk);
  EXPECT_EQ(extract_item(in, 3, log, buffer, working()), Status::kFailed);
  EXPECT_EQ(log.events, (std::vector<std::string>{
                            "got 16", "got 3", "out Extracting big (3000 bytes)\n", "read 3000",
                            "got 3000", "got 16", "got 1", "out Extracting e (0 bytes)\n", "read 0",
                            "got 0", "got 16", "got 1", "out Extracting s (50 bytes)\n", "read 50",
                            "got 0", "err Unable to extract s: read error\n"}));
}

TEST(ItemBufferTest, GrowsOnlyWhenNeeded) {
  ItemBuffer buffer;
  char* first = buffer.reserve(1000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(buffer.reserve(10), first);
  EXPECT_EQ(buffer.reserve(1000), first);
  EXPECT_NE(buffer.reserve(1001), nullptr);
  EXPECT_EQ(buffer.reserve(std::numeric_limits<std::size_t>::max()), nullptr);
  EXPECT_NE(buffer.reserve(5), nullptr);
}

}  // namespace
}  // namespace pack
