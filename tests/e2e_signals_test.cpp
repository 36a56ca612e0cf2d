// SPDX-License-Identifier: MIT
// Signals, console events and a kill while an item is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

#include "tests/e2e_harness.h"
#include "tests/ending_signals.h"

namespace e2e {
namespace {

// A run replacing "big" by an item of `size` bytes, from a sparse pack that
// costs no disk space.
fs::path large_item_root(const char* tag, std::uint32_t size = 512u << 20,
                         const std::string& pack_name = "in.pack") {
  const fs::path root = fresh_root(tag), work = root / "work";
  write_file(work / "big", "old contents");
  write_file(work / pack_name, pack_header(1) + item_header(3, size) + "big");
  fs::resize_file(work / pack_name, 16 + 16 + 3 + std::uintmax_t{size});
  return root;
}

// The old file whole, and nothing of the run's beside it and the pack.
void expect_old_file_alone(const fs::path& work, const std::string& what,
                           const std::string& pack_name = "in.pack") {
  std::set<std::string> found;
  for (const auto& e : fs::directory_iterator(work)) found.insert(e.path().filename().string());
  EXPECT_EQ(found, (std::set<std::string>{"big", pack_name})) << what;
  // Not printed where it fails: it might be the whole new item.
  EXPECT_TRUE(read_file(work / "big") == "old contents") << what;
}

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

// Waits until `seen` holds, or patience runs out.
template <typename Seen>
bool wait_until(Seen seen) {
  for (int waited = 0; waited < 20000; ++waited) {
    if (seen()) return true;
    usleep(1000);
  }
  return false;
}

// Where the file system has no unnamed files, the data goes to a named
// temporary file. Every signal whose default action ends the process, bar
// those that report a fault of the program itself, removes it and then ends
// the run as it would have; the old file stays as it was.
TEST(EndToEndSignals, SignalRemovesTheNamedTemporaryFile) {
  // SIGQUIT, SIGXCPU and SIGXFSZ dump core by default: not here.
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  for (const int sig : test_signals::ending_signals(!wrapper().empty())) {
    const fs::path root = large_item_root("NamedSignal"), work = root / "work";
    const pid_t pid = spawn_program(ZEDARORAV_NAMED_WAY_EXE, work, "in.pack >/dev/null 2>&1");
    EXPECT_TRUE(wait_until([&] { return temporary_in(work); }))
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

// Killed outright, where no handler runs, the run leaves nothing either: the
// unnamed file has no name to leave.
TEST(EndToEndSignals, KilledOutrightLeavesNothing) {
  const fs::path root = large_item_root("Killed"), work = root / "work";
  const pid_t pid = spawn(work, "in.pack >/dev/null 2>&1");
  EXPECT_TRUE(wait_until([&] { return writing_into(pid, work); })) << "no temporary file appeared";
  kill(pid, SIGKILL);
  EXPECT_EQ(wait_for(pid), 128 + SIGKILL);
  expect_old_file_alone(work, "SIGKILL");
  fs::remove_all(root);
}

TEST(EndToEndConsole, InterruptWhileAnItemIsWritten) { GTEST_SKIP() << "a Windows console"; }
#else
TEST(EndToEndSignals, SignalRemovesTheNamedTemporaryFile) {
  GTEST_SKIP() << "POSIX signals; EndToEndConsole.InterruptWhileAnItemIsWritten has Ctrl-C";
}
TEST(EndToEndSignals, InterruptWhileTheUnnamedFileIsWritten) {
  GTEST_SKIP() << "POSIX signals; EndToEndConsole.InterruptWhileAnItemIsWritten has Ctrl-C";
}

// Waits until `seen` holds, or patience runs out.
template <typename Seen>
bool wait_until(Seen seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!seen()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Large enough that the write still goes on when the run is stopped.
constexpr std::uint32_t kLong = 0xfff00000u;

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Killed outright once its temporary file has appeared, as taskkill /f or a
// crash ends it, and as `kill -9` of the wine process does here, the run
// leaves nothing: the file is marked for deletion from its creation on, and
// goes when the system closes the dead process's handles.
TEST(EndToEndSignals, KilledOutrightLeavesNothing) {
  const std::string pack_name = "killed-" + std::to_string(GetCurrentProcessId()) + ".pack";
  const fs::path root = large_item_root("Killed", kLong, pack_name), work = root / "work";
  const HANDLE process = start(work, wide(pack_name));
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(wait_until([&] { return temporary_in(work); })) << "no temporary file appeared";
  // The host's own kill, by the host's shell, which wine starts as it starts
  // any program: of every process but that shell that names this pack.
  // (Wine splits the command line as Windows does: only double quotes quote.)
  const std::string script =
      "for f in /proc/[0-9]*/cmdline; do p=${f%/cmdline}; p=${p#/proc/}; [ $p = $$ ] || ! grep "
      "-qa " +
      pack_name + " $f 2>/dev/null || kill -9 $p; done";
  std::wstring command = L"/bin/sh -c \"" + wide(script) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION killer{};
  ASSERT_NE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &killer),
            0);
  WaitForSingleObject(killer.hProcess, 20000);
  CloseHandle(killer.hProcess);
  CloseHandle(killer.hThread);
  EXPECT_NE(wait_for(process, 20000), -1) << "the run was not killed";
  CloseHandle(process);
  expect_old_file_alone(work, "kill -9", pack_name);
  fs::remove_all(root);
}

// Ctrl-C at the console once the temporary file has appeared, while a large
// item is written over an existing file: the run ends with the status of an
// interrupted program, with the old file whole and nothing of the run's left.
// CTest runs it at a console, as EndToEndConsole.DrawnAsCharacters.
TEST(EndToEndConsole, InterruptWhileAnItemIsWritten) {
  if (typescript() == nullptr) GTEST_SKIP() << kNeedsConsole;
  const fs::path root = large_item_root("ConsoleInterruptWrite", kLong), work = root / "work";
  ASSERT_TRUE(outlive_interrupts(true));
  const HANDLE process = start(work, L"in.pack");
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(wait_until([&] { return temporary_in(work); })) << "no temporary file appeared";
  EXPECT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
  const long status = wait_for(process, 60000);
  CloseHandle(process);
  outlive_interrupts(false);
  EXPECT_EQ(status, static_cast<long>(STATUS_CONTROL_C_EXIT));
  expect_old_file_alone(work, "Ctrl-C");
  fs::remove_all(root);
}
#endif

}  // namespace
}  // namespace e2e
