// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pack/pack_reader.h"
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
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary
using pack_writer::item_header;
using pack_writer::pack_header;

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

// A pack file shortened while it is searched through views ends the search
// as a short read does: a header in what is left before the cut is taken, and
// none means no pack and no line. Shortened between views, the size checked
// before each view tells; under a view already mapped, the fault of its lost
// pages (SIGBUS) does, and what is left is searched once more. Windows keeps
// a file from being shortened under a view: there such a cut is refused, and
// the search goes on as if it had not been asked.
TEST_F(InputTest, FileShortenedWhileSearched) {
#ifdef ZEDARORAV_EMULATOR
  GTEST_SKIP() << "under qemu-user, a file's pages shortened under a view read as zeros, "
                  "with no SIGBUS";
#endif
  const std::uint64_t cut_page = kScanView + 65536;
  struct Case {
    const char* what;
    platform::ViewStage stage;
    std::uint64_t view;    // the view at whose hook the file is cut
    std::uint64_t cut;     // the file's length from then on
    std::uint64_t header;  // where the header is
    bool found;            // as it is cut
  };
  const Case cases[] = {
      {"under a view, the header just before the cut, in the stride that faults",
       platform::ViewStage::kMapped, kScanView, cut_page, cut_page - 20, true},
      {"under a view, the header behind the cut", platform::ViewStage::kMapped, kScanView, cut_page,
       cut_page + 100, false},
      {"between views, into the next one", platform::ViewStage::kBefore, 2 * kScanView,
       2 * kScanView + 4096, 2 * kScanView + 8192, false},
      {"between views, before the next one", platform::ViewStage::kBefore, 2 * kScanView,
       2 * kScanView - 100, 2 * kScanView + 8192, false},
      {"between views, the header in what is left of the next one", platform::ViewStage::kBefore,
       2 * kScanView, 2 * kScanView + 4096, 2 * kScanView + 10, true},
  };
  for (const Case& c : cases) {
    {
      std::ofstream f("in.pack", std::ios::binary);
      const std::string junk(static_cast<std::size_t>(c.header), 'x');
      f << junk << pack_header(3) << std::string(3 * kScanView - c.header, 'x');
    }
    bool cut = false, refused = false;
    const platform::ViewHook hook = [&](platform::ViewStage stage, std::uint64_t offset, void*,
                                        std::size_t) {
      if (cut || stage != c.stage || offset != c.view) return;
      std::error_code error;
      fs::resize_file("in.pack", c.cut, error);
      cut = !error;
      refused = !!error;
    };
    const std::unique_ptr<InputStream> in = platform::open_input(fs::path("in.pack").c_str(), hook);
    ASSERT_NE(in, nullptr) << c.what;
    const Location found = find_pack(*in);
    ASSERT_TRUE(cut || refused) << c.what << ": the search never reached the view";
#ifndef _WIN32
    EXPECT_TRUE(cut) << c.what;
#endif
    const bool expect_found = c.found || refused;
    EXPECT_EQ(found.where, expect_found ? Located::kBehind : Located::kUnsearchable) << c.what;
    if (expect_found) {
      EXPECT_EQ(found.offset, c.header) << c.what;
      EXPECT_EQ(found.header.item_count, 3u) << c.what;
      EXPECT_EQ(in->position(), c.header + kHeaderSize) << c.what;
    }
  }
}

// A page of a view that cannot be read (a failing disk, a file gone from a
// network) faults inside the search: SIGBUS on Linux, an in-page error or an
// access violation on Windows. The view is mapped and searched once more, as
// far as the file goes; where the page fails again, the search ends as a
// short read does, a header before it in the part searched still taken.
// The test has one page of the view fail: on Linux by mapping the file over
// it from beyond its end, on Windows by taking away its access.
TEST_F(InputTest, PageFailingInAView) {
#ifdef ZEDARORAV_EMULATOR
  GTEST_SKIP() << "under qemu-user, a view's pages past the file's end read as zeros, "
                  "with no SIGBUS";
#endif
  const std::uint64_t page_at = kScanView + 65536;  // a page boundary on both
  struct Case {
    const char* what;
    int failures;          // how many times the page may fail
    std::uint64_t header;  // where the header is
    bool found;
  };
  const Case cases[] = {
      {"once, the header behind it", 1, page_at + 100, true},
      {"every time, the header behind it", 2, page_at + 100, false},
      {"every time, the header just before it, in the stride that faults", 2, page_at - 20, true},
  };
  for (const Case& c : cases) {
    {
      std::ofstream f("in.pack", std::ios::binary);
      f << std::string(static_cast<std::size_t>(c.header), 'x') << pack_header(3)
        << std::string(2 * kScanView - c.header, 'x');
    }
    int failed = 0;
    const platform::ViewHook hook = [&](platform::ViewStage stage, std::uint64_t offset,
                                        void* pages, std::size_t span) {
      if (failed == c.failures || stage != platform::ViewStage::kMapped || offset != kScanView) {
        return;
      }
      const std::uint64_t start = offset - (offset % 65536);
      ASSERT_LT(page_at - start, span);
      char* page = static_cast<char*>(pages) + (page_at - start);
#ifdef _WIN32
      DWORD old = 0;
      ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_NOACCESS, &old));
#else
      const int fd = open("in.pack", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      // Far beyond the end of the file: reading it raises SIGBUS.
      ASSERT_NE(mmap(page, 4096, PROT_READ, MAP_SHARED | MAP_FIXED, fd, off_t{1} << 40),
                MAP_FAILED);
      close(fd);
#endif
      ++failed;
    };
    const std::unique_ptr<InputStream> in = platform::open_input(fs::path("in.pack").c_str(), hook);
    ASSERT_NE(in, nullptr) << c.what;
    const Location found = find_pack(*in);
    EXPECT_GT(failed, 0) << c.what;
    EXPECT_EQ(found.where, c.found ? Located::kBehind : Located::kUnsearchable) << c.what;
    if (c.found) {
      EXPECT_EQ(found.offset, c.header) << c.what;
      EXPECT_EQ(in->position(), c.header + kHeaderSize) << c.what;
    }
  }
}

}  // namespace
}  // namespace pack
