// SPDX-License-Identifier: MIT
// The pack as the packer writes it, the same on every platform: OUT judged,
// headers, names and small files gathered in one buffer, each file checked
// against the size the plan saw before and after it is copied. The system
// calls are each platform's (pack_file.h).
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/pack_file.h"
#include "platform/packing.h"

namespace pack::platform {

namespace {

// Headers, names and small files gather here and go out in one write.
constexpr std::size_t kBuffer = std::size_t{1} << 20;
// Files of this size or more are copied on their own; smaller ones are read
// into the buffer, which costs fewer calls.
constexpr std::uint64_t kLarge = std::uint64_t{64} << 10;

// A file of open_file(), closed when it goes.
class OpenFile {
 public:
  explicit OpenFile(NativeFile file) : file_(file) {}
  ~OpenFile() {
    if (file_ != kNoFile) close_file(file_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  NativeFile get() const { return file_; }

 private:
  NativeFile file_;
};

class BufferedPackOut : public PackOut {
 public:
  BufferedPackOut(std::unique_ptr<PackFile> file, std::unique_ptr<char[]> buffer, BeforeData before)
      : file_(std::move(file)), buffer_(std::move(buffer)), before_(std::move(before)) {}

  bool write(std::string_view bytes, std::string* error) override {
    if (bytes.size() > kBuffer - used_ && !flush(error)) return false;
    if (bytes.size() >= kBuffer) return put(bytes.data(), bytes.size(), error);
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
  }

  Copied copy(PackSource& from, const PlannedItem& item, std::string* error) override {
    const OpenFile in(from.open_file(item.name, error));
    if (in.get() == kNoFile) return Copied::kCannotRead;
    switch (file_->sized(in.get(), item.size, error)) {
      case Sized::kAsPlanned:
        break;
      case Sized::kChanged:
        return changed(error);
      case Sized::kUnknown:
        return Copied::kCannotRead;
    }
    if (before_) before_(item.name);
    if (item.size < kLarge) return read_small(in.get(), item.size, error);
    if (!flush(error)) return Copied::kCannotWrite;
    std::string why;
    const Written written = file_->append_file(in.get(), static_cast<std::size_t>(item.size), &why);
    // Cut short before or under the copy, whose ways end where the file does
    // or refuse a file shorter than the range; or grown behind its back,
    // which they do not see.
    std::string ignored;
    if (file_->sized(in.get(), item.size, &ignored) != Sized::kAsPlanned) return changed(error);
    switch (written) {
      case Written::kOk:
        return Copied::kOk;
      case Written::kReadError:
        *error = why;
        return Copied::kCannotRead;
      case Written::kNoMemory:
        *error = "cannot write: " + no_memory_words();
        return Copied::kCannotWrite;
      case Written::kCannotCreate:
        break;
    }
    *error = "cannot write: " + why;
    return Copied::kCannotWrite;
  }

  bool commit(std::string* error) override { return flush(error) && file_->commit(error); }

 private:
  static Copied changed(std::string* error) {
    *error = "changed size while it was packed";
    return Copied::kChanged;
  }

  bool put(const char* bytes, std::size_t size, std::string* error) {
    std::string why;
    if (file_->append(bytes, size, &why)) return true;
    *error = "cannot write: " + why;
    return false;
  }

  bool flush(std::string* error) {
    if (used_ == 0) return true;
    const bool put_all = put(buffer_.get(), used_, error);
    used_ = 0;
    return put_all;
  }

  // Into the buffer, asking for one byte more than the file should hold, so
  // that a file grown since it was looked at shows at no extra call: the
  // read that comes short is at the file's end.
  Copied read_small(NativeFile in, std::uint64_t size, std::string* error) {
    if (kBuffer - used_ < size + 1 && !flush(error)) return Copied::kCannotWrite;
    const auto want = static_cast<std::size_t>(size);
    std::size_t got = 0;
    while (got <= want) {
      const long long n = file_->read(in, buffer_.get() + used_ + got, want + 1 - got, got, error);
      if (n < 0) return Copied::kCannotRead;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
      // A regular file reads short only at its end.
      if (got < want + 1) break;
    }
    if (got != want) return changed(error);
    used_ += got;
    return Copied::kOk;
  }

  std::unique_ptr<PackFile> file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  BeforeData before_;
};

}  // namespace

std::unique_ptr<PackOut> create_pack_out(const PathChar* out, std::string* error, BeforeData before,
                                         FaultHook fault, std::size_t most_per_call) {
  AtOut found = AtOut::kNoName;
  std::unique_ptr<PackFile> file =
      pack_file_at(out, &found, std::move(fault), most_per_call, error);
  if (!file) return nullptr;
  switch (found) {
    case AtOut::kNoName:
      *error = "names no file";
      return nullptr;
    case AtOut::kFolder:
      *error = "a folder, which a pack cannot replace";
      return nullptr;
    case AtOut::kOther:
      // It would be replaced by a file, where the user may have meant to
      // write through it: /dev/null as root, say.
      *error = "not a regular file, which a pack does not replace: remove it first";
      return nullptr;
    case AtOut::kNothing:
    case AtOut::kFile:
      break;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBuffer]);
  std::string why;
  if (!buffer) why = no_memory_words();
  if (!buffer || !file->begin(&why)) {
    *error = "cannot create its temporary file: " + why;
    return nullptr;
  }
  return std::make_unique<BufferedPackOut>(std::move(file), std::move(buffer), std::move(before));
}

}  // namespace pack::platform
