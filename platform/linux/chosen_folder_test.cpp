// SPDX-License-Identifier: MIT
// The Linux chosen folder through its seams: a link swapped in between two
// parts of a way, each folder step failed, and a name taken between the
// judging and the commit under --keep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/extract_run.h"
#include "platform/platform.h"
#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary
using platform::Step;

class LinuxChosenFolderTest : public ScratchTest {};

struct Ran {
  int status;
  std::string out;
  std::string err;
};

// zedarorav-extract over in.pack, with these seams.
Ran extract(std::vector<const char*> args, platform::ChosenFolderSeams seams) {
  CapturingReporter report;
  cli::ExtractStreams streams{report};
  streams.seams = std::move(seams);
  args.insert(args.begin(), "zedarorav-extract");
  args.push_back(nullptr);
  const int status = cli::extract_run(static_cast<int>(args.size() - 1), args.data(), streams);
  return {status, report.out_text, report.err_text};
}

// Another program swaps a link in just before a folder on the way is
// opened: the link is refused, and nothing is written through it.
TEST_F(LinuxChosenFolderTest, LinkSwappedInBetweenTwoParts) {
  const struct {
    const char* name;
    std::string parent;  // where the swap comes, as the seam names it
    std::string part;
    bool folder_there;  // the folder stands before the swap, and is moved away
  } cases[] = {
      {"the first part, standing", "", "a", true},
      {"the first part, to be made", "", "a", false},
      {"a later part, standing", "a", "b", true},
      {"a later part, to be made", "a", "b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("out");
    fs::remove_all("outside");
    fs::create_directories("outside");
    if (c.folder_there) fs::create_directories("out/a/b");
    write("in.pack", pack_writer::pack({{"a/b/x", "data"}}));
    bool swapped = false;
    platform::ChosenFolderSeams seams;
    seams.opening = [&](const std::string& parent, const std::string& part) {
      if (parent != c.parent || part != c.part || swapped) return;
      swapped = true;
      const std::string at = "out/" + (parent.empty() ? "" : parent + "/") + part;
      if (c.folder_there) fs::rename(at, "moved");
      const std::string outside = fs::absolute("outside").string();
      ASSERT_EQ(symlink(outside.c_str(), at.c_str()), 0) << at;
    };
    const Ran r = extract({"-C", "out", "in.pack"}, seams);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "in.pack contains 1 files.\nExtracting a/b/x (4 bytes)\n");
    EXPECT_EQ(r.err, "Unable to extract and create a/b/x.\n");
    EXPECT_TRUE(fs::is_empty("outside"));
    fs::remove_all("moved");
  }
}

// Each folder step failed, or met by another program at the last moment:
// a folder refused is said in the unpacker's words and ends the run;
// folders made before stay.
TEST_F(LinuxChosenFolderTest, FolderStepsFailed) {
  const struct {
    const char* name;
    Step step;
    int call;               // the step's call that fails or meets another program: 1, 2...
    int error;              // 0: the call goes ahead, after `meanwhile`
    const char* meanwhile;  // made at the name just before the call: "dir", "link", ""
    bool written;
    std::vector<std::string> folders;  // what stands in out/ then
  } cases[] = {
      {"a folder not made", Step::kMakeFolder, 2, EACCES, "", false, {}},
      {"a deeper folder not made", Step::kMakeFolder, 3, ENOSPC, "", false, {"d"}},
      {"a folder made, not opened", Step::kOpenFolder, 3, EMFILE, "", false, {"d"}},
      {"a folder not opened", Step::kOpenFolder, 2, EACCES, "", false, {}},
      {"a folder made meanwhile is entered", Step::kMakeFolder, 2, 0, "dir", true, {"d", "d/e"}},
      {"a link made meanwhile is refused", Step::kMakeFolder, 2, 0, "link", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("out");
    fs::remove_all("outside");
    fs::create_directories("outside");
    write("in.pack", pack_writer::pack({{"d/e/x", "data"}}));
    std::map<Step, int> calls;
    platform::ChosenFolderSeams seams;
    // The first call of each folder step is the chosen folder's own.
    seams.fault = [&](Step step) {
      if (step != c.step || ++calls[step] != c.call) return 0;
      if (std::strcmp(c.meanwhile, "dir") == 0) fs::create_directories("out/d");
      if (std::strcmp(c.meanwhile, "link") == 0) {
        const std::string outside = fs::absolute("outside").string();
        EXPECT_EQ(symlink(outside.c_str(), "out/d"), 0);
      }
      return c.error;
    };
    const Ran r = extract({"-C", "out", "in.pack"}, seams);
    EXPECT_EQ(r.status, c.written ? 0 : 1);
    EXPECT_EQ(r.err, c.written ? "" : "Unable to extract and create d/e/x.\n");
    std::vector<std::string> folders;
    for (const auto& e : fs::recursive_directory_iterator("out")) {
      if (e.is_directory() && !e.is_symlink()) {
        folders.push_back(e.path().lexically_relative("out").generic_string());
      }
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, c.folders);
    EXPECT_EQ(fs::exists("out/d/e/x"), c.written);
    EXPECT_TRUE(fs::is_empty("outside"));
  }
}

// The chosen folder itself: made, not its parents; what cannot be made or
// entered is said with the system's words before anything is read.
TEST_F(LinuxChosenFolderTest, ChosenFolderNotHad) {
  const struct {
    const char* name;
    const char* dir;
    Step step;  // failed at its first call, with EACCES
    platform::FolderTrouble trouble;
  } cases[] = {
      {"not made", "out", Step::kMakeFolder, platform::FolderTrouble::kCannotMake},
      {"not entered", "out", Step::kOpenFolder, platform::FolderTrouble::kCannotEnter},
      // No step failed (chosen_folder() looks up no item's name): the
      // system's own refusal.
      {"parent missing", "no/out", Step::kLookUp, platform::FolderTrouble::kCannotMake},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("out");
    platform::ChosenFolderSeams seams;
    seams.fault = [&](Step step) { return step == c.step ? EACCES : 0; };
    platform::FolderTrouble trouble = platform::FolderTrouble::kNone;
    std::string reason;
    EXPECT_FALSE(
        platform::chosen_folder(c.dir, platform::Existing::kReplace, &trouble, &reason, seams));
    EXPECT_EQ(trouble, c.trouble);
    EXPECT_EQ(reason, std::strerror(c.step == Step::kLookUp ? ENOENT : EACCES));
  }
  write("in.pack", pack_writer::pack({{"x", "data"}}));
  platform::ChosenFolderSeams seams;
  seams.fault = [](Step step) { return step == Step::kOpenFolder ? EACCES : 0; };
  const Ran r = extract({"-C", "out", "in.pack"}, seams);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("cannot enter the folder out: ") + std::strerror(EACCES) + "\n");
}

// --keep: a name taken between the judging and the commit is never
// replaced: the item says so after its "Extracting" line, and nothing of
// the attempt is left.
TEST_F(LinuxChosenFolderTest, KeptNameTakenMeanwhile) {
  const struct {
    const char* name;
    bool named;  // no unnamed files: a named temporary, renamed
    Step taken_at;
    int error;  // the commit's own failure, 0 for none
  } cases[] = {
      {"unnamed, linked", false, Step::kLink, 0},
      {"named, renamed", true, Step::kRename, 0},
      // A file system without a rename that never replaces: refused, not
      // replaced.
      {"named, no such rename", true, Step::kRename, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("out");
    write("in.pack", pack_writer::pack({{"x", "ours"}, {"y", "next"}}));
    platform::ChosenFolderSeams seams;
    seams.fault = [&](Step step) {
      if (c.named && step == Step::kOpenUnnamed) return EOPNOTSUPP;
      if (step == c.taken_at && !fs::exists("out/x")) write("out/x", "theirs");
      return step == c.taken_at ? c.error : 0;
    };
    const Ran r = extract({"--keep", "-C", "out", "in.pack"}, seams);
    const bool kept = c.error == 0;
    EXPECT_EQ(r.status, kept ? 0 : 1);
    EXPECT_EQ(r.out, "in.pack contains 2 files.\nExtracting x (4 bytes)\n" +
                         std::string(kept ? "Keeping x\nExtracting y (4 bytes)\n"
                                            "Successfully unpacked in.pack\n"
                                          : ""));
    EXPECT_EQ(r.err, kept ? "" : "Unable to extract and create x.\n");
    EXPECT_EQ(files()["out/x"], "theirs");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator("out")) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, kept ? std::vector<std::string>({"x", "y"}) : std::vector<std::string>({"x"}));
  }
}

}  // namespace
}  // namespace pack
