// SPDX-License-Identifier: MIT
// Interrupts while an item is written.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

#include "tests/e2e_harness.h"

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

// An interrupt while a large item replaces a file removes the temporary file
// and ends the run as the signal does; the old file stays as it was.
TEST(EndToEndSignals, InterruptRemovesTheTemporaryFile) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const fs::path root = fresh_root("Interrupt"), work = root / "work";
    write_file(work / "big", "old contents");
    // A sparse pack with one item of 512 MiB, which costs no disk space.
    const std::uint32_t size = 512u << 20;
    write_file(work / "in.pack", pack_header(1) + item_header(3, size) + "big");
    fs::resize_file(work / "in.pack", 16 + 16 + 3 + std::uintmax_t{size});
    const pid_t pid = spawn(work, "in.pack >/dev/null 2>&1");
    bool seen = false;
    for (int waited = 0; !seen && waited < 20000; ++waited) {
      seen = writing_into(pid, work);
      if (!seen) usleep(1000);
    }
    EXPECT_TRUE(seen) << "no temporary file appeared";
    kill(pid, sig);
    EXPECT_EQ(wait_for(pid), 128 + sig) << strsignal(sig);
    EXPECT_EQ(names(work), (std::set<std::string>{"big", "in.pack"})) << strsignal(sig);
    EXPECT_EQ(read_file(work / "big"), "old contents") << strsignal(sig);
    fs::remove_all(root);
  }
}
#endif

}  // namespace
}  // namespace e2e
