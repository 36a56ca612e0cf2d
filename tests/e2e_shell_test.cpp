// SPDX-License-Identifier: MIT
// The start-up that the shell gives each program, seen from outside: what a
// standard output that cannot be written or was closed is to each, and a
// closed pipe, which only the lister lives through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "tests/e2e_harness.h"

namespace e2e {
namespace {

const std::string kList = fs::absolute(ZEDARORAV_LIST_EXE).make_preferred().string();
const std::string kPack = fs::absolute(ZEDARORAV_PACK_EXE).make_preferred().string();
const std::string kUnpack = fs::absolute(ZEDARORAV_EXE).make_preferred().string();

// The unpacker's and the lister's standard output carries their run's lines:
// any one lost fails the run and says so, the lister's line with its name.
// The packer's carries only what --help and --version print: where that
// cannot be written the run fails without a word, and a stream closed at the
// start is the null device to it.
TEST(EndToEndShell, StandardOutputLost) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full and a shell that can close a stream";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  const std::string lost = "Unable to write to standard output\n";
  const struct {
    const std::string& exe;
    std::vector<std::string> args;
    const char* out_to;
    int status;
    std::string err;
  } cases[] = {
      {kList, {"--help"}, "/dev/full", 1, "zedarorav-list: " + lost},
      {kList, {"--version"}, "&-", 1, "zedarorav-list: " + lost},
      {kList, {"in.pack"}, "&-", 1, "zedarorav-list: " + lost},
      {kList,
       {"in.pack", "--bogus"},
       "&-",
       2,
       "zedarorav-list: unknown option --bogus\n"
       "zedarorav-list: usage: zedarorav-list [--json] [--folders [-0]] PACK\n"},
      {kPack, {"--help"}, "/dev/full", 1, ""},
      {kPack, {"--version"}, "/dev/full", 1, ""},
      {kPack, {"--help"}, "&-", 0, ""},
      {kPack, {"out.pack", "a.txt"}, "&-", 0, ""},
      {kUnpack, {"in.pack"}, "&-", 1, lost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.exe).filename().string() + " " + c.args.front() + " >" + c.out_to);
    const fs::path root = fresh_root("shell-lost"), work = root / "work";
    write_file(work / "in.pack", kTwo);
    write_file(work / "a.txt", "alpha");
    const Result r = run_program(c.exe, root, work, c.args, {}, c.out_to);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    fs::remove_all(root);
  }
#endif
}

// A closed pipe: the lister says that its listing was lost and ends with 1;
// the unpacker and the packer end by the signal, as they always have.
TEST(EndToEndShell, ClosedPipe) {
#ifdef _WIN32
  GTEST_SKIP() << "no SIGPIPE on Windows";
#else
  const struct {
    const std::string& exe;
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {kList, "in.pack", 1, "zedarorav-list: Unable to write to standard output\n"},
      {kPack, "--help", 128 + SIGPIPE, ""},
      {kUnpack, "in.pack", 128 + SIGPIPE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.exe).filename().string());
    const fs::path root = fresh_root("shell-pipe"), work = root / "work";
    write_file(work / "in.pack", kTwo);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const pid_t pid =
        spawn_program(c.exe, work, c.args + " 2>" + quote((root / "err").string()), ends[1]);
    close(ends[1]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_for(pid), c.status);
    EXPECT_EQ(read_file(root / "err"), c.err);
    fs::remove_all(root);
  }
#endif
}

}  // namespace
}  // namespace e2e
