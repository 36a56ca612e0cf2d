// SPDX-License-Identifier: MIT
// A pack cut short anywhere fails with the line for the first part it lacks.
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace e2e
