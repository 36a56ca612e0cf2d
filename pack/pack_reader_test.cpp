// SPDX-License-Identifier: MIT
#include "pack/pack_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary
using pack_writer::item;
using pack_writer::item_header;
using pack_writer::pack_header;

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
  EXPECT_EQ(locate_pack(in, PackPath{"x.pack", {}}, report, &header), c.status) << c.what;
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

class ExtractItemTest : public ScratchTest {};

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

// Absolute names point into the test's own folder, and no name climbs out of
// it, so that a broken rule writes where the test sees it.
TEST_F(ExtractItemTest, RefusesNamesThatLeaveTheDirectory) {
  fs::create_directory("sub");
  for (const std::string& name :
       {absolute("abs"), absolute("abs", '\\'), on_this_drive("C:x"), on_this_drive("z:"),
        on_this_drive("C:" + absolute("x", '\\')), std::string(".."), std::string("../x"),
        std::string("..\\x"), std::string("sub/.."), std::string("sub\\..\\..\\x"),
        std::string("sub/../x"), std::string("sub//../x")}) {
    MemoryStream in(item({name, "data"}));
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, working()), Status::kFailed) << name;
    EXPECT_EQ(report.err_text, "Unable to extract and create " + name + ".\n");
    EXPECT_TRUE(files().empty()) << name;
    EXPECT_EQ(take_escaped(), std::vector<std::string>{}) << name;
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

// A large item from an input of unknown length (a pipe) is written as it is
// read, a piece at a time, and its lines are those of an item read whole
// first: short, it is the read error whatever its name, and the old file
// stays whole; a refused name is told only once the item has been read to
// its end, where the next item starts.
TEST_F(ExtractItemTest, LargeItemFromAPipe) {
  const std::string data = std::string(kStreamPiece, 'p') + std::string(kStreamPiece / 2 + 3, 'q');
  struct PipeCase {
    const char* what;
    std::string name;
    std::size_t missing;  // bytes of the data that never come
    std::string err;      // empty: written
  };
  const PipeCase cases[] = {
      {"whole", "keep", 0, ""},
      {"one byte short", "keep", 1, "Unable to extract keep: read error\n"},
      {"cut where a piece ends", "keep", data.size() - kStreamPiece,
       "Unable to extract keep: read error\n"},
      {"no data at all", "keep", data.size(), "Unable to extract keep: read error\n"},
      {"refused", "nodir/keep", 0, "Unable to extract and create nodir/keep.\n"},
      {"refused, short", "nodir/keep", 1, "Unable to extract nodir/keep: read error\n"},
  };
  for (const PipeCase& c : cases) {
    clear();
    write("keep", "old contents");
    const std::string first = item({c.name, data});
    FaultyStream in(first + item({"next", "n"}), first.size() - c.missing, false);
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, working()),
              c.err.empty() ? Status::kOk : Status::kFailed)
        << c.what;
    EXPECT_EQ(report.out_text, "Extracting " + c.name + " (1572867 bytes)\n") << c.what;
    EXPECT_EQ(report.err_text, c.err) << c.what;
    // Room for a piece was had, never for the whole item.
    EXPECT_EQ(buffer.capacity(), kStreamPiece) << c.what;
    const bool whole = c.missing == 0;
    if (whole) {
      EXPECT_EQ(in.position(), first.size()) << c.what << ": not read to its end";
    }
    // Compared whole, never printed: a diff of the item helps no one.
    const std::map<std::string, std::string> expected = {
        {"keep", c.err.empty() ? data : "old contents"}};
    EXPECT_TRUE(files() == expected) << c.what << ": " << files().size() << " files";
  }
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

// A name under which no file can be made is refused before its data is read,
// where the input's length shows the data is all there. Where it does not, or
// the data is short, or there is no room for it, the reader's lines keep
// their order: the data's failure first, the name's after a whole read.
// On POSIX a folder at a small item's name is found by the write, after its
// data, which the same line tells.
TEST_F(ExtractItemTest, NamesRefusedBeforeTheirData) {
  std::vector<std::string> names = {"",     absolute("abs"), "..\\x", ".",  "sub/.",   "sub\\.",
                                    "sub/", "sub\\",         "sub",   "./", "sub/sub2"};
  // Longer than the folder's longest name, which is 255 almost everywhere;
  // and a folder that is not there.
  names.push_back("sub/" + std::string(300, 'n'));
  names.push_back("nodir/x");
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
#ifdef _WIN32
    const int judged_late = 0;
#else
    const int judged_late = name == "sub" || name == "sub/sub2" ? 1 : 0;
#endif
    const Way ways[] = {
        {"data there", whole + "data", true, true, judged_late, cannot_create},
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
      EXPECT_EQ(take_escaped(), std::vector<std::string>{}) << name << ", " << w.what;
    }
  }
}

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
  EXPECT_EQ(take_escaped(), std::vector<std::string>{});
}

TEST(LocatePackTest, ControlCharactersInThePathShownSafely) {
  for (const std::string& file : {std::string(), std::string("short"), std::string(40, 'x')}) {
    MemoryStream in(file);
    CapturingReporter report;
    PackHeader header{};
    EXPECT_EQ(locate_pack(in, PackPath{"a\nb\x1b.pack", {}}, report, &header), Status::kFailed);
    EXPECT_EQ(report.err_text, file.empty() ? "Unable to open a?b?.pack: read error\n"
                                            : "a?b?.pack isn't a pack file\n");
  }
}

// The reporter hears of each data read before it starts and after the item's
// line, so that it can let that line out while a slow read runs.
TEST_F(ExtractItemTest, ReadAnnouncedAfterTheLine) {
  struct Log : Reporter {
    void out(const Line& line) override {
      events.push_back("out " + line.bytes(platform::printed_c1()));
    }
    void err(const Line& line) override {
      events.push_back("err " + line.bytes(platform::printed_c1()));
    }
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

}  // namespace
}  // namespace pack

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary
using pack_writer::item;
using pack_writer::pack_header;

// An input whose seeks fail from the n-th on.
class SeekFailsStream : public MemoryStream {
 public:
  SeekFailsStream(std::string bytes, int seeks_allowed)
      : MemoryStream(std::move(bytes)), allowed_(seeks_allowed) {}
  bool seek(std::uint64_t offset) override { return allowed_-- > 0 && MemoryStream::seek(offset); }

 private:
  int allowed_;
};

// Where the pack is, told as a value that the lister reads and the unpacker's
// lines are made from.
TEST(FindPackTest, WhereAndWhyNot) {
  const std::string pack = pack_header(3) + item({"a", "1"});
  const std::string junk(40, '#');
  struct Case {
    const char* what;
    std::unique_ptr<InputStream> in;
    Located where;
    std::uint64_t offset;
    std::string out;  // locate_pack's lines
    std::string err;
  };
  Case cases[] = {
      {"empty", std::make_unique<MemoryStream>(""), Located::kEmpty, 0, "",
       "Unable to open p: read error\n"},
      {"short", std::make_unique<MemoryStream>("SFPv"), Located::kNotAPack, 0, "",
       "p isn't a pack file\n"},
      {"none", std::make_unique<MemoryStream>(junk), Located::kNotAPack, 0, "",
       "p isn't a pack file\n"},
      {"at the start", std::make_unique<MemoryStream>(pack), Located::kAtStart, 0, "", ""},
      {"behind", std::make_unique<MemoryStream>(junk + pack), Located::kBehind, 40,
       "Pack data found at offset 40\n", ""},
      {"length unknown", std::make_unique<FaultyStream>(junk + pack, 1000, false),
       Located::kUnsearchable, 0, "", ""},
      {"found, not reached", std::make_unique<SeekFailsStream>(junk + pack, 1),
       Located::kNotReached, 40, "Pack data found at offset 40\n", ""},
  };
  for (Case& c : cases) {
    const Location found = find_pack(*c.in);
    EXPECT_EQ(found.where, c.where) << c.what;
    EXPECT_EQ(found.offset, c.offset) << c.what;
    if (found.found()) {
      EXPECT_EQ(found.header.item_count, 3u) << c.what;
      EXPECT_EQ(c.in->position(), c.offset + kHeaderSize) << c.what;
    }
  }
  // The same inputs afresh, through the unpacker's lines.
  Case again[] = {
      {"empty", std::make_unique<MemoryStream>(""), {}, 0, "", "Unable to open p: read error\n"},
      {"none", std::make_unique<MemoryStream>(junk), {}, 0, "", "p isn't a pack file\n"},
      {"behind",
       std::make_unique<MemoryStream>(junk + pack),
       {},
       0,
       "Pack data found at offset 40\n",
       ""},
      {"found, not reached",
       std::make_unique<SeekFailsStream>(junk + pack, 1),
       {},
       0,
       "Pack data found at offset 40\n",
       ""},
  };
  for (Case& c : again) {
    CapturingReporter report;
    PackHeader header{};
    (void)locate_pack(*c.in, PackPath{"p", {}}, report, &header);
    EXPECT_EQ(report.out_text, c.out) << c.what;
    EXPECT_EQ(report.err_text, c.err) << c.what;
  }
}

// A sink that judges as it is told and records the order of the steps.
class ScriptedSink : public ItemSink {
 public:
  bool room = true;
  Refusal refusal = Refusal::kNone;
  bool refuse = false;
  Written written = Written::kOk;
  std::string steps;

  // Where set, the data is read as it is written, as from a pipe: take()
  // reads none of it, and finish() this many bytes before it ends.
  std::optional<std::size_t> streamed;

  bool room_for(InputStream&, std::size_t) override { return room; }
  bool accept(InputStream&, const ItemHead&, Refusal* why) override {
    steps += "judge ";
    *why = refusal;
    return !refuse;
  }
  Fetch take(InputStream& in, const ItemHead& head) override {
    steps += "take ";
    if (!room) return Fetch::kNoMemory;
    if (streamed) return Fetch::kOk;
    std::string data(head.header.data_size, '\0');
    return in.read(data.data(), data.size()) == data.size() ? Fetch::kOk : Fetch::kShort;
  }
  Written finish(const ItemHead&) override {
    steps += "finish";
    if (streamed) {
      std::string data(*streamed, '\0');
      in_ahead = in_->read(data.data(), data.size());
    }
    return written;
  }
  void reads(InputStream& in) { in_ = &in; }
  std::size_t in_ahead = 0;  // what finish() read

 private:
  InputStream* in_ = nullptr;
};

// How an item ends, as a value: whether its name was refused and why,
// whether the data was passed by (which the lister needs to go on), or which
// step failed.
TEST(TakeItemTest, OutcomeAsAValue) {
  const std::string whole = item({"n", "data"});
  struct Case {
    const char* what;
    std::string input;
    bool known_size, room, refuse;
    Written written;
    ItemEnd end;
    bool data_passed;
    std::string steps;
    std::optional<std::size_t> streamed = std::nullopt;  // see ScriptedSink
  };
  const Case cases[] = {
      {"written", whole, true, true, false, Written::kOk, ItemEnd::kWritten, true,
       "judge take finish"},
      {"refused before the data", whole, true, true, true, Written::kOk, ItemEnd::kRefused, false,
       "judge "},
      {"refused after the data, length unknown", whole, false, true, true, Written::kOk,
       ItemEnd::kRefused, true, "take judge "},
      {"refused after no room", whole, true, false, true, Written::kOk, ItemEnd::kNoMemory, false,
       "take "},
      {"data short", whole.substr(0, whole.size() - 1), true, true, true, Written::kOk,
       ItemEnd::kReadError, false, "take "},
      {"not created", whole, true, true, false, Written::kCannotCreate, ItemEnd::kCannotCreate,
       true, "judge take finish"},
      {"read error while written", whole, true, true, false, Written::kReadError,
       ItemEnd::kReadError, true, "judge take finish"},
      {"no way to copy", whole, true, true, false, Written::kNoMemory, ItemEnd::kNoMemory, true,
       "judge take finish"},
      // Data read as it is written, from an input of unknown length: what
      // the sink leaves of it, for a refused name or a file that failed part
      // way, is read by before the outcome, which is the read error where
      // the data is short.
      {"written as read", whole, false, true, false, Written::kOk, ItemEnd::kWritten, true,
       "take judge finish", 4},
      {"refused, then read by", whole, false, true, true, Written::kOk, ItemEnd::kRefused, true,
       "take judge ", 0},
      {"refused, short", whole.substr(0, whole.size() - 1), false, true, true, Written::kOk,
       ItemEnd::kReadError, false, "take judge ", 0},
      {"failed part way, then read by", whole, false, true, false, Written::kCannotCreate,
       ItemEnd::kCannotCreate, true, "take judge finish", 1},
      {"failed part way, short", whole.substr(0, whole.size() - 1), false, true, false,
       Written::kCannotCreate, ItemEnd::kReadError, false, "take judge finish", 1},
      {"short while written", whole.substr(0, whole.size() - 1), false, true, false,
       Written::kReadError, ItemEnd::kReadError, true, "take judge finish", 4},
  };
  for (const Case& c : cases) {
    FaultyStream in(c.input, c.input.size(), c.known_size);
    ItemHead head;
    ASSERT_EQ(read_item_head(in, 7, &head), HeadRead::kOk) << c.what;
    EXPECT_EQ(head.number, 7u);
    EXPECT_EQ(head.name, "n");
    EXPECT_EQ(head.data_offset, kHeaderSize + 1);
    ScriptedSink sink;
    sink.room = c.room;
    sink.refuse = c.refuse;
    sink.refusal = Refusal::kNotReplaceable;
    sink.written = c.written;
    sink.streamed = c.streamed;
    sink.reads(in);
    const ItemOutcome outcome = take_item(in, head, sink);
    EXPECT_EQ(outcome.end, c.end) << c.what;
    EXPECT_EQ(outcome.data_passed, c.data_passed) << c.what;
    EXPECT_EQ(outcome.why, c.end == ItemEnd::kRefused ? Refusal::kNotReplaceable : Refusal::kNone)
        << c.what;
    EXPECT_EQ(sink.steps, c.steps) << c.what;
    if (c.data_passed && c.input == whole) {
      EXPECT_EQ(in.position(), whole.size()) << c.what;
    }
    if (!c.data_passed && c.end == ItemEnd::kRefused) {
      EXPECT_EQ(in.position(), head.data_offset) << c.what;
    }
  }
}

TEST(ReadItemHeadTest, WhyNoHead) {
  const struct {
    const char* what;
    std::string input;
    HeadRead read;
  } cases[] = {
      {"nothing", "", HeadRead::kNotAnItem},
      {"short header", item({"n", "d"}).substr(0, 15), HeadRead::kNotAnItem},
      {"wrong magic", "sFPv" + item({"n", "d"}).substr(4), HeadRead::kNotAnItem},
      {"no name", pack_writer::item_header(0, 1) + "d", HeadRead::kUnreadableName},
      {"short name", pack_writer::item_header(5, 1) + "abc", HeadRead::kUnreadableName},
      {"name too long to hold", pack_writer::item_header(kMaxNameLength + 1, 0),
       HeadRead::kUnreadableName},
      {"a name", item({"n", "d"}), HeadRead::kOk},
  };
  for (const auto& c : cases) {
    MemoryStream in(c.input);
    ItemHead head;
    EXPECT_EQ(read_item_head(in, 1, &head), c.read) << c.what;
  }
}

}  // namespace
}  // namespace pack
