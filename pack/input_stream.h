// SPDX-License-Identifier: MIT
// The pack file as the reader sees it: read forward, seek, and its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace pack {

// An open file of the operating system, which only the platform's code
// looks into: a descriptor on POSIX, a HANDLE on Windows, each held here as
// a number wide enough for either. kNoFile for none, which is -1 on both
// (INVALID_HANDLE_VALUE is the HANDLE -1).
using NativeFile = std::intptr_t;
constexpr NativeFile kNoFile = -1;

// The data buffer, never filled with zeros. Small items reuse it from item to
// item; a larger one's room is given back once its item is done, so that a
// run waiting for its next item holds no more than this.
class ItemBuffer {
 public:
  static constexpr std::size_t kKeptBetweenItems = std::size_t{1} << 20;
  // A buffer of at least n bytes, or nullptr if it cannot be had.
  char* reserve(std::size_t n);
  // The item is done: room beyond kKeptBetweenItems is released.
  void end_item();
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

class InputStream;

// Items of this size or more from an input whose length is unknown (a pipe)
// are read as they are written, this much at a time, so that none is held
// whole: the data may never come, and its size is only claimed.
constexpr std::size_t kStreamedAtLeast = ItemBuffer::kKeptBetweenItems;
constexpr std::size_t kStreamPiece = ItemBuffer::kKeptBetweenItems;

// An item's data as the output folder takes it: bytes in memory, a range of
// the open pack file, which the folder copies the cheapest way it has, or
// bytes still to be read from the input.
struct ItemData {
  std::size_t size = 0;
  const char* bytes = nullptr;  // the data, where `file` is kNoFile and `stream` null
  NativeFile file = kNoFile;    // else the pack, from `offset` on
  std::uint64_t offset = 0;
  // Else the next `size` bytes of `stream`, read through `piece`, a buffer of
  // kStreamPiece bytes. Where the file fails, the stream is left where the
  // write stopped, and the reader reads the rest by.
  InputStream* stream = nullptr;
  char* piece = nullptr;
};

// How a search of a stretch of the input in place, through a view of it
// mapped into memory, ended.
enum class Scanned {
  kFound,     // at `hit`
  kNone,      // no header in the stretch
  kShort,     // the input turned out shorter than the stretch, or a page of
              // it could not be read; what was there has been searched
  kUnmapped,  // no view could be had: nothing searched
};
struct ViewSearch {
  Scanned end = Scanned::kUnmapped;
  std::uint64_t hit = 0;
  unsigned char header[16] = {};  // the bytes found at `hit`
};
// The search within a view: the first position in [begin, end - 16] that
// holds a pack header, or nullptr.
using HeaderFinder = const unsigned char* (*)(const unsigned char*, const unsigned char*);

enum class Fetch {
  kOk,
  kNoMemory,  // no room could be had for the bytes
  kShort,     // fewer bytes could be read
};

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to n bytes; fewer means end of file or a read error.
  virtual std::size_t read(void* buffer, std::size_t n) = 0;
  virtual bool seek(std::uint64_t offset) = 0;
  // The length of the whole input, where the platform can tell it.
  virtual std::optional<std::uint64_t> size() = 0;
  // The offset of the next byte read.
  virtual std::uint64_t position() const = 0;
  // The first offset at or behind `offset` that may hold data: behind a hole,
  // where the input knows its holes. Does not move the position.
  virtual std::uint64_t data_from(std::uint64_t offset) { return offset; }
  // The first offset at or behind `offset` where a hole begins, where the
  // input knows its holes; past its end where it knows none.
  virtual std::uint64_t hole_from(std::uint64_t) { return UINT64_MAX; }
  // Runs `find` over bytes [from, to) of the input where they can be mapped
  // into memory, so that they are searched without being copied. Does not
  // move the position.
  virtual ViewSearch search_in_place(std::uint64_t, std::uint64_t, HeaderFinder) {
    return ViewSearch{};
  }
  // The file itself, where the platform has one: the output folder refuses
  // to replace it, and copies ranges of it.
  virtual NativeFile native_file() const { return kNoFile; }
  // The bytes left behind the position, where the length is known.
  std::optional<std::uint64_t> remaining() {
    const std::optional<std::uint64_t> length = size();
    if (!length) return std::nullopt;
    return *length > position() ? *length - position() : 0;
  }
  // Makes the next n bytes available as *data and moves past them. They are
  // read into `buffer` unless the stream can offer them some cheaper way; they
  // stay valid until the next call. Where the length is unknown, a large
  // item is not read here at all: *data tells the folder to read it from
  // this stream as it writes, through a piece of `buffer`.
  virtual Fetch fetch(std::size_t n, ItemBuffer& buffer, ItemData* data);
  // Whether fetch(n) would find room for the bytes, judged without reading
  // them. Room taken in `buffer` for it is kept for the fetch.
  virtual bool room_for(std::size_t n, ItemBuffer& buffer) {
    return n == 0 || buffer.reserve(streamed(n) ? kStreamPiece : n) != nullptr;
  }

 protected:
  // Whether an item of n bytes is read as it is written.
  bool streamed(std::size_t n) { return n >= kStreamedAtLeast && !size(); }
};

// An input held in memory: unit tests and the fuzzers read through it.
class MemoryStream : public InputStream {
 public:
  explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t read(void* buffer, std::size_t n) override {
    std::size_t left = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
    if (n > left) n = left;
    if (n == 0) return 0;
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  bool seek(std::uint64_t offset) override {
    pos_ = offset;
    return true;
  }
  std::optional<std::uint64_t> size() override { return bytes_.size(); }
  std::uint64_t position() const override { return pos_; }

 private:
  std::string bytes_;
  std::uint64_t pos_ = 0;
};

}  // namespace pack
