// SPDX-License-Identifier: MIT
// The printers are found where GoogleTest looks for them: a printer in the
// wrong namespace, or a type without one, prints as bytes.
#include "tests/printers.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace pack {
namespace {

// Checks the printers from two sides: through the message of a check that fails on purpose, and
// through PrintToString, which takes the same route to PrintTo as that message does. The failures
// provoked here are caught by the gtest-spi macro, so they do not fail the test itself.
TEST(Printers, AFailedCheckNamesTheValue) {
  // The macro passes when its statement fails exactly once, with a message holding the given text.
  // "Refusal::kDotDot" is not spelled in the statement, so it can come only from printing what
  // judge_name returned.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(judge_name("../x"), Refusal::kNone), "Refusal::kDotDot");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(Status::kFailed, Status::kOk), "Status::kFailed");
}

TEST(Printers, EachTypeByName) {
  using ::testing::PrintToString;
  Problem problem{"a/../b", "a path holding '..'"};
  // Four characters without a terminating zero, then version 1, 2 items and reserved 0, in the
  // order in which the printed text gives them.
  PackHeader header{{'S', 'F', 'P', 'v'}, 1, 2, 0};
  const struct {
    std::string printed, expected;
  } cases[] = {
      {PrintToString(Status::kOk), "Status::kOk"},
      {PrintToString(Fetch::kShort), "Fetch::kShort"},
      {PrintToString(Written::kReadError), "Written::kReadError"},
      {PrintToString(Refusal::kNotReplaceable), "Refusal::kNotReplaceable"},
      {PrintToString(windows_names::Broken::kDevice), "Broken::kDevice"},
      {PrintToString(Tree::Kind::kFifo), "Tree::Kind::kFifo"},
      {PrintToString(C1::kLetters), "C1::kLetters"},
      {PrintToString(problem), "Problem{name \"a/../b\", reason \"a path holding '..'\"}"},
      {PrintToString(header), "PackHeader{magic \"SFPv\", version 1, items 2, reserved 0}"},
      {PrintToString(platform::WayResult{5, platform::WayResult::End::kNotNow}),
       "WayResult{5 bytes, WayResult::End::kNotNow}"},
      {PrintToString(platform::PackOut::Copied::kChanged), "PackOut::Copied::kChanged"},
      {PrintToString(platform::AtName::kFolder), "AtName::kFolder"},
      {PrintToString(platform::Step::kWrite), "Step::kWrite"},
      {PrintToString(Located::kNotReached), "Located::kNotReached"},
      {PrintToString(HeadRead::kUnreadableName), "HeadRead::kUnreadableName"},
      {PrintToString(ItemOutcome{ItemEnd::kRefused, Refusal::kDotDot, false}),
       "ItemOutcome{ItemEnd::kRefused, Refusal::kDotDot, data not passed}"},
  };
  // EXPECT_EQ does not end the test, so one wrong text does not hide those after it.
  for (const auto& c : cases) EXPECT_EQ(c.printed, c.expected);
}

}  // namespace
}  // namespace pack
