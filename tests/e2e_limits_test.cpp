// SPDX-License-Identifier: MIT
// Limits: memory, offsets past 4 GiB, items past 2 GiB, a full disk and a file
// size limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_harness.h"

namespace e2e {
namespace {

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

// From a pipe an item is written as it is read, so no memory of its size is
// asked for: under the same limit, far below the items, a whole one is
// written, one whose name is refused is read to its end before its line, and
// one that claims 4 GiB - 1 bytes and ends early is the read error, not the
// out-of-memory line, with nothing left.
TEST(EndToEndLimits, PipedItemsNeedNoMemoryOfTheirSize) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a memory limit on the child process and a pipe as the pack";
#endif
#ifdef ZEDARORAV_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the memory limit";
#endif
  if (!wrapper().empty()) GTEST_SKIP() << "the wrapper does not fit under the memory limit";
  const fs::path root = fresh_root("PipedUnderLimit"), work = root / "work";
  const long limit_kib = kEmulator.empty() ? 64 * 1024 : 1024 * 1024;
  // Three times the limit natively; past it under an emulator, without
  // gigabytes on disk.
  const std::uint64_t size =
      static_cast<std::uint64_t>(limit_kib) * 1024 + (std::uint64_t{128} << 20);
  const std::string n = std::to_string(size);
  struct PipedCase {
    const char* what;
    std::string name;
    std::uint32_t claim;
    std::string err;
    bool written;
  };
  const PipedCase cases[] = {
      {"written", "big", static_cast<std::uint32_t>(size), "", true},
      {"refused", "nodir/big", static_cast<std::uint32_t>(size),
       "Unable to extract and create nodir/big.\n", false},
      {"short", "big", 0xffffffffu, "Unable to extract big: read error\n", false},
  };
  for (const PipedCase& c : cases) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    write_file(
        root / "head.bin",
        pack_header(1) + item_header(static_cast<std::uint32_t>(c.name.size()), c.claim) + c.name);
    RunOptions options;
    options.memory_limit_kib = limit_kib;
    options.piped_from = "(cat ../head.bin; head -c " + n + " /dev/zero)";
    const Result r = run(root, work, {"/dev/stdin"}, options);
    EXPECT_EQ(r.out, lines({"/dev/stdin contains 1 files.",
                            "Extracting " + c.name + " (" + std::to_string(c.claim) + " bytes)"}) +
                         (c.written ? lines({"Successfully unpacked /dev/stdin"}) : ""))
        << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.status, c.written ? 0 : 1) << c.what;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, c.written ? std::vector<std::string>{"big"} : std::vector<std::string>{})
        << c.what;
    if (c.written) {
      EXPECT_EQ(fs::file_size(work / "big"), size) << c.what;
    }
    fs::remove_all(work / "big");
  }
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
// or no file at all where there was none, and nothing partial behind: for an
// item written from memory, and for one copied from the pack by the kernel.
void expect_failed_write_keeps_old_file(const fs::path& root, const fs::path& work,
                                        const RunOptions& options, bool existing = true,
                                        std::size_t big_size = 200000) {
  if (existing) write_file(work / "big", "old big");
  write_file(root / "in.pack", pack({{"small", "fits"}, {"big", std::string(big_size, 'b')}}));
  const Result r = run(root, work, {"../in.pack"}, options);
  EXPECT_EQ(r.out, lines({"../in.pack contains 2 files.", "Extracting small (4 bytes)",
                          "Extracting big (" + std::to_string(big_size) + " bytes)"}));
  EXPECT_EQ(r.err, "Unable to extract and create big.\n");
  EXPECT_EQ(r.status, 1);
  Files expected = {{"small", "fits"}};
  if (existing) expected["big"] = "old big";
  EXPECT_EQ(list(work, work), expected);
}

// The same from a pipe, where the large item is written as it is read: once
// a write has failed, the rest of the item is still read, and only then is
// its line told, the read error where the data is short.
void expect_failed_write_from_a_pipe(const fs::path& root, const fs::path& work,
                                     RunOptions options) {
  const std::string whole = pack({{"small", "fits"}, {"big", kLarge}});
  for (const bool short_data : {false, true}) {
    for (const bool existing : {true, false}) {
      const std::string what =
          std::string(short_data ? "short" : "whole") + (existing ? ", replacing" : ", new");
      for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
      fs::remove(root / "fed");
      if (existing) write_file(work / "big", "old big");
      write_file(root / "in.pack", short_data ? whole.substr(0, whole.size() - 1) : whole);
      // The mark is made only once the program has taken every byte: one
      // that stopped at the failed write would end the writer with SIGPIPE.
      options.piped_from = "(cat ../in.pack && : >../fed)";
      const Result r = run(root, work, {"/dev/stdin"}, options);
      EXPECT_EQ(r.out, lines({"/dev/stdin contains 2 files.", "Extracting small (4 bytes)",
                              "Extracting big (" + std::to_string(kLarge.size()) + " bytes)"}))
          << what;
      EXPECT_EQ(r.err, short_data ? "Unable to extract big: read error\n"
                                  : "Unable to extract and create big.\n")
          << what;
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_TRUE(fs::exists(root / "fed")) << what << ": the pack was not read to its end";
      Files expected = {{"small", "fits"}};
      if (existing) expected["big"] = "old big";
      EXPECT_EQ(list(work, work), expected) << what;
    }
  }
  fs::remove(root / "fed");
}

// A disk that fills up while an item is written: a small tmpfs, where this
// machine lets the test mount one.
TEST(EndToEndLimits, DiskFull) {
#ifdef _WIN32
  // Under wine the host mounts it: CTest's e2e_disk_full, with its fixture.
  const char* disk = std::getenv("ZEDARORAV_SMALL_DISK");
  if (disk == nullptr) {
    GTEST_SKIP() << "needs a small disk that the host mounts: CTest runs it as e2e_disk_full";
  }
  const fs::path root = fs::path(std::string("Z:") + disk).make_preferred(), work = root / "work";
  if (!fs::exists(root / "mounted")) {
    GTEST_SKIP() << "the host could not mount a tmpfs (needs root and mount rights)";
  }
  for (const bool existing : {true, false}) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    expect_failed_write_keeps_old_file(root, work, {}, existing);
  }
  for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
  fs::remove(root / "in.pack");
#else
  const fs::path root = fresh_root("DiskFull"), work = root / "work";
  const std::string mount = "mount -t tmpfs -o size=64k zedarorav-test " + quote(work.string());
  if (std::system((mount + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount rights); "
                    "FileSizeLimit covers the same failure";
  }
  for (const std::size_t big_size : {std::size_t{200000}, std::size_t{3} << 20}) {
    for (const bool existing : {true, false}) {
      for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
      expect_failed_write_keeps_old_file(root, work, {}, existing, big_size);
    }
  }
  expect_failed_write_from_a_pipe(root, work, {});
  std::system(("umount " + quote(work.string())).c_str());
  fs::remove_all(root);
#endif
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
  for (const std::size_t big_size : {std::size_t{200000}, std::size_t{3} << 20}) {
    for (const bool existing : {true, false}) {
      for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
      expect_failed_write_keeps_old_file(root, work, options, existing, big_size);
    }
  }
  expect_failed_write_from_a_pipe(root, work, options);
  fs::remove_all(root);
}

}  // namespace
}  // namespace e2e
