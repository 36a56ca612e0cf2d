// SPDX-License-Identifier: MIT
#include "cli/progress.h"

#include <cstdio>
#include <utility>

#include "platform/platform.h"

namespace cli {

namespace {

namespace platform = pack::platform;

// A name as the line draws it, in UTF-8 where the platform can read it so:
// every control or invisible character '?', as every line prints names.
std::string drawn_name(std::string_view stored) {
  const std::optional<std::string> utf8 = platform::name_in_utf8(std::string(stored));
  std::string name =
      utf8 ? pack::shown(*utf8, pack::C1::kControls) : pack::shown(stored, platform::printed_c1());
  // A zero byte may still be in the name after shown(), so it is drawn as '?' like the other
  // control characters.
  for (char& c : name) {
    if (c == '\0') c = '?';
  }
  return name;
}

}  // namespace

bool draws_wide(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  // East Asian wide and full-width characters, and the emoji drawn so.
  static constexpr Range kWide[] = {
      {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
      {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},
      {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD},
      {0x30000, 0x3FFFD},
  };
  for (const Range& r : kWide) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

std::string_view fitting(std::string_view text, std::size_t columns, std::size_t* taken) {
  std::size_t used = 0, i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    // An ASCII byte skips the decoder. It and a stray byte both leave n at 0, which counts below
    // as one byte and one column.
    std::size_t n = static_cast<unsigned char>(text[i]) < 0x80 ? 0 : pack::utf8_length(text, i, &c);
    const std::size_t width = n > 0 && draws_wide(c) ? 2 : 1;
    if (n == 0) n = 1;
    // Tested before anything is added, so a wide character that would cross the edge is left out
    // whole: of three wide characters in 5 columns, two are kept and 4 columns taken.
    if (used + width > columns) break;
    used += width;
    i += n;
  }
  *taken = used;
  return text.substr(0, i);
}

std::string amount(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // From 1023.95 on, "%.1f" would print 1024.0, so the next unit is taken: 1048575 bytes show as
  // "1.0 MiB", not "1024.0 KiB".
  while (value >= 1023.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string progress_text(std::uint64_t done, std::optional<std::uint64_t> total,
                          std::uint64_t per_second, std::string_view name, std::size_t columns,
                          std::size_t* taken) {
  std::string line = amount(done);
  if (total) {
    line += " of " + amount(*total);
    // A total of zero shows no percentage, which would need a division by zero.
    if (*total > 0) {
      // The cast drops the fraction: 3 MiB of 8 MiB is 37.5 and shows as 37%. A count past the
      // total stays at 100%.
      const auto percent =
          done >= *total
              ? 100
              : static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(*total));
      line += "  " + std::to_string(percent) + "%";
    }
  }
  // The name goes last, so a narrow terminal cuts it before the figures.
  line += "  " + amount(per_second) + "/s  ";
  line += name;
  return std::string(fitting(line, columns, taken));
}

// start_ is read through clock_, so clock_ must stay declared before it in the class. The copies
// are told of this object only once its members are set.
Progress::Progress(pack::Reporter& report, Clock clock, Columns columns)
    : report_(report), clock_(std::move(clock)), columns_(std::move(columns)), start_(clock_()) {
  platform::tell_copies_to(this);
}

// Detached first, so that no later copy calls an object that is gone; the empty status then erases
// the line.
Progress::~Progress() {
  platform::tell_copies_to(nullptr);
  report_.status({}, 0);
}

// Sets the count outright, where moved() adds to it, so each item starts from the caller's own
// figure. Only the first item sets where the rate is counted from.
void Progress::item(std::string_view name, std::uint64_t done) {
  name_ = drawn_name(name);
  done_ = done;
  if (!first_at_) {
    first_at_ = clock_();
    first_done_ = done;
  }
  tick();
}

void Progress::moved(std::uint64_t bytes) {
  done_ += bytes;
  tick();
}

void Progress::tick() {
  const auto now = clock_();
  // At exactly 1000 ms nothing is drawn yet, but a redraw is allowed at exactly 200 ms: a line
  // drawn at 1001 may be drawn again at 1201.
  if (now - start_ <= kFirstAfter) return;
  if (drawn_at_ && now - *drawn_at_ < kRedrawEvery) return;
  drawn_at_ = now;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - first_at_.value_or(start_))
          .count();
  // The min() keeps the unsigned subtraction from wrapping should done_ be below first_done_.
  const std::uint64_t moved = done_ - std::min(done_, first_done_);
  // With a first item at 500 ms, 200 bytes by 1001 ms give 200 * 1000 / 501, or 399 B/s. No
  // elapsed millisecond gives 0.
  const std::uint64_t per_second =
      ms > 0
          ? static_cast<std::uint64_t>(static_cast<double>(moved) * 1000 / static_cast<double>(ms))
          : 0;
  const std::size_t width = columns_().value_or(kColumns);
  std::size_t taken = 0;
  // A line as wide as the terminal would leave the cursor past its edge,
  // where the next character wraps.
  const std::string text =
      progress_text(done_, total_, per_second, name_, width > 1 ? width - 1 : 1, &taken);
  report_.status(text, taken);
}

std::unique_ptr<Progress> terminal_progress(pack::Reporter& report, bool wanted) {
  // With null no Progress is registered with the copies, and callers must test the pointer before
  // use.
  if (!wanted || !platform::is_terminal(stderr)) return nullptr;
  return std::make_unique<Progress>(
      report, [] { return std::chrono::steady_clock::now(); },
      [] { return platform::terminal_columns(stderr); });
}

}  // namespace cli
