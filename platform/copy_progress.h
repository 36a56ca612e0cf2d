// SPDX-License-Identifier: MIT
// How far the copy of an item's data has got, told a piece at a time to the
// line that shows a long run's progress at a terminal (cli/progress.h). Only
// a run that shows that line sets one; the unpacker and the lister never do,
// and their copies go as they always have.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pack::platform {

class CopyProgress {
 public:
  // While the line is shown, one call of a way of copying moves no more than
  // this, so that the line is redrawn however large the item.
  static constexpr std::size_t kMostPerPiece = std::size_t{64} << 20;

  // `bytes` more of the item's data are in its file.
  virtual void moved(std::uint64_t bytes) = 0;

 protected:
  ~CopyProgress() = default;
};

namespace copies {

// The one the copies of the run tell, or null. A program has one thread, and
// sets it once its line can be shown.
inline CopyProgress* g_told = nullptr;

// The bytes one call of a way of copying asks for, where it would ask for
// `want`: no more than a piece while a line shows the progress.
inline std::size_t piece(std::size_t want) {
  return g_told == nullptr ? want : std::min(want, CopyProgress::kMostPerPiece);
}

// Tells of `bytes` moved, where a line shows the progress.
inline void moved(std::uint64_t bytes) {
  if (g_told != nullptr) g_told->moved(bytes);
}

}  // namespace copies

// Has the copies from now on tell `progress` how far they got; null for
// none, as at start.
inline void tell_copies_to(CopyProgress* progress) { copies::g_told = progress; }

}  // namespace pack::platform
