// SPDX-License-Identifier: MIT
// A large item goes from a range of the pack into its file by the first way
// the system grants: the kernel's copy, a mapping, reading. Each way is
// refused, or its calls fail, through the fault seam, at any call of an item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/copy_progress.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

#include "pack/pack_reader.h"
#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary

class ItemCopyTest : public ScratchTest {
 protected:
  // What the scratch folder holds besides the pack.
  static std::map<std::string, std::string> left_beside(const std::string& pack) {
    return files(pack);
  }
};

using platform::Step;

#ifdef _WIN32
// Errors of the platform for the cases below.
constexpr int kNoSpace = ERROR_DISK_FULL;
constexpr int kReadFault = ERROR_READ_FAULT;
constexpr int kNoMemoryError = ERROR_NOT_ENOUGH_MEMORY;
#else
constexpr int kNoSpace = ENOSPC;
constexpr int kReadFault = EIO;
constexpr int kNoMemoryError = ENOMEM;
#endif

// Fails each call of the steps given, with its error number, or only the
// `nth` call of the step `at`; counts the calls of every step.
struct Refusals {
  explicit Refusals(std::map<Step, int> refused = {}) : refuse(std::move(refused)) {}
  std::map<Step, int> refuse;
  std::map<Step, int> calls;
  std::optional<Step> at;
  int nth = 0;
  int error = 0;
  std::unique_ptr<OutputFolder> folder(std::size_t most_per_call = 0) {
    return platform::working_folder(
        [this](Step step) {
          ++calls[step];
          if (at == step && calls[step] == nth) return error;
          const auto it = refuse.find(step);
          return it == refuse.end() ? 0 : it->second;
        },
        most_per_call);
  }
};

// Bytes that differ from place to place, so that a piece copied to the
// wrong offset shows.
std::string patterned(std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

// More than one view and many read buffers.
constexpr std::size_t kSize = (std::size_t{17} << 20) + 5;

const std::string& item_bytes() {
  static const std::string bytes = patterned(kSize);
  return bytes;
}

// The pack on disk holds the item twice: at an offset that is no page's, as
// most items lie, and at one that is, which the kernel copies another way.
constexpr std::uint64_t kAt = 100;
constexpr std::uint64_t kAligned = (kAt + kSize + 65535) / 65536 * 65536;
constexpr std::uint64_t kPackSize = kAligned + kSize + 4;

void write_pack(const std::string& path) {
  std::ofstream(path, std::ios::binary)
      << std::string(kAt, '#') << item_bytes() << std::string(kAligned - kAt - kSize, '#')
      << item_bytes() << "tail";
}

#ifndef _WIN32
// The kernel's copy refused, both ways of it.
const std::map<Step, int> kKernelRefused = {{Step::kCopyRange, ENOSYS}, {Step::kSpliceIn, ENOSYS}};
const std::map<Step, int> kKernelAndViewRefused = {
    {Step::kCopyRange, ENOSYS}, {Step::kSpliceIn, ENOSYS}, {Step::kView, ENODEV}};
#endif

// Each naming of the file with each offset of the item.
template <std::size_t N>
std::vector<std::pair<bool, std::uint64_t> > namings_and_offsets(const bool (&namings)[N]) {
  std::vector<std::pair<bool, std::uint64_t> > all;
  for (const bool named : namings) {
    for (const std::uint64_t at : {kAt, kAligned}) all.emplace_back(named, at);
  }
  return all;
}

// Each refusal of a way falls back to the next: on POSIX copy_file_range to
// splice, splice to the mapping, the mapping to reading, a refusal turning
// off only the way refused, for the rest of the run, and what is not had now
// (a pipe) tried again for the next item; on Windows the mapping or a view to
// reading, the next item mapped again. Each writes the item exactly, and only
// where no way at all is had is it out of memory, with the old file whole.
TEST_F(ItemCopyTest, EachWayWritesTheItemExactly) {
  struct Case {
    const char* what;
    std::map<Step, int> refuse;
    Written written;
    Step way;          // the way that writes it from an offset that is no page's
    Step aligned_way;  // and from one that is
  };
#ifdef _WIN32
  const Case cases[] = {
      {"from views", {}, Written::kOk, Step::kMapping, Step::kMapping},
      {"no mapping: read",
       {{Step::kMapping, ERROR_NOT_ENOUGH_MEMORY}},
       Written::kOk,
       Step::kRead,
       Step::kRead},
      {"no view: read",
       {{Step::kView, ERROR_NOT_ENOUGH_MEMORY}},
       Written::kOk,
       Step::kRead,
       Step::kRead},
      {"no way at all",
       {{Step::kMapping, ERROR_NOT_ENOUGH_MEMORY}, {Step::kReadBuffer, ERROR_NOT_ENOUGH_MEMORY}},
       Written::kNoMemory,
       Step::kReadBuffer,
       Step::kReadBuffer},
  };
  // What each way calls first, in the order the ways are tried.
  const Step kWays[] = {Step::kMapping, Step::kRead};
  // Windows maps the pack anew for each item: a refusal is not kept.
  constexpr bool kRefusalKept = false;
  const bool namings[] = {true};  // only ever named
#else
  const Case cases[] = {
      {"the kernel's copy", {}, Written::kOk, Step::kSpliceIn, Step::kCopyRange},
      {"copy_file_range across file systems (EXDEV): spliced",
       {{Step::kCopyRange, EXDEV}},
       Written::kOk,
       Step::kSpliceIn,
       Step::kSpliceIn},
      {"no such calls (ENOSYS): mapped", kKernelRefused, Written::kOk, Step::kView, Step::kView},
      {"declined (EOPNOTSUPP): mapped",
       {{Step::kCopyRange, EOPNOTSUPP}, {Step::kSpliceIn, EOPNOTSUPP}},
       Written::kOk,
       Step::kView,
       Step::kView},
      {"declined (EINVAL): mapped",
       {{Step::kCopyRange, EINVAL}, {Step::kSpliceIn, EINVAL}},
       Written::kOk,
       Step::kView,
       Step::kView},
      {"kept from a sandbox (EPERM): mapped",
       {{Step::kCopyRange, EPERM}, {Step::kSpliceIn, EPERM}},
       Written::kOk,
       Step::kView,
       Step::kView},
      {"no splice into this file (EINVAL): mapped",
       {{Step::kCopyRange, EINVAL}, {Step::kSpliceOut, EINVAL}},
       Written::kOk,
       Step::kView,
       Step::kView},
      {"no pipe to be had: mapped",
       {{Step::kCopyRange, EXDEV}, {Step::kPipe, EMFILE}},
       Written::kOk,
       Step::kView,
       Step::kView},
      {"no large pipe: spliced all the same",
       {{Step::kPipeSize, EPERM}},
       Written::kOk,
       Step::kSpliceIn,
       Step::kCopyRange},
      {"no blocks taken at once: spliced all the same",
       {{Step::kReserve, EOPNOTSUPP}},
       Written::kOk,
       Step::kSpliceIn,
       Step::kCopyRange},
      {"no kernel copy, no mapping: read", kKernelAndViewRefused, Written::kOk, Step::kRead,
       Step::kRead},
      {"no way at all",
       {{Step::kCopyRange, ENOSYS},
        {Step::kSpliceIn, ENOSYS},
        {Step::kView, ENOMEM},
        {Step::kReadBuffer, ENOMEM}},
       Written::kNoMemory,
       Step::kReadBuffer,
       Step::kReadBuffer},
  };
  // What each way calls for its data, in the order the ways are tried.
  const Step kWays[] = {Step::kCopyRange, Step::kSpliceIn, Step::kView, Step::kRead};
  constexpr bool kRefusalKept = true;
  const bool namings[] = {false, true};
#endif
  write_pack("in.pack");
  const std::unique_ptr<InputStream> in = open_in_pack();
  ASSERT_TRUE(in);
  const NativeFile pack = in->native_file();
  ItemData data;
  data.size = kSize;
  data.file = pack;
  for (const Case& c : cases) {
    for (const auto& [named, at] : namings_and_offsets(namings)) {
      const std::string what = std::string(c.what) + (named ? ", named" : ", unnamed") +
                               (at == kAligned ? ", aligned" : "");
      const Step way = at == kAligned ? c.aligned_way : c.way;
      data.offset = at;
      std::remove("y");
      write("x", "old");
      Refusals refusals(c.refuse);
#ifndef _WIN32
      if (named) refusals.refuse[Step::kOpenUnnamed] = EOPNOTSUPP;
#endif
      const std::unique_ptr<OutputFolder> folder = refusals.folder();
      std::unique_ptr<Target> target = folder->accept("x", pack);
      ASSERT_TRUE(target) << what;
      EXPECT_EQ(folder->create(*target, data), c.written) << what;
      const bool ok = c.written == Written::kOk;
      // Compared whole, never printed: a diff of megabytes helps no one.
      EXPECT_TRUE(left_beside("in.pack") ==
                  (std::map<std::string, std::string>{{"x", ok ? item_bytes() : "old"}}))
          << what;
      EXPECT_GT(refusals.calls[way], 0) << what;
      // No way after the one that wrote it is asked.
      for (const Step later : kWays) {
        if (later > way) {
          EXPECT_EQ(refusals.calls[later], 0) << what;
        }
      }
      if (!ok) continue;
      // The next item goes straight to the way that worked where refusals
      // are kept; no other way is asked again, but a pipe not had is.
      const std::map<Step, int> before = refusals.calls;
      target = folder->accept("y", pack);
      ASSERT_TRUE(target) << what;
      EXPECT_EQ(folder->create(*target, data), Written::kOk) << what;
      EXPECT_TRUE(left_beside("in.pack")["y"] == item_bytes()) << what;
      for (const Step other : kWays) {
        if (other == way || (!kRefusalKept && other < way)) {
          EXPECT_GT(refusals.calls[other], before.at(other)) << what;
        } else {
          EXPECT_EQ(refusals.calls[other], before.count(other) ? before.at(other) : 0)
              << what << ": asked again";
        }
      }
#ifndef _WIN32
      if (c.refuse.count(Step::kPipe)) {
        EXPECT_GT(refusals.calls[Step::kPipe], before.at(Step::kPipe)) << what;
      }
#endif
    }
  }
}

// An EIO of copy_file_range may come from either file: it is the pack's (the
// read error) only where the pack cannot be read there, else the file's; of
// splice, it is the side that one call touches.
TEST_F(ItemCopyTest, AnIoErrorIsBlamedOnTheSideThatFailed) {
#ifdef _WIN32
  GTEST_SKIP() << "no call of the Windows write path touches both files";
#else
  struct Case {
    const char* what;
    std::map<Step, int> refuse;
    std::uint64_t at;
    Written written;
  };
  const Case cases[] = {
      {"copy_file_range, the pack readable",
       {{Step::kCopyRange, EIO}},
       kAligned,
       Written::kCannotCreate},
      {"copy_file_range, the pack unreadable there",
       {{Step::kCopyRange, EIO}, {Step::kRead, EIO}},
       kAligned,
       Written::kReadError},
      {"copy_file_range, no room", {{Step::kCopyRange, ENOSPC}}, kAligned, Written::kCannotCreate},
      {"splice from the pack", {{Step::kSpliceIn, EIO}}, kAt, Written::kReadError},
      {"splice into the file", {{Step::kSpliceOut, EIO}}, kAt, Written::kCannotCreate},
      {"the view's pages",
       {{Step::kSpliceIn, ENOSYS}, {Step::kPopulate, EFAULT}},
       kAt,
       Written::kReadError},
  };
  write_pack("in.pack");
  const int pack = open("in.pack", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(pack, 0);
  for (const Case& c : cases) {
    write("x", "old");
    Refusals refusals(c.refuse);
    const std::unique_ptr<OutputFolder> folder = refusals.folder();
    const std::unique_ptr<Target> target = folder->accept("x", pack);
    ASSERT_TRUE(target) << c.what;
    ItemData data;
    data.size = kSize;
    data.file = pack;
    data.offset = c.at;
    EXPECT_EQ(folder->create(*target, data), c.written) << c.what;
    EXPECT_TRUE(left_beside("in.pack") == (std::map<std::string, std::string>{{"x", "old"}}))
        << c.what;
  }
  close(pack);
#endif
}

// A pack that holds less than the item's range, as one cut short under the
// run: whichever way copies it, a read error, the old file whole or no file,
// and nothing left.
TEST_F(ItemCopyTest, ShortCopyIsAReadError) {
#ifdef _WIN32
  const std::pair<const char*, std::map<Step, int> > ways[] = {
      {"mapped", {}}, {"read", {{Step::kMapping, ERROR_NOT_ENOUGH_MEMORY}}}};
  const bool namings[] = {true};  // only ever named
#else
  const std::pair<const char*, std::map<Step, int> > ways[] = {
      {"copied", {}},
      {"spliced", {{Step::kCopyRange, ENOSYS}}},
      {"mapped", kKernelRefused},
      {"read", kKernelAndViewRefused}};
  const bool namings[] = {false, true};
#endif
  write_pack("in.pack");
  const std::unique_ptr<InputStream> in = open_in_pack();
  ASSERT_TRUE(in);
  const NativeFile pack = in->native_file();
  ItemData data;
  data.size = kSize;
  data.file = pack;
  // Half of the range behind the end, from an offset that is no page's and
  // from one that is.
  const std::uint64_t starts[] = {kPackSize - kSize / 2, (kPackSize - kSize / 2) / 4096 * 4096};
  for (const auto& [way, refuse] : ways) {
    for (const std::uint64_t at : starts) {
      for (const bool named : namings) {
        for (const bool existing : {false, true}) {
          const std::string what = std::string(way) + " from " + std::to_string(at) +
                                   (named ? ", named" : ", unnamed") +
                                   (existing ? ", replacing" : ", new");
          std::remove("x");
          if (existing) write("x", "old");
          Refusals refusals(refuse);
#ifndef _WIN32
          if (named) refusals.refuse[Step::kOpenUnnamed] = EOPNOTSUPP;
#endif
          const std::unique_ptr<OutputFolder> folder = refusals.folder();
          const std::unique_ptr<Target> target = folder->accept("x", pack);
          ASSERT_TRUE(target) << what;
          data.offset = at;
          EXPECT_EQ(folder->create(*target, data), Written::kReadError) << what;
          std::map<std::string, std::string> expected;
          if (existing) expected["x"] = "old";
          EXPECT_TRUE(left_beside("in.pack") == expected) << what;
        }
      }
    }
  }
}

// A way refused, or a call failed, at the N-th call of an item: for the first
// calls, the third and the last. The item takes several calls of each way
// (each call moves at most kPiece), and neither its size nor its offsets in
// the pack are a multiple of a page, of a Windows view's granularity or of
// a piece, so that a way that goes on from the wrong place shows.
constexpr std::size_t kPiece = 100003;
constexpr std::size_t kPieces = 4 * kPiece + 5555;
constexpr std::uint64_t kPiecesAt = 3 * 65536 + 4096 + 100;
constexpr std::uint64_t kPiecesAligned = 16 * 65536;

struct AtEachCall {
  const char* what;
  Step step;  // the step refused or failed at its N-th call
  int error;
  std::map<Step, int> before;  // refused throughout, so that the way is had
  Written written;             // what the item then comes to
  bool aligned_only = false;   // the way is taken only from a page's start
};

class ItemCopyAtEachCallTest : public ItemCopyTest {
 protected:
  static const std::string& bytes() {
    static const std::string b = patterned(kPieces);
    return b;
  }
  // Runs each case at each of its N, from each offset, replacing "x".
  void run(const std::vector<AtEachCall>& cases) {
    std::ofstream("in.pack", std::ios::binary)
        << std::string(kPiecesAt, '#') << bytes()
        << std::string(kPiecesAligned - kPiecesAt - kPieces, '#') << bytes() << "tail";
    const std::unique_ptr<InputStream> in = open_in_pack();
    ASSERT_TRUE(in);
    ItemData data;
    data.size = kPieces;
    data.file = in->native_file();
    for (const AtEachCall& c : cases) {
      for (const std::uint64_t at : {kPiecesAt, kPiecesAligned}) {
        if (c.aligned_only && at != kPiecesAligned) continue;
        data.offset = at;
        // How often the step is called for the item when nothing fails.
        Refusals dry(c.before);
        write("x", "old");
        {
          const std::unique_ptr<OutputFolder> folder = dry.folder(kPiece);
          const std::unique_ptr<Target> target = folder->accept("x", data.file);
          ASSERT_TRUE(target) << c.what;
          ASSERT_EQ(folder->create(*target, data), Written::kOk) << c.what;
        }
        const int calls = dry.calls[c.step];
        ASSERT_GE(calls, 1) << c.what << " at " << at << ": the step is never taken";
        for (const int nth : std::set<int>{1, 2, 3, calls}) {
          if (nth > calls) continue;
          const std::string what =
              std::string(c.what) + " at " + std::to_string(at) + ", call " + std::to_string(nth);
          write("x", "old");
          Refusals refusals(c.before);
          refusals.at = c.step;
          refusals.nth = nth;
          refusals.error = c.error;
          const std::unique_ptr<OutputFolder> folder = refusals.folder(kPiece);
          const std::unique_ptr<Target> target = folder->accept("x", data.file);
          ASSERT_TRUE(target) << what;
          EXPECT_EQ(folder->create(*target, data), c.written) << what;
          const std::map<std::string, std::string> left = left_beside("in.pack");
          EXPECT_EQ(left.size(), 1u) << what;
          const std::string& x = left.count("x") ? left.at("x") : std::string();
          // Compared whole, never printed: a diff of the item helps no one.
          if (c.written == Written::kOk) {
            EXPECT_TRUE(x == bytes()) << what << ": " << x.size() << " bytes";
          } else {
            EXPECT_EQ(x, "old") << what;
          }
        }
      }
    }
  }
};

// Each way refused at any call of an item hands the rest of it to the next
// way, which goes on from what the file holds: the file is exactly the item.
TEST_F(ItemCopyAtEachCallTest, ResumesAfterTheKernelsCopyIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no kernel copy from one file into another";
#else
  run({
      {"copy_file_range refused", Step::kCopyRange, EXDEV, {}, Written::kOk, true},
      {"splice from the pack refused",
       Step::kSpliceIn,
       EINVAL,
       {{Step::kCopyRange, ENOSYS}},
       Written::kOk},
      {"splice into the file refused",
       Step::kSpliceOut,
       EINVAL,
       {{Step::kCopyRange, ENOSYS}},
       Written::kOk},
  });
#endif
}

TEST_F(ItemCopyAtEachCallTest, ResumesAfterAViewIsRefused) {
#ifdef _WIN32
  run({
      {"the mapping refused", Step::kMapping, ERROR_NOT_ENOUGH_MEMORY, {}, Written::kOk},
      {"a view refused", Step::kView, ERROR_NOT_ENOUGH_MEMORY, {}, Written::kOk},
  });
#else
  run({{"a view refused", Step::kView, ENODEV, kKernelRefused, Written::kOk}});
#endif
}

// A call that fails at any point of an item fails the item, the pack's
// failure as the read error and the file's as cannot create, and leaves the
// name as it was.
TEST_F(ItemCopyAtEachCallTest, FailsAtAnyCall) {
#ifdef _WIN32
  const std::map<Step, int> no_view = {{Step::kMapping, ERROR_NOT_ENOUGH_MEMORY}};
  const std::map<Step, int> views = {};
#else
  const std::map<Step, int> no_view = kKernelAndViewRefused;
  const std::map<Step, int> views = kKernelRefused;
#endif
  std::vector<AtEachCall> cases = {
      {"a write from a view", Step::kWrite, kNoSpace, views, Written::kCannotCreate},
      {"a read", Step::kRead, kReadFault, no_view, Written::kReadError},
      {"a write from the buffer", Step::kWrite, kNoSpace, no_view, Written::kCannotCreate},
      {"no buffer and no view", Step::kReadBuffer, kNoMemoryError, no_view, Written::kNoMemory},
  };
#ifdef _WIN32
  cases.push_back({"the pack's length", Step::kPackLength, kReadFault, {}, Written::kReadError});
#else
  const std::vector<AtEachCall> kernel = {
      {"copy_file_range", Step::kCopyRange, ENOSPC, {}, Written::kCannotCreate, true},
      {"splice from the pack",
       Step::kSpliceIn,
       EIO,
       {{Step::kCopyRange, ENOSYS}},
       Written::kReadError},
      {"splice into the file",
       Step::kSpliceOut,
       ENOSPC,
       {{Step::kCopyRange, ENOSYS}},
       Written::kCannotCreate},
  };
  cases.insert(cases.end(), kernel.begin(), kernel.end());
#endif
  run(cases);
}

// An item as a pipe hands it over: its length unknown, its data perhaps cut
// short; the largest read asked of it is kept.
class PipeLike : public FaultyStream {
 public:
  using FaultyStream::FaultyStream;
  std::size_t read(void* buffer, std::size_t n) override {
    largest = std::max(largest, n);
    return FaultyStream::read(buffer, n);
  }
  std::size_t largest = 0;
};

// Data from an input of unknown length is read as it is written, a piece at
// a time, never whole. Cut short, it is the read error; a write that fails at
// any call is the file's failure, and leaves the input behind the pieces read
// so far, for the reader to read the rest by. The old file stays whole
// unless the item is, and nothing else is left.
TEST_F(ItemCopyTest, FromAPipeAPieceAtATime) {
  const std::string data = patterned(2 * kStreamPiece + 12345);
  const std::string whole = pack_writer::item({"x", data});
  const std::uint64_t at = whole.size() - data.size();
  struct PipeCase {
    const char* what;
    std::size_t missing;  // bytes of the data that never come
    int failed_write;     // the write call that fails; 0: none
    Written written;
    std::uint64_t left_at;  // where the input is left
  };
  const PipeCase cases[] = {
      {"whole", 0, 0, Written::kOk, whole.size()},
      {"one byte short", 1, 0, Written::kReadError, whole.size() - 1},
      {"cut where a piece ends", data.size() - kStreamPiece, 0, Written::kReadError,
       at + kStreamPiece},
      {"cut in the first piece", data.size() - 1000, 0, Written::kReadError, at + 1000},
      {"the first write fails", 0, 1, Written::kCannotCreate, at + kStreamPiece},
      {"the last write fails", 0, 3, Written::kCannotCreate, whole.size()},
  };
  for (const PipeCase& c : cases) {
    write("x", "old");
    PipeLike in(whole, whole.size() - c.missing, false);
    ItemHead head;
    ASSERT_EQ(read_item_head(in, 1, &head), HeadRead::kOk) << c.what;
    ItemBuffer buffer;
    ItemData taken;
    ASSERT_EQ(in.fetch(data.size(), buffer, &taken), Fetch::kOk) << c.what;
    EXPECT_EQ(in.position(), at) << c.what << ": read before the write";
    EXPECT_EQ(buffer.capacity(), kStreamPiece) << c.what << ": room for more than a piece";
    Refusals refusals;
    if (c.failed_write > 0) {
      refusals.at = Step::kWrite;
      refusals.nth = c.failed_write;
      refusals.error = kNoSpace;
    }
    const std::unique_ptr<OutputFolder> folder = refusals.folder();
    const std::unique_ptr<Target> target = folder->accept("x", kNoFile);
    ASSERT_TRUE(target) << c.what;
    EXPECT_EQ(folder->create(*target, taken), c.written) << c.what;
    EXPECT_EQ(in.position(), c.left_at) << c.what;
    EXPECT_LE(in.largest, kStreamPiece) << c.what;
    const std::map<std::string, std::string> left = files();
    EXPECT_EQ(left.size(), 1u) << c.what;
    // Compared whole, never printed: a diff of the item helps no one.
    const std::string expected = c.written == Written::kOk ? data : "old";
    EXPECT_TRUE(left.count("x") && left.at("x") == expected) << c.what;
  }
}

#if !defined(_WIN32) && !defined(ZEDARORAV_SANITIZED) && !defined(ZEDARORAV_EMULATOR)
// The process's data so far (heap and other private writable memory), in bytes.
rlim_t data_now() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmData:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) << 10;
  }
  return 0;
}

// In a child process: the pack extracted with the refusals given, under a
// data limit far below the item's size; exits 0 if the item came out whole.
[[noreturn]] void extract_under_data_limit(const std::map<Step, int>& refuse) {
  const rlim_t limit = data_now() + (rlim_t{16} << 20);
  const struct rlimit data_limit = {limit, limit};
  if (data_now() == 0 || setrlimit(RLIMIT_DATA, &data_limit) != 0) std::_Exit(3);
  Refusals refusals(refuse);
  const std::unique_ptr<OutputFolder> folder = refusals.folder();
  const std::unique_ptr<InputStream> in = platform::open_input("in.pack");
  CapturingReporter report;
  PackHeader header;
  ItemBuffer buffer;
  if (!in || locate_pack(*in, PackPath{"in.pack", {}}, report, &header) != Status::kOk ||
      extract_item(*in, 1, report, buffer, *folder) != Status::kOk) {
    std::_Exit(1);
  }
  std::_Exit(0);
}
#endif

// An item far larger than the process may hold in private memory still
// extracts, by each way: the copy, the mapping alone, and reading. An item
// held whole, or a mapping turned off, fails here.
TEST_F(ItemCopyTest, LargerThanTheDataLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "a data limit on a child process is POSIX's";
#elif defined(ZEDARORAV_SANITIZED)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the data limit";
#elif defined(ZEDARORAV_EMULATOR)
  GTEST_SKIP() << "a forked child of a program under qemu-user may hang";
#else
  const std::string data = patterned(std::size_t{64} << 20);
  std::ofstream("in.pack", std::ios::binary) << pack_writer::pack({{"x", data}});
  const std::pair<const char*, std::map<Step, int> > ways[] = {
      {"the first way granted", {}},
      {"mapping alone",
       {{Step::kCopyRange, ENOSYS}, {Step::kSpliceIn, ENOSYS}, {Step::kReadBuffer, ENOMEM}}},
      {"reading", kKernelAndViewRefused},
  };
  for (const auto& [way, refuse] : ways) {
    std::remove("x");
    EXPECT_EXIT(extract_under_data_limit(refuse), ::testing::ExitedWithCode(0), "") << way;
    EXPECT_TRUE(left_beside("in.pack") == (std::map<std::string, std::string>{{"x", data}})) << way;
  }
#endif
}

// What a progress line is told by the copies.
struct Told : platform::CopyProgress {
  void moved(std::uint64_t bytes) override {
    all += bytes;
    most = std::max(most, bytes);
    ++pieces;
  }
  std::uint64_t all = 0, most = 0;
  int pieces = 0;
};

// Whichever way copies the item tells the progress of each piece it moved,
// so that the line is redrawn while the item is written: the whole item in
// all; nothing where no line is shown.
TEST_F(ItemCopyTest, EachWayTellsTheProgress) {
  const struct {
    const char* what;
    std::map<Step, int> refuse;
    std::uint64_t at;
  } cases[] = {
#ifdef _WIN32
      {"from views", {}, kAt},
      {"read", {{Step::kMapping, ERROR_NOT_ENOUGH_MEMORY}}, kAt},
#else
      {"the kernel's copy", {}, kAligned},
      {"spliced", {}, kAt},
      {"mapped", kKernelRefused, kAt},
      {"read", kKernelAndViewRefused, kAt},
#endif
  };
  write_pack("in.pack");
  const std::unique_ptr<InputStream> in = open_in_pack();
  ASSERT_TRUE(in);
  ItemData data;
  data.size = kSize;
  data.file = in->native_file();
  for (const auto& c : cases) {
    data.offset = c.at;
    for (const bool shown : {true, false}) {
      std::remove("x");
      Refusals refusals(c.refuse);
      const std::unique_ptr<OutputFolder> folder = refusals.folder();
      Told told;
      if (shown) platform::tell_copies_to(&told);
      std::unique_ptr<Target> target = folder->accept("x", data.file);
      ASSERT_TRUE(target) << c.what;
      EXPECT_EQ(folder->create(*target, data), Written::kOk) << c.what;
      platform::tell_copies_to(nullptr);
      EXPECT_TRUE(left_beside("in.pack")["x"] == item_bytes()) << c.what;
      EXPECT_EQ(told.all, shown ? kSize : 0) << c.what;
    }
  }
}

// While a line shows the progress, no call of a way moves more than 64 MiB,
// where the kernel's copy would otherwise take up to a GiB at once.
TEST_F(ItemCopyTest, PiecesOfAtMost64MiBWhileProgressIsShown) {
  // A sparse pack: the item's bytes cost no disk space, at a page's offset,
  // which the kernel's copy takes.
  constexpr std::uint64_t kOffset = 65536, kBig = std::uint64_t{130} << 20;
  std::ofstream("in.pack", std::ios::binary) << "#";
  std::filesystem::resize_file("in.pack", kOffset + kBig);
  const std::unique_ptr<InputStream> in = open_in_pack();
  ASSERT_TRUE(in);
  ItemData data;
  data.size = kBig;
  data.file = in->native_file();
  data.offset = kOffset;
  Refusals refusals;
  const std::unique_ptr<OutputFolder> folder = refusals.folder();
  Told told;
  platform::tell_copies_to(&told);
  std::unique_ptr<Target> target = folder->accept("x", data.file);
  ASSERT_TRUE(target);
  EXPECT_EQ(folder->create(*target, data), Written::kOk);
  platform::tell_copies_to(nullptr);
  EXPECT_EQ(std::filesystem::file_size("x"), kBig);
  EXPECT_EQ(told.all, kBig);
  EXPECT_LE(told.most, platform::CopyProgress::kMostPerPiece);
  std::remove("x");
}

}  // namespace
}  // namespace pack
