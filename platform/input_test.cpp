// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_stream.h"
#include "platform/platform.h"
#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "platform/windows/handle.h"
#else
#include <unistd.h>
#endif

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary
using pack_writer::item_header;

// A pipe opens without a length, as only a regular file has one. A folder and
// a character device are not opened at all: such input never ends, or waits
// for a keyboard or a line.
TEST(PlatformTest, WhatOpensAndWhatHasALength) {
#ifdef _WIN32
  const std::wstring pipe =
      L"\\\\.\\pipe\\zedarorav-test-" + std::to_wstring(GetCurrentProcessId());
  platform::Handle server(
      CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
  ASSERT_TRUE(server);
  const std::unique_ptr<InputStream> in = platform::open_input(pipe.c_str());
  server.close();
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

class InputTest : public ScratchTest {};

// The memory this process holds of its own, which pages of a file it maps
// are not: the commit charge on Windows, the resident anonymous pages on
// Linux.
std::uint64_t private_memory() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
             ? counters.PagefileUsage
             : 0;
#else
  std::ifstream status("/proc/self/status");
  std::string key;
  std::uint64_t kib = 0;
  while (status >> key) {
    if (key == "RssAnon:" && status >> kib) return kib * 1024;
  }
  return 0;
#endif
}

// An item of 256 MiB from a pack file is written without being held in
// memory: the private memory, taken at every step of the write, while the
// data is on its way, grows by far less than the item.
TEST_F(InputTest, LargeItemsAreNotHeldInMemory) {
  const std::uint32_t size = 256u << 20;
  {
    std::ofstream f("in.pack", std::ios::binary);
    f << item_header(1, size) << "x";
  }
  fs::resize_file("in.pack", 16 + 1 + std::uintmax_t{size});
  const std::unique_ptr<InputStream> in = open_in_pack();
  ASSERT_NE(in, nullptr);
  if (private_memory() == 0) GTEST_SKIP() << "this system tells no private memory";
  std::uint64_t peak = 0;
  const std::unique_ptr<OutputFolder> folder = platform::working_folder([&peak](platform::Step) {
    peak = std::max(peak, private_memory());
    return 0;
  });
  const std::uint64_t before = private_memory();
  CapturingReporter report;
  ItemBuffer buffer;
  ASSERT_EQ(extract_item(*in, 1, report, buffer, *folder), Status::kOk) << report.err_text;
  EXPECT_EQ(fs::file_size("x"), size);
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak - std::min(peak, before), std::uint64_t{size} / 4)
      << "private memory grew by " << (peak - std::min(peak, before)) / 1024 << " KiB";
}

// The pack file, counting its reads.
class CountedFile : public platform::FileStream {
 public:
  using FileStream::FileStream;
  std::size_t read(void* buffer, std::size_t n) override {
    ++reads;
    return FileStream::read(buffer, n);
  }
  int reads = 0;
};

// A large item that the pack file's length shows to be short is the read
// error at once, with nothing of it read, however large it claims to be: a
// tiny sparse file must not make a run read gigabytes into memory.
TEST_F(InputTest, ShortLargeItemsReadNothing) {
  struct Case {
    std::uint32_t claimed;
    std::uint64_t there;  // bytes of data the file holds
  };
  const Case cases[] = {{0xffffffffu, 100}, {0xffffffffu, 0xffffffffu - 1000}, {2u << 20, 0}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.claimed) + ", " + std::to_string(c.there);
    {
      std::ofstream f("short.pack", std::ios::binary);
      f << item_header(1, c.claimed) << "x";
    }
    // Sparse where the file system allows it: a hole reads as zeros.
    fs::resize_file("short.pack", 16 + 1 + std::uintmax_t{c.there});
    std::FILE* f = std::fopen("short.pack", "rb");
    ASSERT_NE(f, nullptr);
    CountedFile in(f, fs::file_size("short.pack"));
    ASSERT_TRUE(in.seek(17));
    ItemBuffer buffer;
    ItemData data;
    const Fetch got = in.fetch(c.claimed, buffer, &data);
    // Where not even room for it can be had, that is said first.
    EXPECT_TRUE(got == Fetch::kShort || got == Fetch::kNoMemory) << what;
    EXPECT_EQ(in.reads, 0) << what;
  }
  fs::remove("short.pack");
}

}  // namespace
}  // namespace pack
