// SPDX-License-Identifier: MIT
#include "pack/item_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pack {
namespace {

TEST(ItemNameTest, JudgesTheNameAlone) {
  const struct {
    std::string name;
    Refusal refusal;
  } cases[] = {
      {"a.txt", Refusal::kNone},
      {"dir/a", Refusal::kNone},
      {"dir\\a", Refusal::kNone},
      {"..a", Refusal::kNone},
      {"a..", Refusal::kNone},
      {"a/...", Refusal::kNone},
      {"1:x", Refusal::kNone},  // no letter before the colon
      {"", Refusal::kNone},     // for the folder to refuse: it names no file
      {"/etc/passwd", Refusal::kAbsolute},
      {"\\Windows", Refusal::kAbsolute},
      {"C:x", Refusal::kAbsolute},
      {"z:\\x", Refusal::kAbsolute},
      {"..", Refusal::kDotDot},
      {"../x", Refusal::kDotDot},
      {"a/../x", Refusal::kDotDot},
      {"a\\..\\x", Refusal::kDotDot},
      {"a/..", Refusal::kDotDot},
      {"a\\..", Refusal::kDotDot},
      {std::string("a/..\0x", 6), Refusal::kNone},  // a name ends at its zero only for the reader
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_name(c.name), c.refusal) << c.name;
  }
}

TEST(ItemNameTest, EachReasonHasAWordOfItsOwn) {
  const Refusal reasons[] = {Refusal::kAbsolute, Refusal::kDotDot, Refusal::kInvalidName,
                             Refusal::kNoFolder, Refusal::kNotReplaceable};
  std::set<std::string> words;
  for (const Refusal why : reasons) {
    const std::string word(refusal_word(why));
    EXPECT_FALSE(word.empty());
    EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << word;
    words.insert(word);
  }
  EXPECT_EQ(words.size(), std::size(reasons));
  EXPECT_EQ(refusal_word(Refusal::kNone), "");
}

}  // namespace
}  // namespace pack
