// SPDX-License-Identifier: MIT
// Replacing what stands at an item's name: links, FIFOs, folders, modes, what
// Windows cannot replace, and two runs at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/e2e_harness.h"

namespace e2e {
namespace {

#ifdef _WIN32
// A read-only file is not replaced: the create line, at once, and the file as
// it was. The open pack itself is a case of the table.
TEST(EndToEndReplace, WindowsLeavesAReadOnlyFile) {
  const fs::path root = fresh_root("CannotReplace"), work = root / "work";
  write_file(work / "x", "old");
  write_file(work / "in.pack", pack({{"x", "new"}, {"y", "2"}}));
  fs::permissions(work / "x", fs::perms::owner_read);
  const Result r = run(root, work, kArgs);
  fs::permissions(work / "x", fs::perms::owner_all);
  EXPECT_EQ(r.out, lines({kContains2, "Extracting x (3 bytes)"}));
  EXPECT_EQ(r.err, "Unable to extract and create x.\n");
  EXPECT_EQ(r.status, 1);
  Files after = list(work, work);
  after.erase("in.pack");
  EXPECT_EQ(after, (Files{{"x", "old"}}));
  fs::remove_all(root);
}

// The size of the program's temporary file in `dir`, or -1 where none stands.
long long temporary_size(const fs::path& dir) {
  std::error_code error;
  for (const auto& e : fs::directory_iterator(dir, error)) {
    if (e.path().filename().string().rfind(".zedarorav-", 0) == 0) {
      const std::uintmax_t size = e.file_size(error);
      return error ? -1 : static_cast<long long>(size);
    }
  }
  return -1;
}

// A target that another program holds open, as indexers and virus scanners
// do, is replaced once it is let go; one held for the whole run gives the
// create line once the run has waited a while, with the old file whole and no
// temporary file left. Each hold follows what the run has done, not the
// clock: the short one ends once the temporary file holds the item's data,
// when the run has come to its rename. (Which process holds the handle is
// all one to Windows; here it is a thread of the test.)
TEST(EndToEndReplace, WindowsWaitsForAFileHeldForAMoment) {
  for (const bool let_go : {true, false}) {
    const fs::path root = fresh_root("HeldForAMoment"), work = root / "work";
    write_file(work / "x", "old");
    write_file(work / "in.pack", pack({{"x", "new"}, {"y", "2"}}));
    // Shared for reading only, as a scanner opens a file.
    const HANDLE held = CreateFileW((work / "x").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const HANDLE run_over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool data_seen = false;
    std::thread holder([&] {
      while (let_go && WaitForSingleObject(run_over, 1) == WAIT_TIMEOUT) {
        if (temporary_size(work) == 3) {
          data_seen = true;
          break;
        }
      }
      WaitForSingleObject(run_over, let_go ? 0 : INFINITE);
      CloseHandle(held);
    });
    const Result r = run(root, work, kArgs);
    SetEvent(run_over);
    holder.join();
    CloseHandle(run_over);
    Files after = list(work, work);
    after.erase("in.pack");
    const std::string what = let_go ? "let go" : "held";
    if (let_go) {
      EXPECT_TRUE(data_seen) << "the run ended before its temporary file was seen";
      EXPECT_EQ(r.out,
                lines({kContains2, "Extracting x (3 bytes)", "Extracting y (1 bytes)", kSuccess}))
          << what;
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(after, (Files{{"x", "new"}, {"y", "2"}})) << what;
    } else {
      EXPECT_EQ(r.out, lines({kContains2, "Extracting x (3 bytes)"})) << what;
      EXPECT_EQ(r.err, "Unable to extract and create x.\n") << what;
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(after, (Files{{"x", "old"}})) << what;
    }
    fs::remove_all(root);
  }
}

// On NTFS a file answers to its 8.3 short name too. An item that bears such
// a name is not that file's: the file is left alone, and the create line is
// printed. A name that differs from the file's only in case is its own, and
// replaces it.
TEST(EndToEndReplace, WindowsShortNameReplacesNothing) {
  const fs::path root = fresh_root("ShortName"), work = root / "work";
  const std::string long_name = "Quarterly Report 2024.docx";
  write_file(work / long_name, "old");
  wchar_t short_path[MAX_PATH];
  const DWORD n = GetShortPathNameW((work / long_name).wstring().c_str(), short_path, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  const std::string short_name = fs::path(short_path).filename().string();
  if (short_name == long_name) GTEST_SKIP() << "this file system gives no short names";
  struct Named {
    std::string item;
    bool replaced;
  };
  for (const Named& c : {Named{short_name, false}, Named{"QUARTERLY report 2024.DOCX", true}}) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    write_file(work / long_name, "old");
    write_file(work / "in.pack", pack({{c.item, "new"}}));
    const Result r = run(root, work, kArgs);
    const std::string head =
        lines({"in.pack contains 1 files.", "Extracting " + c.item + " (3 bytes)"});
    Files after = list(work, work);
    after.erase("in.pack");
    if (c.replaced) {
      EXPECT_EQ(r.out, head + lines({kSuccess})) << c.item;
      EXPECT_EQ(r.status, 0) << c.item;
      ASSERT_EQ(after.size(), 1u) << c.item;
      EXPECT_EQ(after.begin()->second, "new") << c.item;
    } else {
      EXPECT_EQ(r.out, head) << c.item;
      EXPECT_EQ(r.err, "Unable to extract and create " + c.item + ".\n") << c.item;
      EXPECT_EQ(r.status, 1) << c.item;
      EXPECT_EQ(after, (Files{{long_name, "old"}})) << c.item;
    }
  }
  fs::remove_all(root);
}
#else
TEST(EndToEndReplace, WindowsLeavesAReadOnlyFile) {
  GTEST_SKIP() << "a read-only file is replaced on POSIX";
}
TEST(EndToEndReplace, WindowsWaitsForAFileHeldForAMoment) {
  GTEST_SKIP() << "a file held open elsewhere is replaced on POSIX at once";
}
TEST(EndToEndReplace, WindowsShortNameReplacesNothing) {
  GTEST_SKIP() << "8.3 short names are NTFS's";
}
#endif

// A small item's name is taken by the write when free, and judged only
// when the write finds it taken: what stood there, or what an earlier item
// of the same pack made, gives the same lines and files as a name judged
// before its data, and a refused item stops the run there, with nothing of
// it left.
TEST(EndToEndReplace, NamesTakenByEarlierItemsOrStandingThere) {
#ifdef _WIN32
  const bool kPosix = false;
#else
  const bool kPosix = true;
#endif
  struct Case {
    const char* what;
    void (*make)(const fs::path& work);
    std::vector<pack_writer::Item> items;
    std::size_t written;  // the items put in place, the first ones
    Files after;          // but the pack
  };
  const auto none = [](const fs::path&) {};
  const Case cases[] = {
      {"an existing file",
       [](const fs::path& w) { write_file(w / "b", "old"); },
       {{"a", "1"}, {"b", "22"}, {"c", "333"}},
       3,
       {{"a", "1"}, {"b", "22"}, {"c", "333"}}},
      {"a folder",
       [](const fs::path& w) { fs::create_directory(w / "b"); },
       {{"a", "1"}, {"b", "22"}, {"c", "333"}},
       1,
       {{"a", "1"}, {"b/", ""}}},
      {"a read-only file",
       [](const fs::path& w) {
         write_file(w / "b", "old");
         fs::permissions(w / "b", fs::perms::owner_read);
       },
       {{"a", "1"}, {"b", "22"}, {"c", "333"}},
       kPosix ? 3u : 1u,
       kPosix ? Files{{"a", "1"}, {"b", "22"}, {"c", "333"}} : Files{{"a", "1"}, {"b", "old"}}},
      {"the same name twice",
       none,
       {{"a", "1"}, {"a", "22"}, {"c", "333"}},
       3,
       {{"a", "22"}, {"c", "333"}}},
      {"the same name three times, shorter each time",
       none,
       {{"a", "333"}, {"a", "22"}, {"a", "1"}},
       3,
       {{"a", "1"}}},
      {"a file an earlier item made, as a folder",
       none,
       {{"a", "1"}, {"a/b", "22"}, {"c", "333"}},
       1,
       {{"a", "1"}}},
      {"a folder an earlier item's name passed through",
       none,
       {{"d/a", "1"}, {"d", "22"}},
       1,
       {{"d/", ""}, {"d/a", "1"}}},
  };
  for (const Case& c : cases) {
    const fs::path root = fresh_root("NamesTaken"), work = root / "work";
    if (std::string(c.what).find("passed through") != std::string::npos) {
      fs::create_directory(work / "d");
    }
    c.make(work);
    write_file(work / "in.pack", pack(c.items));
    const Result r = run(root, work, kArgs);
    std::string out = "in.pack contains " + std::to_string(c.items.size()) + " files.\n";
    const std::size_t shown_items = std::min(c.written + 1, c.items.size());
    for (std::size_t i = 0; i < shown_items; ++i) {
      out += "Extracting " + c.items[i].name + " (" + std::to_string(c.items[i].data.size()) +
             " bytes)\n";
    }
    const bool all = c.written == c.items.size();
    if (all) out += kSuccess + "\n";
    EXPECT_EQ(r.out, out) << c.what;
    EXPECT_EQ(r.err, all ? "" : "Unable to extract and create " + c.items[c.written].name + ".\n")
        << c.what;
    EXPECT_EQ(r.status, all ? 0 : 1) << c.what;
    if (fs::is_regular_file(work / "b")) fs::permissions(work / "b", fs::perms::owner_all);
    Files after = list(work, work);
    after.erase("in.pack");
    EXPECT_EQ(after, c.after) << c.what;
    fs::remove_all(root);
  }
}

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

// Two runs writing one name at once: each file is put in place whole. A
// reader watching the name while both write finds, at every moment, the old
// file, the first run's item or the second's, never a part or a mix; the
// name ends with one run's data.
TEST(EndToEndReplace, ConcurrentRunsDoNotInterleave) {
  const fs::path root = fresh_root("Concurrent"), work = root / "work";
  const std::string old = "old contents", a(8 << 20, 'a'), b(8 << 20, 'b');
  write_file(work / "a.pack", pack({{"same", a}}));
  write_file(work / "b.pack", pack({{"same", b}}));
  const auto ended = [](pid_t pid, int* rc) {
    return *rc != -1 || waitpid(pid, rc, WNOHANG) == pid;
  };
  for (int round = 0; round < 3; ++round) {
    write_file(work / "same", old);
    const pid_t first = spawn(work, "a.pack >/dev/null");
    const pid_t second = spawn(work, "b.pack >/dev/null");
    int first_rc = -1, second_rc = -1;
    int reads = 0;
    std::vector<std::size_t> torn;  // the sizes of what was neither
    while (!ended(first, &first_rc) || !ended(second, &second_rc)) {
      const std::string got = read_file(work / "same");
      ++reads;
      if (got != old && got != a && got != b) torn.push_back(got.size());
    }
    EXPECT_TRUE(torn.empty()) << "round " << round << ": " << torn.size() << " of " << reads
                              << " reads found a partial file, the first of "
                              << (torn.empty() ? 0 : torn[0]) << " bytes";
    EXPECT_TRUE(WIFEXITED(first_rc) && WEXITSTATUS(first_rc) == 0);
    EXPECT_TRUE(WIFEXITED(second_rc) && WEXITSTATUS(second_rc) == 0);
    const std::string got = read_file(work / "same");
    EXPECT_TRUE(got == a || got == b) << "round " << round << ": not one run's whole item";
    EXPECT_EQ(names(work), (std::set<std::string>{"a.pack", "b.pack", "same"}));
  }
  fs::remove_all(root);
}
#else
TEST(EndToEndReplace, WhatStandsAtTheName) {
  GTEST_SKIP() << "symlinks and FIFOs at the name are POSIX's";
}
TEST(EndToEndReplace, ModesKept) { GTEST_SKIP() << "POSIX modes"; }
TEST(EndToEndReplace, ConcurrentRunsDoNotInterleave) {
  GTEST_SKIP() << "needs processes started without waiting, and waitpid";
}
#endif

}  // namespace
}  // namespace e2e
