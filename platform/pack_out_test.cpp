// SPDX-License-Identifier: MIT
// The pack as the packer writes it: under a temporary name beside its target,
// which keeps what it held until the pack is complete; files appended by each
// way of copying an item, a way refused midway going on where it stopped; and
// a file that changes size while it is copied, which fails the pack.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/names.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "pack/pack_plan.h"
#include "platform/packing.h"
#include "tests/test_doubles.h"

namespace pack::platform {
namespace {

namespace fs = std::filesystem;
using test::ScratchTest;

enum class Change { kNone, kShrink, kGrow, kEmpty };

struct CopyCase {
  const char* what;
  std::size_t size;  // small ones go through the buffer, large ones by the kernel
  Change change;
};

std::string data_of(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  return data;
}

class PackOutTest : public ScratchTest {
 protected:
  // Packs "in/f" behind a few bytes of header into out.pack, which holds
  // "old pack" before, with `change` made to the file just before its data
  // is read; the copy's result.
  PackOut::Copied pack_changing(const CopyCase& c) {
    fs::create_directory("in");
    write("in/f", data_of(c.size));
    write("out.pack", "old pack");
    std::string error;
    const auto source = open_source(fs::path("in").c_str(), fs::path("out.pack").c_str(), &error);
    EXPECT_TRUE(source) << error;
    const BeforeData before = [&](const std::string& name) {
      EXPECT_EQ(name, "f");
      switch (c.change) {
        case Change::kNone:
          break;
        case Change::kShrink:
          fs::resize_file("in/f", c.size - 1);
          break;
        case Change::kEmpty:
          fs::resize_file("in/f", 0);
          break;
        case Change::kGrow:
          std::ofstream("in/f", std::ios::binary | std::ios::app) << "more";
          break;
      }
    };
    auto out = create_pack_out(fs::path("out.pack").c_str(), &error, before);
    EXPECT_TRUE(out) << error;
    if (!source || !out) return PackOut::Copied::kCannotWrite;
    EXPECT_TRUE(out->write("head", &error)) << error;
    const PackOut::Copied copied = out->copy(*source, PlannedItem{"f", c.size}, &error);
    if (copied == PackOut::Copied::kOk) {
      EXPECT_TRUE(out->commit(&error)) << error;
    } else {
      EXPECT_EQ(error, "changed size while it was packed") << c.what;
    }
    return copied;
  }
};

TEST_F(PackOutTest, FileChangedWhileCopiedFailsAndLeavesTheTargetWhole) {
  const CopyCase cases[] = {
      {"small, unchanged", 1000, Change::kNone},    {"small, shorter", 1000, Change::kShrink},
      {"small, emptied", 1000, Change::kEmpty},     {"small, longer", 1000, Change::kGrow},
      {"large, unchanged", 3 << 20, Change::kNone}, {"large, shorter", 3 << 20, Change::kShrink},
      {"large, emptied", 3 << 20, Change::kEmpty},  {"large, longer", 3 << 20, Change::kGrow},
  };
  for (const CopyCase& c : cases) {
    const PackOut::Copied copied = pack_changing(c);
    const bool whole = c.change == Change::kNone;
    EXPECT_EQ(copied, whole ? PackOut::Copied::kOk : PackOut::Copied::kChanged) << c.what;
    const std::map<std::string, std::string> found = files();
    // Nothing else: no temporary file left.
    EXPECT_EQ(found.size(), 2u) << c.what;
    ASSERT_EQ(found.count("out.pack"), 1u) << c.what;
    const std::string& out = found.at("out.pack");
    EXPECT_TRUE(out == (whole ? "head" + data_of(c.size) : "old pack"))
        << c.what << ": out.pack of " << out.size() << " bytes";
    clear();
  }
}

// The folder "in" walked as the packer walks it: its one item, with the
// identity the walk saw.
PlannedItem walked(PackSource& source, bool follow_links = false) {
  Gathered gathered;
  Problem problem;
  Walk walk;
  walk.follow_links = follow_links;
  EXPECT_TRUE(gather(source, {""}, &gathered, &problem, walk)) << problem.reason;
  EXPECT_EQ(gathered.items.size(), 1u);
  return gathered.items.empty() ? PlannedItem{} : gathered.items.front();
}

// What stands at a walked file's name when it is copied is never followed or
// waited on, and must be the file walked: a link, a FIFO or another file of
// the same size swapped in since fails the pack, and the target keeps what it
// held. With -L a link walked is followed when it is opened, and what it
// leads to then must be the file walked. Each copy runs under an alarm, so
// that a wait on a FIFO fails the test instead of hanging it.
TEST_F(PackOutTest, FileSwappedSinceTheWalkIsRefused) {
  struct Case {
    const char* what;
    std::size_t size;
    // Makes the swap in "in"; false where this system cannot, with why.
    bool (*swap)(std::string* why);
    std::string reason;
    // Walked with -L, "in/f" a link to "walked", which holds the file.
    bool through_link = false;
  };
  static const std::string kSecret = "SECRET!";
  const Case cases[] = {
      {"another file renamed over it", 7,
       [](std::string*) {
         write("in/g", kSecret);
         fs::rename("in/g", "in/f");
         return true;
       },
       "replaced by another file since it was walked"},
      {"a large one renamed over it", 3 << 20,
       [](std::string*) {
         write("in/g", std::string(3 << 20, 'S'));
         fs::rename("in/g", "in/f");
         return true;
       },
       "replaced by another file since it was walked"},
      {"a link to a file outside", 7,
       [](std::string* why) {
         write("secret", kSecret);
         fs::remove("in/f");
         std::error_code e;
         fs::create_symlink("../secret", "in/f", e);
         *why = e.message();
         return !e;
       },
       "replaced by a link since it was walked"},
      // The identity is the walk's: only not following the link refuses it.
      {"a link to the file walked, moved aside", 7,
       [](std::string* why) {
         fs::rename("in/f", "in/g");
         std::error_code e;
         fs::create_symlink("g", "in/f", e);
         *why = e.message();
         return !e;
       },
       "replaced by a link since it was walked"},
#ifndef _WIN32
      {"a FIFO", 7,
       [](std::string* why) {
         fs::remove("in/f");
         *why = std::strerror(errno);
         return mkfifo("in/f", 0600) == 0;
       },
       "replaced by what is no regular file since it was walked"},
      {"a link to a FIFO", 7,
       [](std::string* why) {
         fs::remove("in/f");
         *why = std::strerror(errno);
         return mkfifo("fifo", 0600) == 0 && symlink("../fifo", "in/f") == 0;
       },
       "replaced by a link since it was walked"},
#endif
      {"with -L, the link made to lead to another file", 7,
       [](std::string* why) {
         write("secret", kSecret);
         fs::remove("in/f");
         std::error_code e;
         fs::create_symlink("../secret", "in/f", e);
         *why = e.message();
         return !e;
       },
       "replaced by another file since it was walked", true},
      {"with -L, another file renamed over the one it leads to", 7,
       [](std::string*) {
         write("other", kSecret);
         fs::rename("other", "walked");
         return true;
       },
       "replaced by another file since it was walked", true},
#ifndef _WIN32
      {"with -L, the link made to lead to a FIFO", 7,
       [](std::string* why) {
         fs::remove("in/f");
         *why = std::strerror(errno);
         return mkfifo("fifo", 0600) == 0 && symlink("../fifo", "in/f") == 0;
       },
       "replaced by what is no regular file since it was walked", true},
#endif
  };
  for (const Case& c : cases) {
    fs::create_directory("in");
    write("out.pack", "old pack");
    std::string why;
    if (c.through_link) {
      write("walked", std::string(c.size, 'p'));
      std::error_code e;
      fs::create_symlink("../walked", "in/f", e);
      if (e) {
        // Wine makes no symbolic links: CreateSymbolicLinkW is not implemented.
        std::cout << c.what << ": skipped, no link can be made here: " << e.message() << "\n";
        clear();
        continue;
      }
    } else {
      write("in/f", std::string(c.size, 'p'));
    }
    std::string error;
    const auto source = open_source(fs::path("in").c_str(), fs::path("out.pack").c_str(), &error);
    ASSERT_TRUE(source) << error;
    const PlannedItem item = walked(*source, c.through_link);
    if (!c.swap(&why)) {
      // Wine makes no symbolic links: CreateSymbolicLinkW is not implemented.
      std::cout << c.what << ": skipped, cannot be made here: " << why << "\n";
      clear();
      continue;
    }
    {
      auto out = create_pack_out(fs::path("out.pack").c_str(), &error);
      ASSERT_TRUE(out) << c.what << ": " << error;
      ASSERT_TRUE(out->write("head", &error)) << c.what << ": " << error;
#ifndef _WIN32
      // A copy that waits on a FIFO ends the test by the alarm, as failed.
      alarm(20);
#endif
      EXPECT_EQ(out->copy(*source, item, &error), PackOut::Copied::kReplaced) << c.what;
#ifndef _WIN32
      alarm(0);
#endif
      EXPECT_EQ(error, c.reason) << c.what;
    }
    const std::map<std::string, std::string> found = files();
    EXPECT_TRUE(found.count("out.pack") && found.at("out.pack") == "old pack") << c.what;
    for (const auto& e : fs::directory_iterator(".")) {
      EXPECT_NE(e.path().filename().string().rfind(".zedarorav-", 0), 0u) << c.what;
    }
    clear();
  }
}

// The real walk with a hook before each folder is listed, where a test
// changes the tree as another program may.
class HookedTree : public Tree {
 public:
  HookedTree(Tree& tree, std::function<void(const std::string&)> before)
      : tree_(tree), before_(std::move(before)) {}
  bool look(const std::string& path, Entry* entry, std::string* error) override {
    return tree_.look(path, entry, error);
  }
  bool list(const std::string& path, std::vector<Entry>* entries, FileId* folder,
            std::string* error) override {
    before_(path);
    return tree_.list(path, entries, folder, error);
  }

 private:
  Tree& tree_;
  std::function<void(const std::string&)> before_;
};

// A folder walked is opened by its name, through a link where -L follows
// one, and must be the folder looked at: another renamed over it, or a link
// made to lead elsewhere, since its folder was listed is refused, and
// nothing in it is taken.
TEST_F(PackOutTest, FolderSwappedSinceTheWalkIsRefused) {
  struct Case {
    const char* what;
    bool through_link;  // "in/d" a link to "a", walked with -L
    // Makes the swap; false where this system cannot, with why.
    bool (*swap)(std::string* why);
  };
  const Case cases[] = {
      {"another folder renamed over it", false,
       [](std::string*) {
         fs::rename("in/d", "aside");
         fs::create_directory("in/d");
         write("in/d/secret", "secret");
         return true;
       }},
      {"with -L, the link made to lead to another folder", true,
       [](std::string* why) {
         fs::create_directory("b");
         write("b/secret", "secret");
         fs::remove("in/d");
         std::error_code e;
         fs::create_directory_symlink("../b", "in/d", e);
         *why = e.message();
         return !e;
       }},
  };
  for (const Case& c : cases) {
    fs::create_directory("in");
    if (c.through_link) {
      fs::create_directory("a");
      write("a/x", "x");
      std::error_code e;
      fs::create_directory_symlink("../a", "in/d", e);
      if (e) {
        std::cout << c.what << ": skipped, no link can be made here: " << e.message() << "\n";
        clear();
        continue;
      }
    } else {
      fs::create_directory("in/d");
      write("in/d/x", "x");
    }
    std::string error;
    const auto source = open_source(fs::path("in").c_str(), fs::path("out.pack").c_str(), &error);
    ASSERT_TRUE(source) << error;
    bool swapped = false;
    std::string why;
    HookedTree hooked(*source, [&](const std::string& path) {
      if (path == "d" && !swapped) swapped = c.swap(&why);
    });
    Walk walk;
    walk.follow_links = c.through_link;
    Gathered gathered;
    Problem problem;
    const bool ok = gather(hooked, {""}, &gathered, &problem, walk);
    if (!swapped) {
      std::cout << c.what << ": skipped, cannot be made here: " << why << "\n";
      clear();
      continue;
    }
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(problem.name, "d") << c.what;
    EXPECT_EQ(problem.reason, "replaced by another folder since it was walked") << c.what;
    clear();
  }
}

// A file written over in place at its own size while it is copied fails the
// pack, whose target keeps what it held: its size and times after the copy
// are those before it, or it changed. A file left alone is packed.
TEST_F(PackOutTest, FileWrittenOverAtItsSizeWhileCopiedFails) {
  struct Case {
    const char* what;
    std::size_t size;  // small ones go through the buffer, large ones by the kernel
    bool written_over;
  };
  const Case cases[] = {
      {"small, left alone", 1000, false},
      {"small, written over", 1000, true},
      {"large, left alone", 3 << 20, false},
      {"large, written over", 3 << 20, true},
  };
  for (const Case& c : cases) {
    fs::create_directory("in");
    write("in/f", std::string(c.size, 'A'));
    write("out.pack", "old pack");
    std::string error;
    const auto source = open_source(fs::path("in").c_str(), fs::path("out.pack").c_str(), &error);
    ASSERT_TRUE(source) << error;
    const PlannedItem item = walked(*source);
    // Once the file is open and looked at, before its data is read: the
    // writer's new bytes, and its time set forward, as a clock that moved on
    // would have it, so that the change shows on file systems of coarse times.
    const BeforeData before = [&](const std::string&) {
      if (!c.written_over) return;
      const auto then = fs::last_write_time("in/f");
      {
        std::fstream f("in/f", std::ios::binary | std::ios::in | std::ios::out);
        f << std::string(c.size, 'B');
      }
      fs::last_write_time("in/f", then + std::chrono::hours(1));
    };
    {
      auto out = create_pack_out(fs::path("out.pack").c_str(), &error, before);
      ASSERT_TRUE(out) << c.what << ": " << error;
      ASSERT_TRUE(out->write("head", &error)) << c.what << ": " << error;
      const PackOut::Copied copied = out->copy(*source, item, &error);
      if (c.written_over) {
        EXPECT_EQ(copied, PackOut::Copied::kChanged) << c.what;
        EXPECT_EQ(error, "changed while it was packed") << c.what;
      } else {
        EXPECT_EQ(copied, PackOut::Copied::kOk) << c.what << ": " << error;
        EXPECT_TRUE(out->commit(&error)) << c.what << ": " << error;
      }
    }
    const std::map<std::string, std::string> found = files();
    EXPECT_EQ(found.size(), 2u) << c.what;
    const std::string expected = c.written_over ? "old pack" : "head" + std::string(c.size, 'A');
    EXPECT_TRUE(found.count("out.pack") && found.at("out.pack") == expected)
        << c.what << ": out.pack of " << (found.count("out.pack") ? found.at("out.pack").size() : 0)
        << " bytes";
    clear();
  }
}

// Each way of copying appends the files after what the pack holds, onto a
// page of it and off one, each call moving at most a piece; a way refused at
// a later call of an item hands the rest to the next way, which goes on from
// there. The kernel's copy_file_range goes only onto a page of the pack.
TEST_F(PackOutTest, EachWayAppendsTheFilesExactly) {
  struct Case {
    const char* what;
    std::map<Step, int> refuse;
    Step way;      // the way that writes the files off a page
    int from = 1;  // the call of each refused step from which it fails
  };
#ifdef _WIN32
  const Case cases[] = {
      {"from views", {}, Step::kMapping},
      {"no mapping: read", {{Step::kMapping, ERROR_NOT_ENOUGH_MEMORY}}, Step::kRead},
      {"no view after the second: read on",
       {{Step::kView, ERROR_NOT_ENOUGH_MEMORY}},
       Step::kRead,
       3},
  };
  const bool namings[] = {true};
#else
  const Case cases[] = {
      {"the kernel's copy", {}, Step::kSpliceIn},
      {"copy_file_range refused at its third call: spliced on",
       {{Step::kCopyRange, EXDEV}},
       Step::kSpliceIn,
       3},
      {"no kernel copy: mapped",
       {{Step::kCopyRange, ENOSYS}, {Step::kSpliceIn, ENOSYS}},
       Step::kView},
      {"copy_file_range and splice each refused at its third call: mapped on",
       {{Step::kCopyRange, ENOSYS}, {Step::kSpliceIn, EINVAL}},
       Step::kView,
       3},
      {"no kernel copy, no mapping: read",
       {{Step::kCopyRange, ENOSYS}, {Step::kSpliceIn, ENOSYS}, {Step::kView, ENODEV}},
       Step::kRead},
  };
  const bool namings[] = {false, true};
#endif
  // Sizes no multiple of a page or of a piece; "on" lands on a page.
  constexpr std::size_t kPiece = 100003;
  const std::vector<std::pair<std::string, std::size_t> > inputs = {
      {"on", (std::size_t{1} << 20) + 4096}, {"off", 3 * kPiece + 77}, {"small", 1000}};
  for (const bool named : namings) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (named ? ", named" : "");
      fs::create_directory("in");
      write("out.pack", "old pack");
      std::string error;
      const auto source = open_source(fs::path("in").c_str(), fs::path("out.pack").c_str(), &error);
      ASSERT_TRUE(source) << error;
      std::map<Step, int> calls;
      const FaultHook fault = [&](Step step) {
        ++calls[step];
#ifndef _WIN32
        if (named && step == Step::kOpenUnnamed) return EOPNOTSUPP;
#endif
        const auto it = c.refuse.find(step);
        return it != c.refuse.end() && calls[step] >= c.from ? it->second : 0;
      };
      auto out = create_pack_out(fs::path("out.pack").c_str(), &error, {}, fault, kPiece);
      ASSERT_TRUE(out) << what << ": " << error;
      // A head that has "on" start on a page after its own; "off" then does not.
      std::string whole(4096 - 7, 'h');
      ASSERT_TRUE(out->write(whole, &error)) << what << ": " << error;
      for (const auto& [name, size] : inputs) {
        const std::string head = "head:" + name;
        // Each file's bytes its own, so that one copied from another shows.
        const std::string data = data_of(size + name.size()).substr(name.size());
        write("in/" + name, data);
        ASSERT_TRUE(out->write(head, &error)) << what << ": " << error;
        whole += head;
#ifndef _WIN32
        const int copies = calls[Step::kCopyRange];
#endif
        EXPECT_EQ(out->copy(*source, PlannedItem{name, size}, &error), PackOut::Copied::kOk)
            << what << ", " << name << ": " << error;
        whole += data;
#ifndef _WIN32
        if (name != "on") {
          EXPECT_EQ(calls[Step::kCopyRange], copies) << what << ", " << name << ": off a page";
        } else if (c.refuse.empty()) {
          EXPECT_GT(calls[Step::kCopyRange], copies) << what << ", " << name << ": on a page";
        }
#endif
      }
      ASSERT_TRUE(out->write("tail", &error)) << what << ": " << error;
      whole += "tail";
      EXPECT_GT(calls[c.way], 0) << what;
      EXPECT_TRUE(out->commit(&error)) << what << ": " << error;
      out.reset();
      const std::map<std::string, std::string> found = files();
      EXPECT_EQ(found.size(), 4u) << what;  // the inputs and the pack, nothing else
      // Compared whole, never printed: a diff of megabytes helps no one.
      EXPECT_TRUE(found.count("out.pack") && found.at("out.pack") == whole)
          << what << ": out.pack of " << (found.count("out.pack") ? found.at("out.pack").size() : 0)
          << " bytes, " << whole.size() << " expected";
      clear();
    }
  }
}

// A call of the write path that fails fails the pack with its reason, and
// leaves the target as it was, with no temporary file.
TEST_F(PackOutTest, FailedStepFailsThePackWithItsReason) {
  struct Case {
    const char* what;
    Step step;
    int error;
    std::size_t size;  // of the one file packed
    PackOut::Copied copied;
    std::string reason;  // what the failing call reports
  };
#ifdef _WIN32
  const std::string no_space = "cannot write: " + windows::error_text(ERROR_DISK_FULL);
  const Case cases[] = {
      {"a write of a large file", Step::kWrite, ERROR_DISK_FULL, 3 << 20,
       PackOut::Copied::kCannotWrite, no_space},
      {"a read of a small file", Step::kRead, ERROR_READ_FAULT, 1000, PackOut::Copied::kCannotRead,
       windows::error_text(ERROR_READ_FAULT)},
  };
#else
  const std::string no_space = std::string("cannot write: ") + std::strerror(ENOSPC);
  const Case cases[] = {
      {"a copy of a large file", Step::kSpliceOut, ENOSPC, 3 << 20, PackOut::Copied::kCannotWrite,
       no_space},
      {"a read of a large file", Step::kSpliceIn, EIO, 3 << 20, PackOut::Copied::kCannotRead,
       std::strerror(EIO)},
      {"a read of a small file", Step::kRead, EIO, 1000, PackOut::Copied::kCannotRead,
       std::strerror(EIO)},
  };
#endif
  for (const Case& c : cases) {
    fs::create_directory("in");
    write("in/f", data_of(c.size));
    write("out.pack", "old pack");
    std::string error;
    const auto source = open_source(fs::path("in").c_str(), fs::path("out.pack").c_str(), &error);
    ASSERT_TRUE(source) << error;
    const FaultHook fault = [&](Step step) { return step == c.step ? c.error : 0; };
    {
      auto out = create_pack_out(fs::path("out.pack").c_str(), &error, {}, fault);
      ASSERT_TRUE(out) << c.what << ": " << error;
      ASSERT_TRUE(out->write("head", &error)) << c.what << ": " << error;
      EXPECT_EQ(out->copy(*source, PlannedItem{"f", c.size}, &error), c.copied) << c.what;
      EXPECT_EQ(error, c.reason) << c.what;
    }
    const std::map<std::string, std::string> found = files();
    EXPECT_EQ(found.size(), 2u) << c.what;
    EXPECT_TRUE(found.count("out.pack") && found.at("out.pack") == "old pack") << c.what;
    clear();
  }
}

// Given up before it is complete, the pack leaves the target as it was.
TEST_F(PackOutTest, UnfinishedPackLeavesNothing) {
  for (const bool existed : {false, true}) {
    if (existed) write("out.pack", "old pack");
    std::string error;
    {
      auto out = create_pack_out(fs::path("out.pack").c_str(), &error);
      ASSERT_TRUE(out) << error;
      ASSERT_TRUE(out->write(std::string(3 << 20, 'x'), &error)) << error;
    }
    std::map<std::string, std::string> expected;
    if (existed) expected["out.pack"] = "old pack";
    EXPECT_EQ(files(), expected) << existed;
    clear();
  }
}

// A folder cannot be replaced by the pack, and is not even begun on.
TEST_F(PackOutTest, FolderAsTargetRefused) {
  fs::create_directory("out.pack");
  std::string error;
  EXPECT_FALSE(create_pack_out(fs::path("out.pack").c_str(), &error));
  EXPECT_EQ(error, "a folder, which a pack cannot replace");
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace pack::platform
