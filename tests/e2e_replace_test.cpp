// SPDX-License-Identifier: MIT
// Replacing what stands at an item's name: links, FIFOs, folders, modes, what
// Windows cannot replace, and two runs at once.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include "tests/e2e_harness.h"

namespace e2e {
namespace {

#ifdef _WIN32
// What Windows cannot replace gives the create line and is left as it was: a
// read-only file, and a file held open elsewhere. The open pack itself is a
// case of the table.
TEST(EndToEndReplace, WindowsLeavesWhatItCannotReplace) {
  for (const bool read_only : {true, false}) {
    const fs::path root = fresh_root("CannotReplace"), work = root / "work";
    write_file(work / "x", "old");
    write_file(work / "in.pack", pack({{"x", "new"}, {"y", "2"}}));
    std::ifstream held;
    if (read_only) {
      fs::permissions(work / "x", fs::perms::owner_read);
    } else {
      held.open(work / "x", std::ios::binary);
    }
    const Result r = run(root, work, kArgs);
    held.close();
    fs::permissions(work / "x", fs::perms::owner_all);
    const char* what = read_only ? "read-only" : "held open";
    EXPECT_EQ(r.out, lines({kContains2, "Extracting x (3 bytes)"})) << what;
    EXPECT_EQ(r.err, "Unable to extract and create x.\n") << what;
    EXPECT_EQ(r.status, 1) << what;
    Files after = list(work, work);
    after.erase("in.pack");
    EXPECT_EQ(after, (Files{{"x", "old"}})) << what;
    fs::remove_all(root);
  }
}
#endif

#ifndef _WIN32
// Whatever stands at an item's name is replaced as a whole by a regular file:
// a link is not followed and a FIFO not opened. A directory is refused.
TEST(EndToEndReplace, WhatStandsAtTheName) {
  struct Standing {
    const char* what;
    void (*make)(const fs::path& at, const fs::path& outside);
    bool replaced;
  };
  const Standing cases[] = {
      {"link to a file outside",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "victim", at);
       },
       true},
      {"dangling link to outside",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "created", at);
       },
       true},
      {"FIFO", [](const fs::path& at, const fs::path&) { mkfifo(at.c_str(), 0666); }, true},
      {"read-only file",
       [](const fs::path& at, const fs::path&) {
         write_file(at, "old");
         fs::permissions(at, fs::perms::owner_read);
       },
       true},
      {"directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, false},
  };
  for (const Standing& c : cases) {
    const fs::path root = fresh_root("WhatStands"), work = root / "work";
    const fs::path outside = root / "outside";
    fs::create_directory(outside);
    write_file(outside / "victim", "victim");
    c.make(work / "x", outside);
    // Held open for reading, so that a FIFO opened for writing would not
    // block the run; the check below then finds it was written through.
    const int reader = open((work / "x").c_str(), O_RDONLY | O_NONBLOCK);
    write_file(work / "in.pack", pack({{"x", "new"}}));
    const Result r = run(root, work, kArgs);
    if (reader >= 0) close(reader);
    EXPECT_EQ(r.out, lines({"in.pack contains 1 files.", "Extracting x (3 bytes)"}) +
                         (c.replaced ? lines({kSuccess}) : ""))
        << c.what;
    EXPECT_EQ(r.err, c.replaced ? "" : "Unable to extract and create x.\n") << c.what;
    EXPECT_EQ(r.status, c.replaced ? 0 : 1) << c.what;
    const fs::file_type type = fs::symlink_status(work / "x").type();
    if (c.replaced) {
      EXPECT_EQ(type, fs::file_type::regular) << c.what;
      if (type == fs::file_type::regular) {
        EXPECT_EQ(read_file(work / "x"), "new") << c.what;
      }
    } else {
      EXPECT_EQ(type, fs::file_type::directory) << c.what;
    }
    EXPECT_EQ(names(work), (std::set<std::string>{"in.pack", "x"})) << c.what;
    EXPECT_EQ(list(outside, outside), (Files{{"victim", "victim"}})) << c.what;
    fs::remove_all(root);
  }
}

// A replaced file keeps its permission bits, but not set-id bits; a new file
// gets 0666 less the umask.
TEST(EndToEndReplace, ModesKept) {
  struct ModeCase {
    int before;  // -1: no file
    fs::perms after;
  };
  const ModeCase cases[] = {
      {-1, fs::perms(0640)},   {0600, fs::perms(0600)},  {0755, fs::perms(0755)},
      {0444, fs::perms(0444)}, {04755, fs::perms(0755)},
  };
  const mode_t old_umask = umask(027);
  for (const ModeCase& c : cases) {
    const fs::path root = fresh_root("ModesKept"), work = root / "work";
    if (c.before >= 0) {
      write_file(work / "x", "old");
      chmod((work / "x").c_str(), static_cast<mode_t>(c.before));
    }
    write_file(work / "in.pack", pack({{"x", "new"}}));
    const Result r = run(root, work, kArgs);
    EXPECT_EQ(r.status, 0) << c.before << r.err;
    EXPECT_EQ(read_file(work / "x"), "new") << c.before;
    EXPECT_EQ(fs::status(work / "x").permissions(), c.after) << c.before;
    fs::remove_all(root);
  }
  umask(old_umask);
}

// Two runs writing one name at once: each file is put in place whole, so the
// name ends with one run's data, never a mix.
TEST(EndToEndReplace, ConcurrentRunsDoNotInterleave) {
  const fs::path root = fresh_root("Concurrent"), work = root / "work";
  const std::string a(8 << 20, 'a'), b(8 << 20, 'b');
  write_file(work / "a.pack", pack({{"same", a}}));
  write_file(work / "b.pack", pack({{"same", b}}));
  for (int round = 0; round < 3; ++round) {
    const pid_t first = spawn(work, "a.pack >/dev/null");
    const pid_t second = spawn(work, "b.pack >/dev/null");
    EXPECT_EQ(wait_for(first), 0);
    EXPECT_EQ(wait_for(second), 0);
    const std::string got = read_file(work / "same");
    EXPECT_TRUE(got == a || got == b) << "round " << round << ": a mix of both runs";
    EXPECT_EQ(names(work), (std::set<std::string>{"a.pack", "b.pack", "same"}));
  }
  fs::remove_all(root);
}
#endif

}  // namespace
}  // namespace e2e
