// SPDX-License-Identifier: MIT
// A large item goes from a range of the pack into its file by the first way
// the system grants: the kernel's copy, a mapping, reading. Each way is
// refused in turn through the fault seam.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/platform.h"

#ifndef _WIN32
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
    std::map<std::string, std::string> found = files();
    found.erase(pack);
    return found;
  }
};

#ifndef _WIN32
using platform::Step;

// Fails each call of the steps given, with its error number, and counts the
// calls of every step.
struct Refusals {
  std::map<Step, int> refuse;
  std::map<Step, int> calls;
  std::unique_ptr<OutputFolder> folder() {
    return platform::working_folder([this](Step step) {
      ++calls[step];
      const auto it = refuse.find(step);
      return it == refuse.end() ? 0 : it->second;
    });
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

const std::map<Step, int> kCopyRefused = {{Step::kCopy, ENOSYS}};
const std::map<Step, int> kCopyAndMapRefused = {{Step::kCopy, ENOSYS}, {Step::kMap, ENODEV}};
#endif

// Each refusal of the kernel's copy falls back to the mapping, and a refused
// mapping to reading; each writes the item exactly, the refusals are not
// asked again for the next item, and only where no way at all is had is it
// out of memory, with the old file whole and nothing left.
TEST_F(ItemCopyTest, EachWayWritesTheItemExactly) {
#ifdef _WIN32
  GTEST_SKIP() << "the kernel's copy and its fallbacks are the POSIX write path's";
#else
  struct Case {
    const char* what;
    std::map<Step, int> refuse;
    Written written;
    Step way;  // the way that wrote it
  };
  const Case cases[] = {
      {"the kernel's copy", {}, Written::kOk, Step::kCopy},
      {"no such call (ENOSYS): mapped", kCopyRefused, Written::kOk, Step::kMap},
      {"across file systems (EXDEV): mapped", {{Step::kCopy, EXDEV}}, Written::kOk, Step::kMap},
      {"declined (EOPNOTSUPP): mapped", {{Step::kCopy, EOPNOTSUPP}}, Written::kOk, Step::kMap},
      {"declined (EINVAL): mapped", {{Step::kCopy, EINVAL}}, Written::kOk, Step::kMap},
      {"kept from a sandbox (EPERM): mapped", {{Step::kCopy, EPERM}}, Written::kOk, Step::kMap},
      {"no copy, no mapping: read", kCopyAndMapRefused, Written::kOk, Step::kRead},
      {"no way at all",
       {{Step::kCopy, ENOSYS}, {Step::kMap, ENOMEM}, {Step::kRead, ENOMEM}},
       Written::kNoMemory,
       Step::kRead},
  };
  write_pack("in.pack");
  const int pack = open("in.pack", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(pack, 0);
  ItemData data;
  data.size = kSize;
  data.file = pack;
  for (const Case& c : cases) {
    for (const auto& [named, at] : {std::pair{false, kAt}, std::pair{true, kAt},
                                    std::pair{false, kAligned}, std::pair{true, kAligned}}) {
      const std::string what = std::string(c.what) + (named ? ", named" : ", unnamed") +
                               (at == kAligned ? ", aligned" : "");
      data.offset = at;
      std::remove("y");
      write("x", "old");
      Refusals refusals{c.refuse, {}};
      if (named) refusals.refuse[Step::kOpenUnnamed] = EOPNOTSUPP;
      const std::unique_ptr<OutputFolder> folder = refusals.folder();
      std::unique_ptr<Target> target = folder->accept("x", pack);
      ASSERT_TRUE(target) << what;
      EXPECT_EQ(folder->create(*target, data), c.written) << what;
      const bool ok = c.written == Written::kOk;
      // Compared whole, never printed: a diff of megabytes helps no one.
      EXPECT_TRUE(left_beside("in.pack") ==
                  (std::map<std::string, std::string>{{"x", ok ? item_bytes() : "old"}}))
          << what;
      EXPECT_GT(refusals.calls[c.way], 0) << what;
      if (c.way == Step::kCopy) {
        EXPECT_EQ(refusals.calls[Step::kMap], 0) << what;
      }
      if (c.way != Step::kRead) {
        EXPECT_EQ(refusals.calls[Step::kRead], 0) << what;
      }
      if (!ok) continue;
      // The next item goes straight to the way that worked.
      const std::map<Step, int> before = refusals.calls;
      target = folder->accept("y", pack);
      ASSERT_TRUE(target) << what;
      EXPECT_EQ(folder->create(*target, data), Written::kOk) << what;
      EXPECT_TRUE(left_beside("in.pack")["y"] == item_bytes()) << what;
      for (const Step refused : {Step::kCopy, Step::kMap}) {
        if (c.refuse.count(refused)) {
          EXPECT_EQ(refusals.calls[refused], before.at(refused)) << what << ": asked again";
        }
      }
    }
  }
  close(pack);
#endif
}

// A pack that holds less than the item's range, as one cut short under the
// run: whichever way copies it, a read error, the old file whole or no file,
// and nothing left.
TEST_F(ItemCopyTest, ShortCopyIsAReadError) {
#ifdef _WIN32
  GTEST_SKIP() << "the kernel's copy and its fallbacks are the POSIX write path's";
#else
  const std::pair<const char*, std::map<Step, int> > ways[] = {
      {"copied", {}}, {"mapped", kCopyRefused}, {"read", kCopyAndMapRefused}};
  write_pack("in.pack");
  const int pack = open("in.pack", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(pack, 0);
  ItemData data;
  data.size = kSize;
  data.file = pack;
  // Half of the range behind the end, from an offset that is no page's and
  // from one that is.
  const std::uint64_t starts[] = {kPackSize - kSize / 2, (kPackSize - kSize / 2) / 4096 * 4096};
  for (const auto& [way, refuse] : ways) {
    for (const std::uint64_t at : starts) {
      for (const auto& [named, existing] : {std::pair{false, false}, std::pair{false, true},
                                            std::pair{true, false}, std::pair{true, true}}) {
        const std::string what = std::string(way) + " from " + std::to_string(at) +
                                 (named ? ", named" : ", unnamed") +
                                 (existing ? ", replacing" : ", new");
        std::remove("x");
        if (existing) write("x", "old");
        Refusals refusals{refuse, {}};
        if (named) refusals.refuse[Step::kOpenUnnamed] = EOPNOTSUPP;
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
  close(pack);
#endif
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
  Refusals refusals{refuse, {}};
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
      {"mapping alone", {{Step::kCopy, ENOSYS}, {Step::kRead, ENOMEM}}},
      {"reading", kCopyAndMapRefused},
  };
  for (const auto& [way, refuse] : ways) {
    std::remove("x");
    EXPECT_EXIT(extract_under_data_limit(refuse), ::testing::ExitedWithCode(0), "") << way;
    EXPECT_TRUE(left_beside("in.pack") == (std::map<std::string, std::string>{{"x", data}})) << way;
  }
#endif
}

}  // namespace
}  // namespace pack
