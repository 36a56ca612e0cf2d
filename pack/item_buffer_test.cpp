// SPDX-License-Identifier: MIT
// The data buffer holds a large item's room only while that item lasts.
#include <gtest/gtest.h>

#include <string>

#include "pack/pack_reader.h"
#include "tests/pack_writer.h"

namespace pack {
namespace {

using pack_writer::item;
using pack_writer::item_header;

struct SilentReporter : Reporter {
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

// Takes every item and keeps nothing: only the buffer is looked at.
struct DiscardingFolder : OutputFolder {
  bool accepts(const std::string&) override { return true; }
  Written create(const std::string&, const char*, std::size_t) override { return Written::kOk; }
};

constexpr std::size_t kKept = ItemBuffer::kKeptBetweenItems;

TEST(ItemBufferTest, LargeItemsRoomReleasedAtTheirEnd) {
  struct Case {
    const char* what;
    std::string input;  // one item, read through the buffer (a stream that maps nothing)
    Status status;
    std::size_t capacity_after;
  };
  const Case cases[] = {
      {"small item", item({"s", std::string(100, 's')}), Status::kOk, 100},
      {"item of the size kept", item({"k", std::string(kKept, 'k')}), Status::kOk, kKept},
      {"one byte more", item({"m", std::string(kKept + 1, 'm')}), Status::kOk, 0},
      {"large item", item({"l", std::string(8 * kKept, 'l')}), Status::kOk, 0},
      {"large item cut short", item_header(1, 8 * kKept) + "c" + std::string(kKept, 'c'),
       Status::kFailed, 0},
  };
  for (const Case& c : cases) {
    MemoryStream in(c.input);
    SilentReporter report;
    DiscardingFolder folder;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, folder), c.status) << c.what;
    EXPECT_EQ(buffer.capacity(), c.capacity_after) << c.what;
  }
}

}  // namespace
}  // namespace pack
