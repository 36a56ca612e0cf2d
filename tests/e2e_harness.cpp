// SPDX-License-Identifier: MIT
#include "tests/e2e_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace e2e {

namespace {

// Called from the tables of other sources as they are made, so made on first
// use rather than in this source's own order.
const fs::path& scratch_folder() {
  static const fs::path folder = fs::absolute(scratch_path()).make_preferred();
  return folder;
}

// The folder that holds the roots, nested in the process's own folder so that
// the deepest climb from a root's working directory lands in the own folder.
fs::path roots_folder() { return scratch::nested(own_folder(), scratch::kDeepestClimb - 1); }

// Whatever a test left in the process's own folder beside the roots: a file
// of a name that climbed out of its root, or of an absolute name.
std::vector<fs::path> beside_the_roots() {
  const fs::path roots = roots_folder();
  std::vector<fs::path> found = scratch::beside_the_way(own_folder(), roots);
  std::error_code error;
  for (const auto& e : fs::directory_iterator(roots, error)) {
    if (!e.is_directory()) found.push_back(e.path());
  }
  return found;
}

// Fails the test that wrote outside its roots, while it is still the current
// one; GoogleTest tells the listeners added last of a test's end first, so
// that the failure is printed with the test.
class EscapeCheck : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const fs::path& p : beside_the_roots()) {
      ADD_FAILURE() << "written outside the test's root: " << p.string();
      std::error_code ignored;
      fs::remove_all(p, ignored);
    }
  }
};

const bool kEscapesChecked = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EscapeCheck);
  return true;
}();

}  // namespace

const fs::path& own_folder() {
  static const fs::path folder = [] {
    std::error_code error;
    fs::create_directories(scratch_folder(), error);
    const fs::path made = scratch::unique_folder(scratch_folder(), "run");
    if (made.empty()) {
      std::fprintf(stderr, "no folder of its own can be made in %s\n",
                   scratch_folder().string().c_str());
      std::abort();
    }
    fs::create_directories(scratch::nested(made, scratch::kDeepestClimb - 1));
    return made;
  }();
  // Once the folder is made, so that this runs before the path is destroyed.
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ignored;
                                        fs::remove_all(own_folder(), ignored);
                                      }) == 0;
  (void)removed_at_exit;
  return folder;
}

std::string absolute_name(const std::string& leaf, char separator) {
  return scratch::rooted(own_folder(), leaf, separator);
}

std::string on_our_drive(const std::string& name) {
  return scratch::on_the_drive_of(own_folder(), name);
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
}

// Whole through the stream's buffer: byte by byte it takes seconds for a
// large file under an emulator.
std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << f.rdbuf();
  return bytes.str();
}

Files list(const fs::path& root, const fs::path& base) {
  Files found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(base).generic_string();
    if (e.is_directory()) {
      found[name + "/"] = "";
    } else {
      found[name] = read_file(e.path());
    }
  }
  return found;
}

std::string lines(std::initializer_list<std::string> each) {
  std::string all;
  for (const std::string& line : each) all += line + "\n";
  return all;
}
// How the shell of each platform is asked to run the program. An argument
// with a '*' goes unquoted, so that its wildcard is expanded: by the shell on
// POSIX, by the program's start-up on Windows.
#ifdef _WIN32
std::string quote(const std::string& s) { return "\"" + s + "\""; }
const std::string kExe = fs::absolute(ZEDARORAV_EXE).make_preferred().string();

std::string command_line(const fs::path& work, const std::string& program_and_args,
                         const RunOptions&) {
  return "cd /d " + quote(work.string()) + " && " + program_and_args;
}
int exit_status(int rc) { return rc; }

// The test's strings are UTF-8, as the paths of std::filesystem give them, so
// the command line goes to the shell in UTF-16: a name outside the ANSI code
// page reaches the program intact.
std::wstring utf16(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}
// Under wine on a loaded machine, starting the command shell itself now and
// then fails (-1, before the program runs); that is tried again.
int shell(const std::string& command) {
  int rc = -1;
  for (int attempt = 0; attempt < 3 && rc == -1; ++attempt) rc = _wsystem(utf16(command).c_str());
  return rc;
}

// Under wine on a loaded machine, cmd now and then fails to start a program
// that is there, and says so as if it were not, with its status 9009, which
// no program of ours gives: it never ran, so that is tried again.
bool never_started(const Result& r) { return r.status == 9009; }

// A UTF-8 path as the program prints it: in the ANSI code page, '?' for what
// that cannot spell, never a look-alike (the paths given to it hold no
// surrogate pairs).
std::string shown(const std::string& utf8) {
  const std::wstring wide = utf16(utf8);
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0,
                                    nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, ansi.data(), n, nullptr,
                      nullptr);
  return ansi;
}

// The console streams end lines in "\r\n"; the tables are written with "\n".
std::string from_console(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ADD_FAILURE() << "bare newline";
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}
#else
std::string quote(const std::string& s) { return "'" + s + "'"; }
const std::string kExe = ZEDARORAV_EXE;

std::string command_line(const fs::path& work, const std::string& program_and_args,
                         const RunOptions& options) {
  std::string limit;
  if (options.memory_limit_kib > 0) {
    limit = "ulimit -v " + std::to_string(options.memory_limit_kib) + " && ";
  }
  if (options.file_size_limit_blocks > 0) {
    limit += "trap '' XFSZ; ulimit -f " + std::to_string(options.file_size_limit_blocks) + " && ";
  }
  const std::string piped = options.piped_from.empty() ? "" : options.piped_from + " | ";
  return "cd " + quote(work.string()) + " && " + limit + piped + "exec " + program_and_args;
}
int exit_status(int rc) { return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc); }
int shell(const std::string& command) { return std::system(command.c_str()); }
bool never_started(const Result&) { return false; }
std::string shown(const std::string& path) { return path; }
std::string from_console(const std::string& text) { return text; }
#endif

std::string wrapper() {
  const char* w = std::getenv("ZEDARORAV_TEST_WRAPPER");
  return w == nullptr || *w == '\0' ? "" : std::string(w) + " ";
}

std::string program_command() { return wrapper() + kEmulator + quote(kExe); }

Result run(const fs::path& root, const fs::path& work, const std::vector<std::string>& args,
           RunOptions options, const std::string& out_to) {
  return run_program(kExe, root, work, args, options, out_to);
}

Result run_program(const std::string& exe, const fs::path& root, const fs::path& work,
                   const std::vector<std::string>& args, RunOptions options,
                   const std::string& out_to) {
  const fs::path out = root / "stdout", err = root / "stderr";
  std::string program = options.host_program ? quote(exe) : wrapper() + kEmulator + quote(exe);
  for (const std::string& a : args) {
    program += " " + (a.find('*') == std::string::npos ? quote(a) : a);
  }
  if (!options.inherit_streams) {
    program += " >" + (out_to.empty() ? quote(out.string()) : out_to);
    program += options.merge_streams ? " 2>&1" : " 2>" + quote(err.string());
  }
  Result r;
  for (int attempt = 0; attempt < 5; ++attempt) {
    r.status = exit_status(shell(command_line(work, program, options)));
    r.out = from_console(read_file(out));
    r.err = from_console(read_file(err));
    fs::remove(out);
    fs::remove(err);
    if (!never_started(r)) break;
  }
  return r;
}

fs::path fresh_root(const std::string& name) {
  const fs::path root = roots_folder() / fs::u8path(name);
  fs::remove_all(root);
  fs::create_directories(root / "work");
  return root;
}

std::string large_data() {
  std::string data(3 * 1024 * 1024 + 7, '\0');
  std::uint32_t x = 1;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

bool temporary_in(const fs::path& dir) {
  std::error_code error;
  for (const auto& e : fs::directory_iterator(dir, error)) {
    if (e.path().filename().string().rfind(".zedarorav-", 0) == 0) return true;
  }
  return false;
}

#ifdef _WIN32
namespace {
BOOL WINAPI outlive_interrupt(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }
}  // namespace

bool outlive_interrupts(bool on) { return SetConsoleCtrlHandler(outlive_interrupt, on) != 0; }

void* start(const fs::path& work, const std::wstring& args) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE null =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  std::wstring command = L"\"" + fs::path(kExe).wstring() + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      work.wstring().c_str(), &startup, &process) != 0;
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

long wait_for(void* process, unsigned long ms) {
  if (WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return -1;
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  return static_cast<long>(status);
}
#else
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) found.insert(e.path().filename().string());
  return found;
}

// posix_spawn, not fork: a forked child of a
// program under qemu-user may never get as far as exec.
pid_t spawn(const fs::path& work, const std::string& args, int out_fd) {
  return spawn_program(kExe, work, args, out_fd);
}

pid_t spawn_program(const std::string& exe, const fs::path& work, const std::string& args,
                    int out_fd) {
  const std::string command =
      "cd " + quote(work.string()) + " && exec " + wrapper() + kEmulator + quote(exe) + " " + args;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(command.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int rc = 0;
  waitpid(pid, &rc, 0);
  return exit_status(rc);
}

#endif

}  // namespace e2e
