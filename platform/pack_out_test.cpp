// SPDX-License-Identifier: MIT
// The pack as the packer writes it: under a temporary name beside its target,
// which keeps what it held until the pack is complete; and a file that
// changes size while it is copied, which fails the pack.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/packing.h"
#include "tests/test_doubles.h"

namespace pack::platform {
namespace {

namespace fs = std::filesystem;
using test::ScratchTest;

enum class Change { kNone, kShrink, kGrow, kEmpty };

struct CopyCase {
  const char* what;
  std::size_t size;  // small ones go through the buffer, large ones by the kernel
  Change change;
};

std::string data_of(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  return data;
}

class PackOutTest : public ScratchTest {
 protected:
  // Packs "in/f" behind a few bytes of header into out.pack, which holds
  // "old pack" before, with `change` made to the file just before its data
  // is read; the copy's result.
  PackOut::Copied pack_changing(const CopyCase& c) {
    fs::create_directory("in");
    write("in/f", data_of(c.size));
    write("out.pack", "old pack");
    std::string error;
    const auto source = open_source(fs::path("in").c_str(), fs::path("out.pack").c_str(), &error);
    EXPECT_TRUE(source) << error;
    const BeforeData before = [&](const std::string& name) {
      EXPECT_EQ(name, "f");
      switch (c.change) {
        case Change::kNone:
          break;
        case Change::kShrink:
          fs::resize_file("in/f", c.size - 1);
          break;
        case Change::kEmpty:
          fs::resize_file("in/f", 0);
          break;
        case Change::kGrow:
          std::ofstream("in/f", std::ios::binary | std::ios::app) << "more";
          break;
      }
    };
    auto out = create_pack_out(fs::path("out.pack").c_str(), &error, before);
    EXPECT_TRUE(out) << error;
    if (!source || !out) return PackOut::Copied::kCannotWrite;
    EXPECT_TRUE(out->write("head", &error)) << error;
    const PackOut::Copied copied = out->copy(*source, PlannedItem{"f", c.size}, &error);
    if (copied == PackOut::Copied::kOk) {
      EXPECT_TRUE(out->commit(&error)) << error;
    } else {
      EXPECT_EQ(error, "changed size while it was packed") << c.what;
    }
    return copied;
  }
};

TEST_F(PackOutTest, FileChangedWhileCopiedFailsAndLeavesTheTargetWhole) {
  const CopyCase cases[] = {
      {"small, unchanged", 1000, Change::kNone},    {"small, shorter", 1000, Change::kShrink},
      {"small, emptied", 1000, Change::kEmpty},     {"small, longer", 1000, Change::kGrow},
      {"large, unchanged", 3 << 20, Change::kNone}, {"large, shorter", 3 << 20, Change::kShrink},
      {"large, emptied", 3 << 20, Change::kEmpty},  {"large, longer", 3 << 20, Change::kGrow},
  };
  for (const CopyCase& c : cases) {
    const PackOut::Copied copied = pack_changing(c);
    const bool whole = c.change == Change::kNone;
    EXPECT_EQ(copied, whole ? PackOut::Copied::kOk : PackOut::Copied::kChanged) << c.what;
    const std::map<std::string, std::string> found = files();
    // Nothing else: no temporary file left.
    EXPECT_EQ(found.size(), 2u) << c.what;
    ASSERT_EQ(found.count("out.pack"), 1u) << c.what;
    const std::string& out = found.at("out.pack");
    EXPECT_TRUE(out == (whole ? "head" + data_of(c.size) : "old pack"))
        << c.what << ": out.pack of " << out.size() << " bytes";
    clear();
  }
}

// Given up before it is complete, the pack leaves the target as it was.
TEST_F(PackOutTest, UnfinishedPackLeavesNothing) {
  for (const bool existed : {false, true}) {
    if (existed) write("out.pack", "old pack");
    std::string error;
    {
      auto out = create_pack_out(fs::path("out.pack").c_str(), &error);
      ASSERT_TRUE(out) << error;
      ASSERT_TRUE(out->write(std::string(3 << 20, 'x'), &error)) << error;
    }
    std::map<std::string, std::string> expected;
    if (existed) expected["out.pack"] = "old pack";
    EXPECT_EQ(files(), expected) << existed;
    clear();
  }
}

// A folder cannot be replaced by the pack, and is not even begun on.
TEST_F(PackOutTest, FolderAsTargetRefused) {
  fs::create_directory("out.pack");
  std::string error;
  EXPECT_FALSE(create_pack_out(fs::path("out.pack").c_str(), &error));
  EXPECT_EQ(error, "a folder, which a pack cannot replace");
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace pack::platform
