// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

#include "tests/ending_signals.h"
#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary
using pack_writer::item;
using pack_writer::item_header;
using pack_writer::pack_header;

// The write path: each test runs in a scratch folder of its own, through the
// seam that lets a test fail any step.
class OutputFolderTest : public ScratchTest {};

#ifndef _WIN32
using platform::Step;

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
#endif

// Each failure the write path can meet, injected at its step: the line it
// gives, the name left as it was (or holding the whole new file), nothing of
// ours left behind, and the data written once at most.
TEST_F(OutputFolderTest, WriteFailures) {
#ifdef _WIN32
  GTEST_SKIP() << "the injected failures are those of the POSIX write path";
#else
  const std::string created = "Unable to extract and create x.\n";
  const std::string read_error = "Unable to extract x: read error\n";
  const Fault no_unnamed = {Step::kOpenUnnamed, EOPNOTSUPP};
  enum Runs { kBoth, kReplacing, kNew };
  struct FaultCase {
    const char* what;
    std::vector<Fault> fail;
    std::string err;  // empty: the new file is in place
    Runs runs = kBoth;
    bool stays = false;  // the new file is in place all the same
  };
  const FaultCase cases[] = {
      {"as usual", {}, ""},
      {"no unnamed files", {no_unnamed}, ""},
      {"cannot link a descriptor in", {{Step::kProbeLink, ENOENT, 2}}, ""},
      {"no AT_EMPTY_PATH, /proc serves", {{Step::kProbeLink, ENOENT}}, ""},
      {"name taken at the last moment", {{Step::kLink, EEXIST}}, "", kNew},
      {"no temporary name free", {no_unnamed, {Step::kOpenNamed, EEXIST, 1000}}, created},
      {"temporary name taken", {no_unnamed, {Step::kOpenNamed, EEXIST}}, ""},
      {"temporary link name taken", {{Step::kLinkTemporary, EEXIST}}, "", kReplacing},
      {"no space", {{Step::kWrite, ENOSPC}}, created},
      {"no space, named", {no_unnamed, {Step::kWrite, ENOSPC}}, created},
      {"file too large", {{Step::kWrite, EFBIG}}, created},
      {"data unreadable", {{Step::kWrite, EFAULT}}, read_error},
      {"data unreadable, named", {no_unnamed, {Step::kWrite, EFAULT}}, read_error},
      {"link fails", {{Step::kLink, EMLINK}}, created, kNew},
      {"name too long at the link", {{Step::kLink, ENAMETOOLONG}}, created, kNew},
      {"temporary link fails", {{Step::kLinkTemporary, ENOSPC}}, created, kReplacing},
      {"named temporary refused", {no_unnamed, {Step::kOpenNamed, EACCES}}, created},
      {"mode refused", {no_unnamed, {Step::kMode, EPERM}}, created},
      {"close fails", {{Step::kClose, EIO}}, created, kReplacing},
      // The name may be another run's by then: it is not removed.
      {"close fails after the link", {{Step::kClose, EIO}}, created, kNew, true},
      {"close fails, named", {no_unnamed, {Step::kClose, EIO}}, created},
      {"rename fails", {{Step::kRename, EIO}}, created, kReplacing},
      {"rename fails, named", {no_unnamed, {Step::kRename, EBUSY}}, created},
  };
  const mode_t old_umask = umask(022);
  for (const FaultCase& c : cases) {
    for (const bool existing : {true, false}) {
      if ((existing && c.runs == kNew) || (!existing && c.runs == kReplacing)) continue;
      const std::string what = std::string(c.what) + (existing ? ", replacing" : ", new");
      clear();
      if (existing) {
        write("x", "old");
        chmod("x", 0604);
      }
      Faults faults{c.fail, {}, {}};
      const std::unique_ptr<OutputFolder> folder = faults.folder();
      MemoryStream in(item({"x", "new data"}));
      CapturingReporter report;
      ItemBuffer buffer;
      EXPECT_EQ(extract_item(in, 1, report, buffer, *folder),
                c.err.empty() ? Status::kOk : Status::kFailed)
          << what;
      EXPECT_EQ(report.err_text, c.err) << what;
      std::map<std::string, std::string> expected;
      if (c.err.empty() || c.stays) {
        expected["x"] = "new data";
        EXPECT_EQ(mode_of("x"), existing ? 0604u : 0644u) << what;
      } else if (existing) {
        expected["x"] = "old";
      }
      EXPECT_EQ(files(), expected) << what;
      EXPECT_LE(faults.calls[Step::kWrite], 1) << what;
    }
  }
  umask(old_umask);
#endif
}

// Where the file system has no unnamed files, the named temporary file is
// never readable by more than its target: created for the owner alone, it
// has its final mode before the first byte of data.
TEST_F(OutputFolderTest, NamedTemporaryNeverMoreOpenThanItsTarget) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes";
#else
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
    std::vector<std::pair<Step, mode_t> > seen;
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
#endif
}

// Whether this system links a descriptor in by a name is found out once, on
// the first unnamed file and not on an item's name; where it cannot, every
// item goes the named way at once, and each item's data is written once.
TEST_F(OutputFolderTest, LinkWayDecidedOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX links";
#else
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
#endif
}

#ifndef _WIN32
// An input whose item data is mapped from a file that is then cut short, as a
// pack truncated under a run: the pages behind the new end are gone.
class ShrunkMapping : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  ~ShrunkMapping() override {
    if (map_ != MAP_FAILED) munmap(map_, size_);
  }
  Fetch fetch(std::size_t n, ItemBuffer&, ItemData* data) override {
    const int fd = open("mapped", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(n)) != 0) return Fetch::kShort;
    map_ = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
    size_ = n;
#ifdef MADV_POPULATE_READ
    if (map_ != MAP_FAILED) madvise(map_, n, MADV_POPULATE_READ);
#endif
    const bool cut = ftruncate(fd, 0) == 0;
    close(fd);
    unlink("mapped");
    if (map_ == MAP_FAILED || !cut || !seek(position() + n)) return Fetch::kShort;
    *data = ItemData{};
    data->size = n;
    data->bytes = static_cast<const char*>(map_);
    return Fetch::kOk;
  }

 private:
  void* map_ = MAP_FAILED;
  std::size_t size_ = 0;
};
#endif

// Mapped data that can no longer be read when it is written is a read error,
// not the target's fault; the name keeps what it held.
TEST_F(OutputFolderTest, MappedDataGoneIsAReadError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows reads items into memory, it maps none";
#else
  const std::size_t size = std::size_t{2} << 20;
  for (const bool named : {false, true}) {
    for (const bool existing : {false, true}) {
      clear();
      if (existing) write("x", "old");
      Faults faults;
      if (named) faults.fail.push_back({Step::kOpenUnnamed, EOPNOTSUPP});
      const std::unique_ptr<OutputFolder> folder = faults.folder();
      ShrunkMapping in(item({"x", std::string(size, 'm')}));
      CapturingReporter report;
      ItemBuffer buffer;
      EXPECT_EQ(extract_item(in, 1, report, buffer, *folder), Status::kFailed);
      EXPECT_EQ(report.err_text, "Unable to extract x: read error\n") << named << existing;
      std::map<std::string, std::string> expected;
      if (existing) expected["x"] = "old";
      EXPECT_EQ(files(), expected) << named << existing;
    }
  }
#endif
}

#if !defined(_WIN32) && !defined(ZEDARORAV_EMULATOR)
// In a child process: the item "x" written with `sig` raised just before
// `step`, the named way if `named`, and the handlers of the program in place.
void interrupted_write(bool named, Step step, int sig, bool ignored = false) {
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (ignored) signal(sig, SIG_IGN);
  platform::remove_temporary_on_interrupt();
  Faults faults;
  if (named) faults.fail.push_back({Step::kOpenUnnamed, EOPNOTSUPP});
  faults.at = [step, sig](Step now) {
    if (now == step) raise(sig);
  };
  const std::unique_ptr<OutputFolder> folder = faults.folder();
  MemoryStream in(item({"x", "new data"}));
  CapturingReporter report;
  ItemBuffer buffer;
  if (extract_item(in, 1, report, buffer, *folder) != Status::kOk) std::_Exit(2);
}

using test_signals::ending_signals;
#endif

// A signal at any step of the write ends the run as that signal does, and
// leaves the name with its old file or the whole new one, and nothing of ours
// beside it: the handler removes a named temporary file, and is held off
// while a name is armed, renamed or disarmed.
TEST_F(OutputFolderTest, InterruptAtEachStep) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals";
#elif defined(ZEDARORAV_EMULATOR)
  GTEST_SKIP() << "a forked child of a program under qemu-user may hang; the end-to-end "
                  "signal cases run the program itself";
#else
  const auto expect_left = [](bool existing, bool new_allowed, const std::string& what) {
    const std::map<std::string, std::string> now = files();
    std::map<std::string, std::string> old;
    if (existing) old["x"] = "old";
    const std::map<std::string, std::string> whole = {{"x", "new data"}};
    EXPECT_TRUE(now == old || (new_allowed && now == whole)) << what;
  };
  for (const bool named : {false, true}) {
    for (const bool existing : {false, true}) {
      // The steps this way takes, from a run that fails nothing.
      clear();
      if (existing) write("x", "old");
      Faults dry;
      if (named) dry.fail.push_back({Step::kOpenUnnamed, EOPNOTSUPP});
      {
        const std::unique_ptr<OutputFolder> folder = dry.folder();
        MemoryStream in(item({"x", "new data"}));
        CapturingReporter report;
        ItemBuffer buffer;
        ASSERT_EQ(extract_item(in, 1, report, buffer, *folder), Status::kOk);
      }
      for (const auto& [step, count] : dry.calls) {
        clear();
        if (existing) write("x", "old");
        const std::string what = std::string(named ? "named" : "unnamed") +
                                 (existing ? ", replacing" : ", new") + ", step " +
                                 std::to_string(static_cast<int>(step));
        EXPECT_EXIT(interrupted_write(named, step, SIGTERM), ::testing::KilledBySignal(SIGTERM), "")
            << what;
        // Before the link, the name cannot hold the new file yet.
        expect_left(existing, step >= Step::kLink, what);
      }
    }
  }
  for (const int sig : ending_signals()) {
    clear();
    write("x", "old");
    EXPECT_EXIT(interrupted_write(true, Step::kWrite, sig), ::testing::KilledBySignal(sig), "")
        << strsignal(sig);
    expect_left(true, false, strsignal(sig));
  }
  // A signal ignored when the run began stays ignored.
  clear();
  EXPECT_EXIT(
      {
        interrupted_write(true, Step::kWrite, SIGHUP, true);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"x", "new data"}}));
#endif
}

}  // namespace
}  // namespace pack
