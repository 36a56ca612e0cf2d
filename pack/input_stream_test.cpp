// SPDX-License-Identifier: MIT
#include "pack/input_stream.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "pack/pack_reader.h"
#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using pack_writer::item;
using pack_writer::item_header;
using test::CapturingReporter;

// Checks when ItemBuffer takes, keeps and gives back its room, first by direct calls, then through
// extract_item with a folder that discards the data.
TEST(ItemBufferTest, GrowsOnlyWhenNeeded) {
  ItemBuffer buffer;
  char* first = buffer.reserve(1000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(buffer.reserve(10), first);
  EXPECT_EQ(buffer.reserve(1000), first);
  EXPECT_NE(buffer.reserve(1001), nullptr);
  EXPECT_EQ(buffer.reserve(std::numeric_limits<std::size_t>::max()), nullptr);
  // The failed request had already released the 1001 bytes and set the capacity to 0, so even 5
  // bytes need a new allocation.
  EXPECT_NE(buffer.reserve(5), nullptr);
}

// Takes every item and keeps nothing: only the buffer is looked at.
struct DiscardingFolder : OutputFolder {
  std::unique_ptr<Target> look_up(const std::string&, NativeFile, Refusal*) override {
    return std::make_unique<Target>();
  }
  Written create(Target&, const ItemData&) override { return Written::kOk; }
};

constexpr std::size_t kKept = ItemBuffer::kKeptBetweenItems;

TEST(ItemBufferTest, LargeItemsRoomReleasedAtTheirEnd) {
  struct Case {
    const char* what;
    std::string input;  // one item, read through the buffer (a stream that maps nothing)
    Status status;
    std::size_t capacity_after;
  };
  // The limit is inclusive: end_item keeps 1048576 bytes but releases 1048577, leaving a capacity
  // of 0. MemoryStream knows its length, so even the item of 8 * kKept is not streamed in pieces.
  // The last case claims that size with only kKept bytes behind it: a failed item must not hold on
  // to its room either.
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
    CapturingReporter report;
    DiscardingFolder folder;
    // New for each case, since room kept from an earlier item would show up in capacity().
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, folder), c.status) << c.what;
    EXPECT_EQ(buffer.capacity(), c.capacity_after) << c.what;
  }
}

}  // namespace
}  // namespace pack
