// SPDX-License-Identifier: MIT
// What stands at OUT on POSIX: a regular file is replaced and keeps its
// permission bits; a link, a FIFO or a device is never replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/packing.h"
#include "tests/test_doubles.h"

namespace pack::platform {
namespace {

namespace fs = std::filesystem;
using test::ScratchTest;

// Runs create_pack_out() in a scratch folder, against what already stands at the output name. One
// test carries a regular file through write and commit, then compares content and permission bits.
// The other puts something else at the name and expects creation itself to be refused, with the
// entry's mode unchanged and no temporary file beside it.
class LinuxPackOutTest : public ScratchTest {};

// Looks at the entry itself, not at what a link points to, and keeps the type bits. A failed lstat
// gives 0.
mode_t mode_of(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 ? st.st_mode : 0;
}

TEST_F(LinuxPackOutTest, ReplacedPackKeepsItsMode) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
    write("out.pack", "old pack");
    // The set-user-ID bit is added to show that it is not carried over: 04640 before the commit
    // must be 0640 after it.
    ASSERT_EQ(chmod("out.pack", mode | S_ISUID), 0);
    std::string error;
    auto out = create_pack_out("out.pack", &error);
    ASSERT_TRUE(out) << error;
    ASSERT_TRUE(out->write("new", &error)) << error;
    ASSERT_TRUE(out->commit(&error)) << error;
    EXPECT_EQ(files()["out.pack"], "new");
    EXPECT_EQ(mode_of("out.pack") & 07777, mode) << std::oct << mode;
  }
}

TEST_F(LinuxPackOutTest, WhatIsNoRegularFileIsNotReplaced) {
  const struct {
    const char* what;
    bool (*make)();
  } cases[] = {
      {"a link to a file",
       [] {
         ScratchTest::write("target", "kept");
         return symlink("target", "out.pack") == 0;
       }},
      {"a link to nowhere", [] { return symlink("nowhere", "out.pack") == 0; }},
      {"a FIFO", [] { return mkfifo("out.pack", 0600) == 0; }},
  };
  for (const auto& c : cases) {
    clear();
    ASSERT_TRUE(c.make()) << c.what;
    const mode_t before = mode_of("out.pack");
    std::string error;
    EXPECT_FALSE(create_pack_out("out.pack", &error)) << c.what;
    EXPECT_EQ(error, "not a regular file, which a pack does not replace: remove it first")
        << c.what;
    EXPECT_EQ(mode_of("out.pack"), before) << c.what;
    for (const auto& entry : fs::directory_iterator(".")) {
      // rfind() from position 0 can match only at the start, so 0 means the name begins with the
      // prefix.
      EXPECT_NE(entry.path().filename().string().rfind(".zedarorav-", 0), 0u) << c.what;
    }
  }
}

}  // namespace
}  // namespace pack::platform
