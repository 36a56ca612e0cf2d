// SPDX-License-Identifier: MIT
#include "pack/item_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

// Every part comes, empty and "." ones too, and only the last says so:
// each caller keeps or drops them by its own rule.
TEST(ItemNameTest, SplitsIntoEveryPart) {
  const struct {
    std::string name;
    Separators separators;
    std::vector<std::string> parts;
  } cases[] = {
      {"a", Separators::kBoth, {"a"}},
      {"", Separators::kBoth, {""}},
      {"/", Separators::kBoth, {"", ""}},
      {"/a", Separators::kBoth, {"", "a"}},
      {"a/", Separators::kBoth, {"a", ""}},
      {"a//b", Separators::kBoth, {"a", "", "b"}},
      {"./a\\.", Separators::kBoth, {".", "a", "."}},
      {"a\\b/c", Separators::kBoth, {"a", "b", "c"}},
      {"\\\\", Separators::kBoth, {"", "", ""}},
      {"\x95\x5c", Separators::kBoth, {"\x95", ""}},  // bytes, whatever letter they spell
      {"a\\b/c", Separators::kSlashOnly, {"a\\b", "c"}},
      {"\\", Separators::kSlashOnly, {"\\"}},
      {"d\\..\\x/", Separators::kSlashOnly, {"d\\..\\x", ""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    ByteParts parts(c.name, c.separators);
    std::string_view part;
    while (parts.next(&part)) {
      got.emplace_back(part);
      EXPECT_EQ(parts.at_last(), got.size() == c.parts.size()) << c.name << ", part " << got.size();
    }
    EXPECT_EQ(got, c.parts) << c.name;
    EXPECT_FALSE(parts.next(&part)) << c.name;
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
