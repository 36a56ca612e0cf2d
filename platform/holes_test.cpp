// SPDX-License-Identifier: MIT
// The search goes past the holes of a sparse file, and still sees a header
// that runs into one.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include "platform/windows/handle.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "pack/pack_reader.h"
#include "platform/platform.h"
#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary
using pack_writer::pack_header;
using pack_writer::u32;

struct Piece {
  std::uint64_t at;
  std::string bytes;
};

// Writes a file of `length` bytes that holds `pieces` and nothing but holes
// elsewhere. False where the file system does not report a hole at
// `hole_at` (a file system without holes, or one that will not tell).
bool write_sparse(const fs::path& path, std::uint64_t length, const std::vector<Piece>& pieces,
                  std::uint64_t hole_at) {
#ifdef _WIN32
  const platform::Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const HANDLE h = file.get();
  DWORD n = 0;
  // Without the sparse mark, Windows would write out every zero.
  bool ok = DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr) != 0;
  for (const Piece& p : pieces) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(p.at);
    ok = ok && SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
         WriteFile(h, p.bytes.data(), static_cast<DWORD>(p.bytes.size()), &n, nullptr) &&
         n == p.bytes.size();
  }
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(length);
  ok = ok && SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  FILE_ALLOCATED_RANGE_BUFFER asked, first{};
  asked.FileOffset.QuadPart = static_cast<LONGLONG>(hole_at);
  asked.Length.QuadPart = static_cast<LONGLONG>(length - hole_at);
  const bool answered = ok && (DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &asked,
                                               sizeof asked, &first, sizeof first, &n, nullptr) ||
                               GetLastError() == ERROR_MORE_DATA);
  return answered &&
         (n == 0 || static_cast<std::uint64_t>(first.FileOffset.QuadPart) > hole_at + 4096);
#else
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (const Piece& p : pieces) {
    ok = ok && pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.at)) ==
                   static_cast<ssize_t>(p.bytes.size());
  }
  ok = ok && ftruncate(fd, static_cast<off_t>(length)) == 0;
  const off_t data = lseek(fd, static_cast<off_t>(hole_at), SEEK_DATA);
  const bool hole = data > static_cast<off_t>(hole_at + 4096) || (data < 0 && errno == ENXIO);
  close(fd);
  return ok && hole;
#endif
}

TEST(HoleSearchTest, FoundAtOnceAtTheRightOffset) {
  // The first read of the search ends where the hole begins.
  constexpr std::uint64_t kEdge = kScanWindow;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30, kTiB = std::uint64_t{1} << 40;
  const std::string junk(kEdge, '#');
  struct Case {
    const char* what;
    std::uint64_t length;
    std::vector<Piece> pieces;
    std::string out;  // empty: no pack found
    std::uint64_t position;
    std::uint32_t item_count;
  };
  const Case cases[] = {
      {"header across the start of a hole, its version's high bytes in it",
       kEdge + kGiB + 4096,
       {{0, junk.substr(5) + "SFPv\x01"}, {kEdge + kGiB, pack_header(7)}},
       "Pack data found at offset 262139\n",
       kEdge + 11,
       0},
      {"header across the start of a hole, its count and reserved words in it",
       kEdge + kGiB + 4096,
       {{0, junk.substr(8) + "SFPv" + u32(1)}, {kEdge + kGiB, pack_header(7)}},
       "Pack data found at offset 262136\n",
       kEdge + 8,
       0},
      {"header where the data behind a 1 TiB hole begins",
       kTiB + 4096,
       {{0, junk.substr(0, 100)}, {kTiB, pack_header(3) + "tail"}},
       "Pack data found at offset 1099511627776\n",
       kTiB + 16,
       3},
      {"header inside the data behind a 1 TiB hole",
       kTiB + 8192,
       {{0, junk.substr(0, 100)}, {kTiB + 4096, junk.substr(0, 1234) + pack_header(2)}},
       "Pack data found at offset 1099511633106\n",
       kTiB + 4096 + 1234 + 16,
       2},
      {"no header, a 1 TiB hole to the end", kTiB, {{0, junk.substr(0, 100)}}, "", 0, 0},
  };
  // In a folder of its own: another suite may run at the same time, and a
  // failed run may leave its file.
  const fs::path folder = scratch::unique_folder(fs::temp_directory_path(), "zedarorav_holes");
  ASSERT_FALSE(folder.empty());
  const fs::path path = folder / "search.pack";
  struct Removed {
    fs::path folder;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removed{folder};
  for (const Case& c : cases) {
    const std::uint64_t hole_at = c.pieces[0].bytes.size() <= 4096 ? 4096 : kEdge;
    if (!write_sparse(path, c.length, c.pieces, hole_at)) {
      GTEST_SKIP() << "the file system of " << path.string() << " reports no holes";
    }
    const std::unique_ptr<InputStream> in = platform::open_input(path.c_str());
    ASSERT_TRUE(in) << c.what;
    // Else the search would read through the hole, for hours.
    ASSERT_GT(in->data_from(hole_at), hole_at + 4096) << c.what;
    CapturingReporter report;
    PackHeader header{};
    const Status status = locate_pack(*in, PackPath{"x.pack", {}}, report, &header);
    EXPECT_EQ(report.out_text, c.out) << c.what;
    if (c.out.empty()) {
      EXPECT_EQ(status, Status::kFailed) << c.what;
      EXPECT_EQ(report.err_text, "x.pack isn't a pack file\n") << c.what;
    } else {
      ASSERT_EQ(status, Status::kOk) << c.what;
      EXPECT_EQ(report.err_text, "") << c.what;
      EXPECT_EQ(in->position(), c.position) << c.what;
      EXPECT_EQ(header.item_count, c.item_count) << c.what;
    }
  }
}

}  // namespace
}  // namespace pack
