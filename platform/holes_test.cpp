// SPDX-License-Identifier: MIT
// The search goes past the holes of a sparse file, and still sees a header
// that runs into one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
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

#include "pack/pack_format.h"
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

// The pack file as the platform opens it, with its views hidden where the
// search is to read, and its questions about holes counted.
class Forwarding : public InputStream {
 public:
  Forwarding(std::unique_ptr<InputStream> in, bool in_place)
      : in_(std::move(in)), in_place_(in_place) {}
  std::size_t read(void* buffer, std::size_t n) override { return in_->read(buffer, n); }
  bool seek(std::uint64_t offset) override { return in_->seek(offset); }
  std::optional<std::uint64_t> size() override { return in_->size(); }
  std::uint64_t position() const override { return in_->position(); }
  std::uint64_t data_from(std::uint64_t offset) override {
    ++questions;
    return in_->data_from(offset);
  }
  std::uint64_t hole_from(std::uint64_t offset) override {
    ++questions;
    return in_->hole_from(offset);
  }
  ViewSearch search_in_place(std::uint64_t from, std::uint64_t to, HeaderFinder find) override {
    if (!in_place_) return ViewSearch{};
    ++views;
    return in_->search_in_place(from, to, find);
  }
  int questions = 0;
  int views = 0;

 private:
  std::unique_ptr<InputStream> in_;
  bool in_place_;
};

struct Searched {
  Located where;
  std::uint64_t offset;
  std::uint32_t item_count;
  std::uint64_t position;
  bool operator==(const Searched& o) const {
    return where == o.where && offset == o.offset && item_count == o.item_count &&
           position == o.position;
  }
};

std::ostream& operator<<(std::ostream& os, const Searched& s) {
  return os << "{" << static_cast<int>(s.where) << " at " << s.offset << ", " << s.item_count
            << " items, left at " << s.position << "}";
}

Searched search(InputStream& in) {
  const Location found = find_pack(in);
  return {found.where, found.offset, found.header.item_count, found.found() ? in.position() : 0};
}

// What testing every position of the bytes in turn finds.
Searched every_position(const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() >= kHeaderSize && is_pack_header(b)) {
    return {Located::kAtStart, 0, decode_pack_header(b).item_count, kHeaderSize};
  }
  for (std::size_t p = 0; p + kHeaderSize <= bytes.size(); ++p) {
    const void* s = std::memchr(b + p, kMagic[0], bytes.size() - kHeaderSize + 1 - p);
    if (s == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const unsigned char*>(s) - b);
    if (is_pack_header(b + p)) {
      return {Located::kBehind, p, decode_pack_header(b + p).item_count, p + kHeaderSize};
    }
  }
  return {Located::kNotAPack, 0, 0, 0};
}

// The search through mapped views finds what reading finds, and what testing
// every position finds, in files of up to three views and a bit with data
// and holes at random, and headers planted across the edges of the views,
// of the data and of the holes (their last words in a hole, as zeros). Each
// hole costs the search two questions, not a few per view.
TEST(HoleSearchTest, ViewsFindWhatReadingFinds) {
  const fs::path folder = scratch::unique_folder(fs::temp_directory_path(), "zedarorav_views");
  ASSERT_FALSE(folder.empty());
  struct Removed {
    fs::path folder;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removed{folder};
  const fs::path path = folder / "search.pack";
  std::mt19937_64 rng(11);
  const std::string header = pack_header(5);
  const char alphabet[] = {'S', 'F', 'P', 'v', '\x01', '\0', 'x'};
  int views = 0, holes_seen = 0, found = 0;
  for (int round = 0; round < 40; ++round) {
    const std::uint64_t length = kHeaderSize + rng() % (3 * kScanView + 300000);
    std::string bytes(length, '\0');
    std::vector<Piece> pieces;
    // Data in blocks of 64 KiB or so, with holes between, or none.
    const bool sparse = round % 4 != 0;
    for (std::uint64_t at = 0; at < length;) {
      // Ending on a block's edge, most of the time, so that a hole begins there.
      std::uint64_t run = 4096 + rng() % (1 << 20);
      if (sparse && rng() % 4 != 0) run -= run % 4096;
      run = std::min<std::uint64_t>(length - at, run);
      if (!sparse || rng() % 2 == 0) {
        std::string data(run, 'x');
        for (char& c : data) {
          if (rng() % 64 == 0) c = alphabet[rng() % std::size(alphabet)];
        }
        pieces.push_back({at, data});
      }
      at += run;
      // A hole of 64 KiB at least, its blocks unallocated.
      if (sparse) at = (at + 2 * 65536 - 1) / 65536 * 65536;
    }
    // Headers planted where the edges are: of views, and of the data.
    std::vector<std::uint64_t> views_edges, data_edges;
    for (std::uint64_t v = kScanView; v < length; v += kScanView) views_edges.push_back(v);
    for (const Piece& p : pieces) data_edges.push_back(p.at + p.bytes.size());
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0 && !pieces.empty(); --n) {
      const std::vector<std::uint64_t>& edges =
          views_edges.empty() || rng() % 2 == 0 ? data_edges : views_edges;
      const std::uint64_t edge = edges[rng() % edges.size()];
      const std::uint64_t at =
          std::min(edge + 24, length) - std::min<std::uint64_t>(edge + 24, rng() % 48);
      for (Piece& p : pieces) {
        if (at < p.at || at >= p.at + p.bytes.size()) continue;
        // As much as the data holds: the rest is zeros, in a hole or
        // behind the end.
        const std::size_t kept = static_cast<std::size_t>(
            std::min<std::uint64_t>(kHeaderSize, p.at + p.bytes.size() - at));
        p.bytes.replace(static_cast<std::size_t>(at - p.at), kept, header, 0, kept);
      }
    }
    for (const Piece& p : pieces) bytes.replace(p.at, p.bytes.size(), p.bytes);
    const std::uint64_t hole_at =
        pieces.empty() ? 0 : (pieces[0].at + pieces[0].bytes.size() + 4095) / 4096 * 4096;
    const bool holes = write_sparse(path, length, pieces, hole_at) && hole_at < length;
    holes_seen += holes;
    const std::string what = "round " + std::to_string(round) + ", " + std::to_string(length) +
                             " bytes in " + std::to_string(pieces.size()) + " pieces";
    Forwarding mapped(platform::open_input(path.c_str()), true);
    Forwarding read(platform::open_input(path.c_str()), false);
    const Searched expected = every_position(bytes);
    found += expected.where == Located::kBehind;
    EXPECT_EQ(search(mapped), expected) << what;
    EXPECT_EQ(search(read), expected) << what;
    views += mapped.views;
    // Once at the start, then twice for each hole: before, between and
    // behind the pieces.
    EXPECT_LE(mapped.questions, 1 + 2 * (static_cast<int>(pieces.size()) + 1)) << what;
  }
  EXPECT_GT(views, 40);
  EXPECT_GT(found, 15);
  if (holes_seen == 0) {
    GTEST_SKIP() << "the file system of " << path.string() << " reports no holes";
  }
}

}  // namespace
}  // namespace pack
