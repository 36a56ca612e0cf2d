// SPDX-License-Identifier: MIT
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/copy_progress.h"

namespace cli {
namespace {

using std::chrono::milliseconds;
using Time = std::chrono::steady_clock::time_point;

// What the progress asks a reporter to draw: each line and its columns, ""
// for an erase.
struct Screen : pack::Reporter {
  void out(const pack::Line&) override {}
  void err(const pack::Line&) override {}
  void status(std::string_view text, std::size_t columns) override {
    drawn.emplace_back(text);
    widths.push_back(columns);
  }
  std::vector<std::string> drawn;
  std::vector<std::size_t> widths;
};

// A progress whose time and terminal width the test sets.
struct Fixture {
  Screen screen;
  Time now{};
  std::optional<std::size_t> columns = 60;
  std::optional<Progress> progress;
  Fixture() {
    progress.emplace(
        screen, [this] { return now; }, [this] { return columns; });
  }
  void at(int ms) { now = Time{} + milliseconds(ms); }
};

TEST(Amount, AsTheLineShowsIt) {
  const struct {
    std::uint64_t bytes;
    const char* shown;
  } cases[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KiB"},
               {1536, "1.5 KiB"},
               {(std::uint64_t{1} << 20) - 1, "1.0 MiB"},
               {std::uint64_t{5} << 30, "5.0 GiB"},
               {std::uint64_t{3} << 40, "3.0 TiB"}};
  for (const auto& c : cases) EXPECT_EQ(amount(c.bytes), c.shown) << c.bytes;
}

// Cut by columns, a wide character taking two, never inside a character.
TEST(Fitting, CutsByColumns) {
  const struct {
    const char* text;
    std::size_t columns;
    const char* kept;
    std::size_t taken;
  } cases[] = {
      {"abcdef", 4, "abcd", 4},
      {"abc", 10, "abc", 3},
      {u8"日本語.txt", 5, u8"日本", 4},
      {u8"日本語.txt", 6, u8"日本語", 6},
      {u8"日本語.txt", 7, u8"日本語.", 7},
      {u8"café", 4, u8"café", 4},
      {u8"a😀b", 2, "a", 1},
      {u8"a😀b", 3, u8"a😀", 3},
      // Stray bytes of no character each take a column.
      {"a\xe6\x97z", 3, "a\xe6\x97", 3},
      {"", 5, "", 0},
  };
  for (const auto& c : cases) {
    std::size_t taken = 99;
    EXPECT_EQ(fitting(c.text, c.columns, &taken), c.kept) << c.text << " in " << c.columns;
    EXPECT_EQ(taken, c.taken) << c.text << " in " << c.columns;
  }
}

TEST(ProgressText, TotalRateAndName) {
  std::size_t taken = 0;
  EXPECT_EQ(progress_text(3 << 20, std::uint64_t{8} << 20, 1 << 20, "src/a.bin", 79, &taken),
            "3.0 MiB of 8.0 MiB  37%  1.0 MiB/s  src/a.bin");
  EXPECT_EQ(taken, 45u);
  // From a pipe: no total.
  EXPECT_EQ(progress_text(2048, std::nullopt, 512, "x", 79, &taken), "2.0 KiB  512 B/s  x");
  EXPECT_EQ(progress_text(10, 10, 0, "x", 79, &taken), "10 B of 10 B  100%  0 B/s  x");
  EXPECT_EQ(progress_text(10, 0, 0, "x", 79, &taken), "10 B of 0 B  0 B/s  x");
  EXPECT_EQ(progress_text(3 << 20, std::uint64_t{8} << 20, 1 << 20, "src/a.bin", 12, &taken),
            "3.0 MiB of 8");
  EXPECT_EQ(taken, 12u);
}

// Nothing in the first second; then at most five times a second, from the
// copy loop and as items begin.
TEST(Progress, FirstAfterASecondThenFiveTimesASecond) {
  Fixture f;
  f.progress->total(1000);
  f.at(500);
  f.progress->item("a", 0);
  f.at(1000);
  f.progress->moved(100);
  EXPECT_TRUE(f.screen.drawn.empty()) << f.screen.drawn[0];
  f.at(1001);
  f.progress->moved(100);
  ASSERT_EQ(f.screen.drawn.size(), 1u);
  EXPECT_EQ(f.screen.drawn[0], "200 B of 1000 B  20%  399 B/s  a");
  f.at(1200);
  f.progress->moved(100);
  f.progress->item("b", 300);
  EXPECT_EQ(f.screen.drawn.size(), 1u);
  f.at(1201);
  f.progress->moved(50);
  ASSERT_EQ(f.screen.drawn.size(), 2u);
  EXPECT_EQ(f.screen.drawn[1], "350 B of 1000 B  35%  499 B/s  b");
}

// The copies tell the progress that exists, and no other.
TEST(Progress, TheCopiesTellIt) {
  {
    Fixture f;
    f.progress->item("a", 0);
    f.at(2000);
    pack::platform::copies::moved(42);
    ASSERT_EQ(f.screen.drawn.size(), 1u);
    EXPECT_EQ(f.screen.drawn[0].substr(0, 5), "42 B ");
    EXPECT_EQ(pack::platform::copies::piece(std::size_t{1} << 30), std::size_t{64} << 20);
    f.progress.reset();
    // Gone, it erases the line.
    EXPECT_EQ(f.screen.drawn.back(), "");
  }
  pack::platform::copies::moved(42);
  EXPECT_EQ(pack::platform::copies::piece(std::size_t{1} << 30), std::size_t{1} << 30);
}

// Cut one column short of the terminal's width, or of 80 where it has none;
// the name shown safely.
TEST(Progress, CutToTheWidthAndSafe) {
  const std::string long_name(200, 'x');
  const struct {
    std::optional<std::size_t> columns;
    const char* name;
    std::size_t most;
    const char* ends;
  } cases[] = {
      {30, "a-very-long-name-of-a-file.bin", 29, nullptr},
      {std::nullopt, "n", 79, "  n"},
      {std::nullopt, long_name.c_str(), 79, nullptr},
      {60, "evil\x1b]0;title\x07\r\n.bin", 59, "evil?]0;title???.bin"},
#ifndef _WIN32
      // (On Windows a name's bytes are the ANSI code page's, which has no
      // such mark.)
      {60,
       "\xe2\x80\xae"
       "txt.exe",
       59, "?txt.exe"},
#endif
  };
  for (const auto& c : cases) {
    Fixture f;
    f.columns = c.columns;
    f.progress->total(1);
    f.progress->item(c.name, 0);
    f.at(1500);
    f.progress->moved(1);
    ASSERT_EQ(f.screen.drawn.size(), 1u) << c.name;
    const std::string& line = f.screen.drawn[0];
    EXPECT_LE(f.screen.widths[0], c.most) << line;
    if (c.ends == nullptr) {
      EXPECT_EQ(f.screen.widths[0], c.most) << line;
    } else {
      EXPECT_EQ(line.substr(line.size() - std::string(c.ends).size()), c.ends) << line;
    }
    for (const char ch : line) EXPECT_FALSE(ch >= 0 && ch < 0x20) << line;
  }
}

}  // namespace
}  // namespace cli
