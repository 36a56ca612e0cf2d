// SPDX-License-Identifier: MIT
// The extractor with its pack file read slowly, as from a slow disk or a
// share: the end-to-end cases that need a run to last past a second start
// this build. The pack is read through its plain reads alone (no view, no
// copy of a range of the file), each piece of 64 KiB waiting the
// milliseconds that ZEDARORAV_TEST_PIECE_DELAY_MS gives (none: no wait), and
// each item's data read as it is written, as from a pipe, so that the copy
// loop tells of each piece; its length is known, as a file's.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "cli/extract_run.h"
#include "platform/entry.h"

namespace {

class SlowStream : public pack::InputStream {
 public:
  SlowStream(std::unique_ptr<pack::InputStream> in, std::chrono::milliseconds delay)
      : in_(std::move(in)), delay_(delay) {}
  std::size_t read(void* buffer, std::size_t n) override {
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    std::size_t got = 0;
    while (got < n) {
      std::this_thread::sleep_for(delay_);
      const std::size_t want = std::min(kPiece, n - got);
      const std::size_t m = in_->read(static_cast<char*>(buffer) + got, want);
      got += m;
      if (m != want) break;
    }
    return got;
  }
  bool seek(std::uint64_t offset) override { return in_->seek(offset); }
  std::optional<std::uint64_t> size() override { return in_->size(); }
  std::uint64_t position() const override { return in_->position(); }
  pack::Fetch fetch(std::size_t n, pack::ItemBuffer& buffer, pack::ItemData* data) override {
    *data = pack::ItemData{};
    data->size = n;
    data->piece = buffer.reserve(pack::kStreamPiece);
    if (data->piece == nullptr) return pack::Fetch::kNoMemory;
    data->stream = this;
    return pack::Fetch::kOk;
  }
  bool room_for(std::size_t, pack::ItemBuffer& buffer) override {
    return buffer.reserve(pack::kStreamPiece) != nullptr;
  }

 private:
  std::unique_ptr<pack::InputStream> in_;
  std::chrono::milliseconds delay_;
};

}  // namespace

int pack::platform::program(int argc, const PathChar* const* argv) {
  const char* ms = std::getenv("ZEDARORAV_TEST_PIECE_DELAY_MS");
  const std::chrono::milliseconds delay(ms != nullptr ? std::atoi(ms) : 0);
  return cli::extract_program(argc, argv, [delay](cli::ExtractStreams& streams) {
    streams.open_pack = [delay](const PathChar* path) -> std::unique_ptr<InputStream> {
      std::unique_ptr<InputStream> in = open_input(path);
      if (!in) return nullptr;
      return std::make_unique<SlowStream>(std::move(in), delay);
    };
  });
}
