// SPDX-License-Identifier: MIT
// Signals while an item is written.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

#include "tests/e2e_harness.h"
#include "tests/ending_signals.h"

namespace e2e {
namespace {

#ifndef _WIN32
// Whether `pid` has a file open in `dir` other than the pack: the temporary
// file of an item, named or not yet named.
bool writing_into(pid_t pid, const fs::path& dir) {
  const std::string prefix = fs::canonical(dir).string() + "/";
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(e.path(), error).string();
    if (target.rfind(prefix, 0) == 0 && target != prefix + "in.pack") return true;
  }
  return false;
}

// Whether a named temporary file stands in `dir`.
bool named_temporary_in(const fs::path& dir) {
  for (const std::string& name : names(dir)) {
    if (name.rfind(".zedarorav-", 0) == 0) return true;
  }
  return false;
}

// Waits until `seen` holds, or patience runs out.
template <typename Seen>
bool wait_until(Seen seen) {
  for (int waited = 0; waited < 20000; ++waited) {
    if (seen()) return true;
    usleep(1000);
  }
  return false;
}

// A run replacing "big" by an item of 512 MiB, from a sparse pack that costs
// no disk space.
fs::path large_item_root(const char* tag) {
  const fs::path root = fresh_root(tag), work = root / "work";
  write_file(work / "big", "old contents");
  const std::uint32_t size = 512u << 20;
  write_file(work / "in.pack", pack_header(1) + item_header(3, size) + "big");
  fs::resize_file(work / "in.pack", 16 + 16 + 3 + std::uintmax_t{size});
  return root;
}

void expect_old_file_alone(const fs::path& work, const std::string& what) {
  EXPECT_EQ(names(work), (std::set<std::string>{"big", "in.pack"})) << what;
  // Not printed where it fails: it might be the whole new item.
  EXPECT_TRUE(read_file(work / "big") == "old contents") << what;
}

// Where the file system has no unnamed files, the data goes to a named
// temporary file. Every signal whose default action ends the process, bar
// those that report a fault of the program itself, removes it and then ends
// the run as it would have; the old file stays as it was.
TEST(EndToEndSignals, SignalRemovesTheNamedTemporaryFile) {
  // SIGQUIT, SIGXCPU and SIGXFSZ dump core by default: not here.
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // valgrind keeps the last real-time signal for itself.
  for (const int sig : test_signals::ending_signals(wrapper().empty())) {
    const fs::path root = large_item_root("NamedSignal"), work = root / "work";
    const pid_t pid = spawn_program(ZEDARORAV_NAMED_WAY_EXE, work, "in.pack >/dev/null 2>&1");
    EXPECT_TRUE(wait_until([&] { return named_temporary_in(work); }))
        << "no named temporary file appeared";
    kill(pid, sig);
    EXPECT_EQ(wait_for(pid), 128 + sig) << strsignal(sig);
    expect_old_file_alone(work, strsignal(sig));
    fs::remove_all(root);
  }
}

// With unnamed files, as usual, an interrupt during the write leaves nothing
// behind either, and ends the run as the signal does.
TEST(EndToEndSignals, InterruptWhileTheUnnamedFileIsWritten) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const fs::path root = large_item_root("Interrupt"), work = root / "work";
    const pid_t pid = spawn(work, "in.pack >/dev/null 2>&1");
    EXPECT_TRUE(wait_until([&] { return writing_into(pid, work); }))
        << "no temporary file appeared";
    kill(pid, sig);
    EXPECT_EQ(wait_for(pid), 128 + sig) << strsignal(sig);
    expect_old_file_alone(work, strsignal(sig));
    fs::remove_all(root);
  }
}
#else
TEST(EndToEndSignals, SignalRemovesTheNamedTemporaryFile) {
  GTEST_SKIP() << "POSIX signals; the console control handler is not driven under wine";
}
TEST(EndToEndSignals, InterruptWhileTheUnnamedFileIsWritten) {
  GTEST_SKIP() << "POSIX signals; the console control handler is not driven under wine";
}
#endif

}  // namespace
}  // namespace e2e
