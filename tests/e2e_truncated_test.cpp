// SPDX-License-Identifier: MIT
// A pack cut short anywhere fails with the line for the first part it lacks,
// from a file and from a pipe.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_harness.h"

namespace e2e {
namespace {

// Every prefix of a valid pack of three items fails with the line that names
// the first part it lacks, and leaves exactly the items that are whole.
TEST(EndToEndTruncated, EveryPrefix) {
  const std::vector<pack_writer::Item> items = {{"one", "1"}, {"two.txt", "second"}, {"3", ""}};
  const std::string whole = pack(items);
  const fs::path root = fresh_root("EveryPrefix"), work = root / "work";
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    write_file(work / "in.pack", whole.substr(0, n));
    std::string out, err;
    Files files;
    if (n == 0) {
      err = "Unable to open in.pack: read error\n";
    } else if (n < 16) {
      err = "in.pack isn't a pack file\n";
    } else {
      out = lines({"in.pack contains 3 files."});
      std::size_t start = 16;
      for (std::size_t k = 1; k <= items.size() && err.empty(); ++k) {
        const pack_writer::Item& it = items[k - 1];
        const std::size_t name_end = start + 16 + it.name.size(), end = name_end + it.data.size();
        if (n < start + 16) {
          err = "Problem extracting file #" + std::to_string(k) + ": not a pack file item\n";
        } else if (n < name_end) {
          err = "Problem extracting file #" + std::to_string(k) + ": unable to extract file name\n";
        } else {
          out +=
              lines({"Extracting " + it.name + " (" + std::to_string(it.data.size()) + " bytes)"});
          if (n < end) {
            err = "Unable to extract " + it.name + ": read error\n";
          } else {
            files[it.name] = it.data;
          }
        }
        start = end;
      }
      if (err.empty()) out += lines({kSuccess});
    }
    const Result r = run(root, work, kArgs);
    EXPECT_EQ(r.out, out) << "prefix " << n;
    EXPECT_EQ(r.err, err) << "prefix " << n;
    EXPECT_EQ(r.status, err.empty() ? 0 : 1) << "prefix " << n;
    Files after = list(work, work);
    after.erase("in.pack");
    EXPECT_EQ(after, files) << "prefix " << n;
  }
  fs::remove_all(root);
}

// A large item cut short anywhere, from a file and from a pipe, where it is
// written as it is read: the same lines in the same order, and its name left
// as it was, with nothing else of the run's beside it.
TEST(EndToEndTruncated, LargeItemCutShort) {
  const std::string whole = pack({{"small", "fits"}, {"big", kLarge}, {"last", "z"}});
  const std::size_t data_at = 16 + (16 + 5 + 4) + 16 + 3;
  const std::size_t piece = std::size_t{1} << 20;
  const std::pair<const char*, std::size_t> cuts[] = {
      {"before its data", data_at},
      {"in its first piece", data_at + 1000},
      {"where a piece ends", data_at + piece},
      {"one byte short", data_at + kLarge.size() - 1},
  };
  const fs::path root = fresh_root("LargeItemCutShort"), work = root / "work";
#ifdef _WIN32
  const bool pipes[] = {false};  // the pack must be a file there
#else
  const bool pipes[] = {false, true};
#endif
  for (const auto& [where, length] : cuts) {
    for (const bool piped : pipes) {
      for (const bool existing : {true, false}) {
        const std::string what =
            std::string(where) + (piped ? ", piped" : ", a file") + (existing ? ", replacing" : "");
        for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
        if (existing) write_file(work / "big", "old big");
        write_file(work / "in.pack", whole.substr(0, length));
        RunOptions options;
        options.merge_streams = true;
        if (piped) options.piped_from = "cat in.pack";
        const std::string path = piped ? "/dev/stdin" : "in.pack";
        const Result r = run(root, work, {path}, options);
        EXPECT_EQ(r.out, lines({path + " contains 3 files.", "Extracting small (4 bytes)",
                                "Extracting big (" + std::to_string(kLarge.size()) + " bytes)",
                                "Unable to extract big: read error"}))
            << what;
        EXPECT_EQ(r.status, 1) << what;
        Files after = list(work, work);
        after.erase("in.pack");
        Files expected = {{"small", "fits"}};
        if (existing) expected["big"] = "old big";
        // Compared whole, never printed: the item is megabytes.
        std::string names;
        for (const auto& [name, content] : after) names += " " + name;
        EXPECT_TRUE(after == expected) << what << ": left" << names;
      }
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace e2e
