// SPDX-License-Identifier: MIT
// The line at a terminal that shows how far a long run has got.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pack/report.h"
#include "platform/copy_progress.h"

namespace cli {

// The bytes done, of the total where it is known, the rate and the name of
// the item being written, on one line of the error stream, cut to the
// terminal's width. Drawn on the run's one thread, with no timer: as each
// item begins and from the copy loop, which tells it of each piece, once the
// run has taken a second and then at most five times a second. The reporter
// erases it before any other line and at the end.
//
// A program shows it by making one with terminal_progress() as its run
// begins, giving it total() where that is known, and calling item() before
// each item's data is written; the copy loops tell it of the rest.
class Progress final : public pack::platform::CopyProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The terminal's width in columns; none where it cannot be had.
  using Columns = std::function<std::optional<std::size_t>()>;

  static constexpr std::chrono::milliseconds kFirstAfter{1000};
  static constexpr std::chrono::milliseconds kRedrawEvery{200};
  // The width where the terminal's cannot be had.
  static constexpr std::size_t kColumns = 80;

  // From now on the run's copies tell this one how far they got.
  Progress(pack::Reporter& report, Clock clock, Columns columns);
  // The copies tell no one; the line is erased.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The bytes the whole run moves, where it is known before they are read:
  // the packer's files, the length of a pack file past the pack's start.
  void total(std::uint64_t bytes) { total_ = bytes; }
  // The item whose data comes next (its name as stored, shown safely) and
  // the bytes done before it.
  void item(std::string_view name, std::uint64_t done);
  void moved(std::uint64_t bytes) override;

 private:
  void tick();

  pack::Reporter& report_;
  Clock clock_;
  Columns columns_;
  std::chrono::steady_clock::time_point start_;
  std::optional<std::chrono::steady_clock::time_point> drawn_at_;
  // Where the rate is counted from: the first item's start.
  std::optional<std::chrono::steady_clock::time_point> first_at_;
  std::uint64_t first_done_ = 0;
  std::optional<std::uint64_t> total_;
  std::uint64_t done_ = 0;
  std::string name_;  // as drawn
};

// The progress of this run at the error stream, where that is a terminal and
// `wanted`; null elsewhere, where nothing of it is ever drawn.
std::unique_ptr<Progress> terminal_progress(pack::Reporter& report, bool wanted);

// A count of bytes as the line shows it: "512 B", "1.5 MiB".
std::string amount(std::uint64_t bytes);
// The line for these values, cut to fit in `columns` columns, and the
// columns it takes in `*taken`.
std::string progress_text(std::uint64_t done, std::optional<std::uint64_t> total,
                          std::uint64_t per_second, std::string_view name, std::size_t columns,
                          std::size_t* taken);
// The longest start of `text` (UTF-8 where it is well formed) that takes no
// more than `columns` columns, never cutting a character: a wide one takes
// two, any other character or stray byte one. Its columns in `*taken`.
std::string_view fitting(std::string_view text, std::size_t columns, std::size_t* taken);
// Whether a terminal draws `c` two columns wide.
bool draws_wide(char32_t c);

}  // namespace cli
