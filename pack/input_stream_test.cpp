// SPDX-License-Identifier: MIT
#include "pack/input_stream.h"

#include <gtest/gtest.h>

#include <limits>

namespace pack {
namespace {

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
