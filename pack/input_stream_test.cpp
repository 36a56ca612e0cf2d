// SPDX-License-Identifier: MIT
#include "pack/input_stream.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary
using pack_writer::item;
using pack_writer::item_header;
using pack_writer::pack_header;

TEST(ItemBufferTest, GrowsOnlyWhenNeeded) {
  ItemBuffer buffer;
  char* first = buffer.reserve(1000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(buffer.reserve(10), first);
  EXPECT_EQ(buffer.reserve(1000), first);
  EXPECT_NE(buffer.reserve(1001), nullptr);
  EXPECT_EQ(buffer.reserve(std::numeric_limits<std::size_t>::max()), nullptr);
  EXPECT_NE(buffer.reserve(5), nullptr);
}

}  // namespace
}  // namespace pack
