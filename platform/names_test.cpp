// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "pack/output_folder.h"
#include "platform/platform.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using test::ScratchTest;
namespace fs = std::filesystem;

class NamesTest : public ScratchTest {};

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The working folder's judging of a name, with its reason, before anything
// is written: the rules of the name itself everywhere; on Windows also the
// names Windows cannot create as they are (devices, reserved characters,
// streams, parts it would shorten, parts too long), which POSIX creates.
TEST_F(NamesTest, AcceptJudgesWithItsReason) {
  struct NameCase {
    std::string name;
    Refusal posix;
    Refusal windows;
  };
  constexpr Refusal kNone = Refusal::kNone;
  constexpr Refusal kInvalid = Refusal::kInvalidName;
  const NameCase cases[] = {
      {"x", kNone, kNone},
      {"sub/x", kNone, kNone},
      {"a.b", kNone, kNone},
      {" a", kNone, kNone},
      {"COM10", kNone, kNone},
      {"NULL", kNone, kNone},
      {"CONSOLE.txt", kNone, kNone},
      {"x.", kNone, kInvalid},
      {"x ", kNone, kInvalid},
      {"x. ", kNone, kInvalid},
      {"CON", kNone, kInvalid},
      {"nul.txt", kNone, kInvalid},
      {"Aux .tar.gz", kNone, kInvalid},
      {"com1", kNone, kInvalid},
      {"LPT9.log", kNone, kInvalid},
      {"CONOUT$", kNone, kInvalid},
      {"sub/prn", kNone, kInvalid},
      {"a<b", kNone, kInvalid},
      {"a>b", kNone, kInvalid},
      {"a\"b", kNone, kInvalid},
      {"a|b", kNone, kInvalid},
      {"a?", kNone, kInvalid},
      {"*", kNone, kInvalid},
      {"tab\tx", kNone, kInvalid},
      {"x\x1f", kNone, kInvalid},
      {"file:stream", kNone, kInvalid},
      {"file.txt::$DATA", kNone, kInvalid},
      {std::string(255, 'l'), kNone, kNone},
      {"sub/" + std::string(256, 'l'), kInvalid, kInvalid},
      // Judged on the characters before the folder is looked at.
      {"sub./x", Refusal::kNoFolder, kInvalid},
      {"sub /x", Refusal::kNoFolder, kInvalid},
      {"missing/x", Refusal::kNoFolder, Refusal::kNoFolder},
      {"CON/x", Refusal::kNoFolder, Refusal::kNoFolder},
      {"sub", Refusal::kNotReplaceable, Refusal::kNotReplaceable},
      {"", kInvalid, kInvalid},
      {".", kInvalid, kInvalid},
      {"sub/", kInvalid, kInvalid},
      {absolute("x"), Refusal::kAbsolute, Refusal::kAbsolute},
      {absolute("x", '\\'), Refusal::kAbsolute, Refusal::kAbsolute},
      {on_this_drive("C:x"), Refusal::kAbsolute, Refusal::kAbsolute},
      {"sub/../x", Refusal::kDotDot, Refusal::kDotDot},
      {"CON/../x", Refusal::kDotDot, Refusal::kDotDot},
  };
  fs::create_directory("sub");
  const std::unique_ptr<OutputFolder> folder = platform::working_folder();
  for (const NameCase& c : cases) {
    const Refusal expected = kWindows ? c.windows : c.posix;
    Refusal why = Refusal::kNotReplaceable;
    if (expected == Refusal::kNotReplaceable) why = Refusal::kNone;
    const std::unique_ptr<Target> target = folder->accept(c.name, kNoFile, &why);
    EXPECT_EQ(why, expected) << c.name;
    EXPECT_EQ(target != nullptr, expected == Refusal::kNone) << c.name;
  }
  // Nothing written, not even a temporary file.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator("."), {}), 1);
}

}  // namespace
}  // namespace pack
