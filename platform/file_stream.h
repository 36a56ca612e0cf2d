// SPDX-License-Identifier: MIT
// The pack file as a C stream, read in pieces that every C runtime takes.
// Each platform's file opens it. Large items of a regular file are handed on
// as ranges of it, which the output folder copies without holding them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "pack/input_stream.h"
#include "platform/platform.h"

namespace pack::platform {

class FileStream : public InputStream {
 public:
  // Takes ownership of `f`, not read yet; `length` is known only for a
  // regular file. `buffer`: the stream's, in bytes; 0 for none.
  FileStream(std::FILE* f, std::optional<std::uint64_t> length, ViewHook hook = nullptr,
             std::size_t buffer = kStreamBuffer)
      : f_(f),
        length_(length),
        buffer_(buffer == 0 ? nullptr : new (std::nothrow) char[buffer]),
        hook_(std::move(hook)) {
    // Given by us: glibc takes no size from setvbuf without a buffer.
    if (buffer == 0) {
      std::setvbuf(f_, nullptr, _IONBF, 0);
    } else if (buffer_) {
      std::setvbuf(f_, buffer_.get(), _IOFBF, buffer);
    }
  }
  ~FileStream() override { std::fclose(f_); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  std::size_t read(void* buffer, std::size_t n) override;
  // Each platform's file has its own, for the 64-bit offset.
  bool seek(std::uint64_t offset) override;
  std::optional<std::uint64_t> size() override { return length_; }
  std::uint64_t position() const override { return pos_; }
  // Asks the file system, on each platform in its own way.
  std::uint64_t data_from(std::uint64_t offset) override;
  std::uint64_t hole_from(std::uint64_t offset) override;
  // Maps a view of the file, checking its length first: a view of a file
  // shortened under it is searched as far as the file now goes, a page that
  // faults (SIGBUS, an in-page error) taken as a short read. Each platform
  // has its own, in input.cpp.
  ViewSearch search_in_place(std::uint64_t from, std::uint64_t to, HeaderFinder find) override;
  // The descriptor or HANDLE beneath the C stream: each platform has its own.
  NativeFile native_file() const override;
  Fetch fetch(std::size_t n, ItemBuffer& buffer, ItemData* data) override;
  bool room_for(std::size_t n, ItemBuffer& buffer) override;

 private:
  // Whether an item of n bytes is handed on as a range of the file: a large
  // one, of a file whose length is known.
  bool ranged(std::size_t n) const;

  std::FILE* f_;
  std::optional<std::uint64_t> length_;
  std::unique_ptr<char[]> buffer_;  // the stream's, freed after the stream is closed
  std::uint64_t pos_ = 0;
  ViewHook hook_;
};

}  // namespace pack::platform
