// SPDX-License-Identifier: MIT
// The POSIX working folder: modes, links, and the folders that names lead
// into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary
using pack_writer::item;
using pack_writer::item_header;
using platform::Step;

class LinuxOutputFolderTest : public ScratchTest {};

struct Fault {
  Step step;
  int error;
  int times = 1;  // the first calls of the step that fail
};

// Has the working folder fail the steps named, and counts the calls of every
// step.
struct Faults {
  std::vector<Fault> fail;
  std::map<Step, int> calls;
  std::function<void(Step)> at;  // runs before each step
  std::unique_ptr<OutputFolder> folder() {
    return platform::working_folder([this](Step step) {
      ++calls[step];
      if (at) at(step);
      for (Fault& f : fail) {
        if (f.step == step && f.times > 0) {
          --f.times;
          return f.error;
        }
      }
      return 0;
    });
  }
};

// The temporary file in the working directory, if there is one with a name.
std::optional<fs::path> named_temporary() {
  for (const auto& e : fs::directory_iterator(".")) {
    if (e.path().filename().string().rfind(platform::kTempPrefix, 0) == 0) return e.path();
  }
  return std::nullopt;
}

mode_t mode_of(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Where the file system has no unnamed files, the named temporary file is
// never readable by more than its target: created for the owner alone, it
// has its final mode before the first byte of data.
TEST_F(LinuxOutputFolderTest, NamedTemporaryNeverMoreOpenThanItsTarget) {
  struct ModeCase {
    int before;  // the old file's mode; -1: no file
    mode_t umask_bits;
    mode_t after;
  };
  const ModeCase cases[] = {
      {0600, 022, 0600}, {0640, 0, 0640}, {-1, 077, 0600}, {-1, 022, 0644}, {04755, 022, 0755},
  };
  for (const ModeCase& c : cases) {
    clear();
    if (c.before >= 0) {
      write("x", "old");
      chmod("x", static_cast<mode_t>(c.before));
    }
    const mode_t old_umask = umask(c.umask_bits);
    std::vector<std::pair<Step, mode_t>> seen;
    Faults faults{{{Step::kOpenUnnamed, EOPNOTSUPP}}, {}, [&seen](Step step) {
                    if (const std::optional<fs::path> temp = named_temporary()) {
                      seen.emplace_back(step, mode_of(*temp));
                    }
                  }};
    const std::unique_ptr<OutputFolder> folder = faults.folder();
    MemoryStream in(item({"x", "new data"}));
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, *folder), Status::kOk) << c.before;
    umask(old_umask);
    EXPECT_EQ(files()["x"], "new data");
    EXPECT_EQ(mode_of("x"), c.after) << c.before;
    ASSERT_FALSE(seen.empty()) << c.before;
    bool data_seen = false;
    for (const auto& [step, mode] : seen) {
      EXPECT_EQ(mode & ~(0600 | c.after), 0u) << c.before;
      if (step == Step::kWrite) {
        EXPECT_EQ(mode, c.after) << c.before;
        data_seen = true;
      }
    }
    EXPECT_TRUE(data_seen) << c.before;
  }
}

// What an ending signal that arrives while a file replaces another finds at
// the name, read by its handler.
char g_seen_at_signal[16];
volatile std::sig_atomic_t g_signalled = 0;

extern "C" void read_the_name(int) {
  const int fd = open("x", O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? read(fd, g_seen_at_signal, sizeof g_seen_at_signal - 1) : -1;
  g_seen_at_signal[n > 0 ? n : 0] = '\0';
  if (fd >= 0) close(fd);
  g_signalled = 1;
}

// An ending signal raised as a file is linked in under its temporary name,
// to be renamed over the old one, or just before that rename, waits until
// the rename is done: its handler (here, one that reads the name) finds the
// new file in place, and nothing is left beside it. Only SIGKILL or a power
// cut can come between the two.
TEST_F(LinuxOutputFolderTest, EndingSignalHeldFromTheLinkToTheRename) {
  for (const Step raised_at : {Step::kLinkTemporary, Step::kRename}) {
    const bool at_link = raised_at == Step::kLinkTemporary;
    clear();
    write("x", "old");
    struct sigaction action {};
    action.sa_handler = read_the_name;
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGTERM, &action, &before), 0);
    g_signalled = 0;
    g_seen_at_signal[0] = '\0';
    bool pending_at_rename = false;
    Faults faults{{}, {}, [&](Step step) {
                    if (step == raised_at) raise(SIGTERM);
                    if (step == Step::kRename) {
                      sigset_t pending;
                      sigpending(&pending);
                      pending_at_rename = sigismember(&pending, SIGTERM) == 1;
                    }
                  }};
    const std::unique_ptr<OutputFolder> folder = faults.folder();
    MemoryStream in(item({"x", "new data"}));
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, *folder), Status::kOk) << at_link;
    sigaction(SIGTERM, &before, nullptr);
    EXPECT_EQ(faults.calls[Step::kLinkTemporary], 1) << at_link;
    EXPECT_EQ(faults.calls[Step::kRename], 1) << at_link;
    EXPECT_TRUE(pending_at_rename) << at_link;
    EXPECT_TRUE(g_signalled) << at_link;
    EXPECT_STREQ(g_seen_at_signal, "new data") << at_link;
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"x", "new data"}})) << at_link;
  }
}

// Whether this system links a descriptor in by a name is found out once, on
// the first unnamed file and not on an item's name; where it cannot, every
// item goes the named way at once, and each item's data is written once.
TEST_F(LinuxOutputFolderTest, LinkWayDecidedOnce) {
  for (const int probes_failing : {0, 1, 2}) {
    clear();
    Faults faults{{{Step::kProbeLink, ENOENT, probes_failing}}, {}, {}};
    const std::unique_ptr<OutputFolder> folder = faults.folder();
    // An empty name, which once turned a way off, and three files.
    MemoryStream empty(item_header(2, 1) + std::string("\0z", 2) + "1");
    MemoryStream in(item({"a", "1"}) + item({"b", "2"}) + item({"c", "3"}));
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(empty, 1, report, buffer, *folder), Status::kFailed);
    for (std::uint32_t k = 2; k <= 4; ++k) {
      EXPECT_EQ(extract_item(in, k, report, buffer, *folder), Status::kOk) << probes_failing;
    }
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    const bool linkable = probes_failing < 2;
    EXPECT_EQ(faults.calls[Step::kProbeLink], std::min(probes_failing + 1, 2)) << probes_failing;
    EXPECT_EQ(faults.calls[Step::kOpenUnnamed], linkable ? 3 : 1) << probes_failing;
    EXPECT_EQ(faults.calls[Step::kOpenNamed], linkable ? 0 : 3) << probes_failing;
    EXPECT_EQ(faults.calls[Step::kWrite], 3) << probes_failing;
  }
}

// The folders this process holds open, by where each leads.
std::vector<std::string> open_folders() {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    struct stat st;
    std::error_code error;
    const fs::path target = fs::read_symlink(e.path(), error);
    if (error || target.string().rfind("/proc", 0) == 0) continue;
    if (stat(e.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) found.push_back(target);
  }
  return found;
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// Each item goes where its name leads at the moment it is judged, whatever
// folder the item before went to, and whatever has changed on the way since:
// an item, or someone else, may have replaced a symlink on the way, renamed
// a folder or made another at its name, or the process may have moved to
// another working folder. One folder object serves the whole sequence, as it
// serves a run.
TEST_F(LinuxOutputFolderTest, EachItemWhereItsNameLeadsNow) {
  struct Item {
    std::string name;  // its data is its name
    bool made = true;
    std::function<void()> before = {};  // done just before the item
  };
  struct Scenario {
    const char* what;
    std::vector<std::string> folders;                           // made first
    std::vector<std::pair<std::string, std::string>> symlinks;  // {name, target}
    std::vector<Item> items;
    std::map<std::string, std::string> after;  // every file, where it landed
  };
  const auto relink = [](const char* name, const char* target) {
    return [name, target] {
      fs::remove(name);
      fs::create_directory_symlink(target, name);
    };
  };
  const auto renamed_away = [] { fs::rename("d", "e"); };
  const auto replaced = [] {
    fs::rename("d", "e");
    fs::create_directory("d");
  };
  const auto into = [](const char* folder) { return [folder] { fs::current_path(folder); }; };
  const Scenario scenarios[] = {
      {"alternating folders",
       {"a", "b"},
       {},
       {{"a/1"}, {"2"}, {"a/3"}, {"b/4"}, {"a/5"}, {"6"}, {"b/7"}, {"b/8"}},
       {{"a/1", "a/1"},
        {"2", "2"},
        {"a/3", "a/3"},
        {"b/4", "b/4"},
        {"a/5", "a/5"},
        {"6", "6"},
        {"b/7", "b/7"},
        {"b/8", "b/8"}}},
      {"a symlink to the kept folder replaced by an item",
       {"real"},
       {{"link", "real"}},
       {{"link/x"}, {"link"}, {"link/y", false}},
       {{"real/x", "link/x"}, {"link", "link"}}},
      {"a symlink on the kept folder's way replaced by an item",
       {"real", "real/sub"},
       {{"link", "real"}},
       {{"link/sub/x"}, {"link"}, {"link/sub/y", false}},
       {{"real/sub/x", "link/sub/x"}, {"link", "link"}}},
      {"a symlink to the kept folder led elsewhere by someone else",
       {"r1", "r2"},
       {{"link", "r1"}},
       {{"link/x"}, {"link/y", true, relink("link", "r2")}, {"link/z"}},
       {{"r1/x", "link/x"}, {"r2/y", "link/y"}, {"r2/z", "link/z"}}},
      {"the kept folder renamed, and another made at its name",
       {"d"},
       {},
       {{"d/x"}, {"d/y", true, replaced}, {"d/z"}},
       {{"e/x", "d/x"}, {"d/y", "d/y"}, {"d/z", "d/z"}}},
      {"the kept folder renamed away",
       {"d"},
       {},
       {{"d/x"}, {"d/y", false, renamed_away}},
       {{"e/x", "d/x"}}},
      {"the working folder changed",
       {"s", "w", "w/s"},
       {},
       {{"s/1"}, {"s/2", true, into("w")}, {"3"}, {"s/4", true, into("..")}, {"5"}},
       {{"s/1", "s/1"}, {"w/s/2", "s/2"}, {"w/3", "3"}, {"s/4", "s/4"}, {"5", "5"}}},
  };
  for (const Scenario& s : scenarios) {
    clear();
    for (const std::string& f : s.folders) fs::create_directory(f);
    for (const auto& [name, target] : s.symlinks) fs::create_directory_symlink(target, name);
    const std::unique_ptr<OutputFolder> folder = platform::working_folder();
    for (const Item& i : s.items) {
      if (i.before) i.before();
      MemoryStream in(item({i.name, i.name}));
      CapturingReporter report;
      ItemBuffer buffer;
      EXPECT_EQ(extract_item(in, 1, report, buffer, *folder),
                i.made ? Status::kOk : Status::kFailed)
          << s.what << ": " << i.name;
      EXPECT_EQ(report.err_text, i.made ? "" : "Unable to extract and create " + i.name + ".\n")
          << s.what;
    }
    fs::current_path(dir_);
    EXPECT_EQ(files(), s.after) << s.what;
  }
}

// A run holds at most one folder open besides the item's own file, however
// many folders its items go to: the last one an item went to, which items in
// the working folder between leave open for the next item that goes back.
TEST_F(LinuxOutputFolderTest, OneFolderKeptAtMost) {
  for (int f = 0; f < 8; ++f) fs::create_directory("f" + std::to_string(f));
  const std::size_t before = open_descriptors();
  std::size_t most = 0;
  Faults faults;
  faults.at = [&](Step) { most = std::max(most, open_descriptors()); };
  {
    const std::unique_ptr<OutputFolder> folder = faults.folder();
    for (int k = 0; k < 48; ++k) {
      // Two items in each folder, one in the working folder between them.
      const std::string in_folder = "f" + std::to_string(k / 6 % 8) + "/" + std::to_string(k);
      const std::string name = k % 3 == 1 ? std::to_string(k) : in_folder;
      MemoryStream in(item({name, "data"}));
      CapturingReporter report;
      ItemBuffer buffer;
      ASSERT_EQ(extract_item(in, 1, report, buffer, *folder), Status::kOk) << name;
      EXPECT_LE(open_descriptors(), before + 1) << name;
      if (k % 3 == 1) {
        const std::vector<std::string> kept = open_folders();
        const fs::path last = fs::canonical("f" + std::to_string(k / 6 % 8));
        EXPECT_NE(std::find(kept.begin(), kept.end(), last.string()), kept.end())
            << "the folder of the item before is not kept across " << name;
      }
    }
    EXPECT_EQ(files().size(), 48u);
    // The kept folder and the item's file.
    EXPECT_LE(most, before + 2);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// A name is looked at when it is judged: a file that stood there is
// replaced as that look found it, though its mode may change between. A file
// that appears at a name found free is found by the link, which never
// replaces, and looked at then: the item is renamed over it and keeps its
// mode, as it would have had it stood there first.
TEST_F(LinuxOutputFolderTest, MadeAsTheLookFoundIt) {
  for (const bool existing : {true, false}) {
    clear();
    if (existing) {
      write("x", "old");
      chmod("x", 0604);
    }
    const mode_t old_umask = umask(022);
    const std::unique_ptr<OutputFolder> folder = platform::working_folder();
    const std::unique_ptr<Target> target = folder->accept("x", kNoFile);
    ASSERT_NE(target, nullptr);
    if (existing) chmod("x", 0640);
    if (!existing) {
      write("x", "appeared");
      chmod("x", 0600);
    }
    const std::string data = "new data";
    ItemData bytes;
    bytes.size = data.size();
    bytes.bytes = data.data();
    EXPECT_EQ(folder->create(*target, bytes), Written::kOk) << existing;
    umask(old_umask);
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"x", data}})) << existing;
    EXPECT_EQ(mode_of("x"), existing ? 0604u : 0600u) << existing;
  }
}

}  // namespace
}  // namespace pack
