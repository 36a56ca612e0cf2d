// SPDX-License-Identifier: MIT
// What every end-to-end case shares: running the built program in a scratch
// directory of its own, reading what it printed and left, and the fixtures
// several suites use.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>

#include <set>
#endif

#include "tests/pack_writer.h"
#include "tests/scratch.h"

namespace e2e {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using pack_writer::item;
using pack_writer::item_header;
using pack_writer::pack;
using pack_writer::pack_header;

// The scratch folder that this test binary's roots go in, named by the
// binary itself.
const char* scratch_path();

void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);
// Everything under `root`, named relative to `base`; directories end in '/'.
Files list(const fs::path& root, const fs::path& base);
std::string lines(std::initializer_list<std::string> each);

struct Result {
  std::string out;
  std::string err;
  int status = -1;
};

struct RunOptions {
  long memory_limit_kib = 0;        // 0: none
  bool merge_streams = false;       // the error stream into standard output
  long file_size_limit_blocks = 0;  // 0: none; in the shell's ulimit -f blocks
  bool inherit_streams = false;     // both streams left on the test's own (a console)
  bool host_program = false;        // a program of the host, such as a shell: started
                                    // without the wrapper or the emulator
  std::string piped_from = {};      // POSIX: a shell command, run in `work`, whose
                                    // output is the program's standard input
};

// An argument as the platform's shell takes it whole.
std::string quote(const std::string& s);
// The exit status of the program from what the shell returned.
int exit_status(int rc);
// Runs `command` in the platform's shell (on Windows from UTF-16, and again
// where cmd itself failed to start); what the shell returned.
int shell(const std::string& command);
// A UTF-8 path as the program prints it: unchanged on POSIX; on Windows in
// the ANSI code page, '?' for what that cannot spell.
std::string shown(const std::string& utf8);

// Whether a run never started: under wine on a loaded machine, cmd now and
// then fails to start a program that is there (status 9009), so it is tried
// again.
bool never_started(const Result& r);

// A command that runs the program, such as valgrind, from the environment.
std::string wrapper();
// The emulator that runs a cross-built program on this machine, if any.
#ifdef ZEDARORAV_EMULATOR
inline const std::string kEmulator = ZEDARORAV_EMULATOR " ";
#else
inline const std::string kEmulator;
#endif
// The command that starts the program: through the wrapper and the emulator,
// where there are any.
std::string program_command();

// Runs the program in `work` with the output streams captured in `root`, or
// with standard output sent to `out_to` instead ("/dev/full", or "&-" to close it).
Result run(const fs::path& root, const fs::path& work, const std::vector<std::string>& args,
           RunOptions options = {}, const std::string& out_to = "");
// The same with another program of this build, such as the lister.
Result run_program(const std::string& exe, const fs::path& root, const fs::path& work,
                   const std::vector<std::string>& args, RunOptions options = {},
                   const std::string& out_to = "");

// This process's own folder in the build's scratch folder, named for the
// process and made new on first use, so that no other run meets it; removed
// when the process ends. CTest runs each case in a process of its own.
const fs::path& own_folder();
// A fresh, empty scratch root for one test, with the working directory inside,
// in the process's own folder and nested there so deep that no name the tests
// plant climbs out of it (scratch::kDeepestClimb). After each test, whatever
// stands in the process's own folder beside the roots fails that test, and is
// removed, so that the next test does not meet it.
fs::path fresh_root(const std::string& name);
// `leaf` in the process's own folder as an absolute name, with `separator`
// throughout: where a broken rule would write an absolute name, the check
// after the test sees it.
std::string absolute_name(const std::string& leaf, char separator = '/');
// `name`, which begins with a drive letter, on the drive of the process's own
// folder (see scratch::on_the_drive_of).
std::string on_our_drive(const std::string& name);

// Fixtures of several suites. Inline, so that they are made before the tables
// of any file that includes this one.
inline const std::string kJunk(100, '#');
inline const std::string kTwo = pack({{"a.txt", "alpha"}, {"b.bin", std::string("\0\1\2\r\n", 5)}});
inline const std::vector<std::string> kArgs = {"in.pack"};
inline const std::string kContains2 = "in.pack contains 2 files.";
inline const std::string kSuccess = "Successfully unpacked in.pack";
inline const Files kTwoFiles = {{"a.txt", "alpha"}, {"b.bin", std::string("\0\1\2\r\n", 5)}};
// Large enough to take the mapped path, and at an offset that is not
// page-aligned.
std::string large_data();
inline const std::string kLarge = large_data();

// Whether a temporary file of the program's stands in `dir` by its name.
bool temporary_in(const fs::path& dir);

#ifdef _WIN32
// Why a console case cannot run in this test process: it needs a console on a
// pseudo-terminal, which only CTest's console runs give it.
inline const char kNeedsConsole[] =
    "needs a console on a pseudo-terminal: CTest runs it as "
    "e2e_console_code_page_1252 and e2e_console_code_page_932";
// The typescript that such a run's terminal is recorded in, or null.
inline const char* typescript() { return std::getenv("ZEDARORAV_TYPESCRIPT"); }
// Lets (or, with false, no longer lets) this test process live through the
// Ctrl-C it sends to its own console. Whether that could be arranged.
bool outlive_interrupts(bool on);

// Starts the program in `work` without waiting for it, with its standard
// streams on the null device, not through the command shell, whose own end
// would stand in for the program's. Null where it cannot start.
void* start(const fs::path& work, const std::wstring& args);
// The process's exit status once it has ended, or -1 after `ms`.
long wait_for(void* process, unsigned long ms);
#else
// The names in `dir`, without reading anything: a FIFO would block a read.
std::set<std::string> names(const fs::path& dir);
// Starts the program in `work` without waiting for it, with the signals a
// shell may have ignored back at their defaults, and standard output on
// `out_fd` where one is given.
pid_t spawn(const fs::path& work, const std::string& args, int out_fd = -1);
// The same with another build of the program.
pid_t spawn_program(const std::string& exe, const fs::path& work, const std::string& args,
                    int out_fd = -1);
int wait_for(pid_t pid);
#endif

}  // namespace e2e
