// SPDX-License-Identifier: MIT
// The two output streams: their order when merged, and lost standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace e2e {
namespace {

// Standard output is flushed before each error line, so a console that shows
// both streams shows them in their true order.
TEST(EndToEndStreams, MergedStreamsKeepTheirOrder) {
  const fs::path root = fresh_root("MergedStreams"), work = root / "work";
  write_file(work / "in.pack",
             kJunk + pack_header(2) + item({"a.txt", "alpha"}) + item_header(1, 10) + "b");
  const Result r = run(root, work, kArgs, {0, true});
  EXPECT_EQ(r.out, lines({"Pack data found at offset 100", kContains2, "Extracting a.txt (5 bytes)",
                          "Extracting b (10 bytes)", "Unable to extract b: read error"}));
  EXPECT_EQ(r.status, 1);
  fs::remove_all(root);
}

// Lines meant for standard output that are lost fail the run, after it has
// done its whole job on the files.
TEST(EndToEndStreams, UnwritableStandardOutput) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full and a shell that can close a stream";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  const fs::path root = fresh_root("UnwritableOut"), work = root / "work";
  const std::string whole = pack({{"a.txt", "alpha"}, {"big", kLarge}, {"z", ""}});
  const std::string failing = pack_header(2) + item({"a.txt", "alpha"}) + item_header(1, 10) + "b";
  const std::string lost = "Unable to write to standard output\n";
  for (const std::string out_to : {"/dev/full", "&-"}) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    write_file(work / "in.pack", whole);
    Result r = run(root, work, kArgs, {}, out_to);
    EXPECT_EQ(r.err, lost) << out_to;
    EXPECT_EQ(r.status, 1) << out_to;
    Files after = list(work, work);
    after.erase("in.pack");
    EXPECT_EQ(after, (Files{{"a.txt", "alpha"}, {"big", kLarge}, {"z", ""}})) << out_to;

    // After another failure, both are told, in the order they are known.
    write_file(work / "in.pack", failing);
    r = run(root, work, kArgs, {}, out_to);
    EXPECT_EQ(r.err, "Unable to extract b: read error\n" + lost) << out_to;
    EXPECT_EQ(r.status, 1) << out_to;

    // Nothing meant for standard output, nothing lost.
    r = run(root, work, {}, {}, out_to);
    EXPECT_EQ(r.err, "Usage: zedarorav <pack_file>\n") << out_to;
    EXPECT_EQ(r.status, 1) << out_to;
  }
  fs::remove_all(root);
#endif
}

}  // namespace
}  // namespace e2e
