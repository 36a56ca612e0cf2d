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
    bool link = false;
    const OpenFile in(from.open_file(item, &link, error));
    if (in.get() == kNoFile) return link ? replaced(error, "a link") : Copied::kCannotRead;
    FileState before;
    if (!file_->state(in.get(), &before, error)) return Copied::kCannotRead;
    if (!before.regular) return replaced(error, "what is no regular file");
    if (!same_file(before.id, item.id)) return replaced(error, "another file");
    if (before.size != item.size) return changed_size(error);
    if (before_) before_(item.name);
    const Copied copied = copy_data(in.get(), item.size, error);
    // A small file's read sees it cut short or grown; a large one's ways end
    // where it does or refuse a file shorter than the range, and do not see
    // it grown: its size after the copy tells, before how the copy ended.
    if (copied != Copied::kOk && item.size < kLarge) return copied;
    FileState after;
    std::string ignored;
    if (!file_->state(in.get(), &after, &ignored) || after.size != item.size) {
      return changed_size(error);
    }
    if (copied != Copied::kOk) return copied;
    // Written over at the same size, which only its times tell.
    if (after.modified != before.modified || after.changed != before.changed) {
      *error = "changed while it was packed";
      return Copied::kChanged;
    }
    return Copied::kOk;
  }

  bool commit(std::string* error) override { return flush(error) && file_->commit(error); }

 private:
  static Copied changed_size(std::string* error) {
    *error = "changed size while it was packed";
    return Copied::kChanged;
  }

  static Copied replaced(std::string* error, const char* by) {
    *error = std::string("replaced by ") + by + " since it was walked";
    return Copied::kReplaced;
  }

  // Where the walk knew the file's identity, whether this is that file.
  static bool same_file(const FileId& now, const FileId& walked) {
    return !walked.known || (now.known && now.volume == walked.volume && now.file == walked.file);
  }

  // The file's data after what the pack holds: small ones into the buffer,
  // large ones by the ways of copying.
  Copied copy_data(NativeFile in, std::uint64_t size, std::string* error) {
    if (size < kLarge) return read_small(in, size, error);
    if (!flush(error)) return Copied::kCannotWrite;
    std::string why;
    switch (file_->append_file(in, static_cast<std::size_t>(size), &why)) {
      case Written::kOk:
        return Copied::kOk;
      case Written::kReadError:
        *error = why;
        return Copied::kCannotRead;
      case Written::kNoMemory:
        *error = "cannot write: " + no_memory_words();
        return Copied::kCannotWrite;
      case Written::kCannotCreate:
      case Written::kKept:  // not of a pack being written
        break;
    }
    *error = "cannot write: " + why;
    return Copied::kCannotWrite;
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
    if (got != want) return changed_size(error);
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
  return create_pack_out(out, nullptr, error, std::move(before), std::move(fault), most_per_call);
}

std::unique_ptr<PackOut> create_pack_out(const PathChar* out, const PathChar* stub,
                                         std::string* error, BeforeData before, FaultHook fault,
                                         std::size_t most_per_call) {
  AtOut found = AtOut::kNothing;
  std::unique_ptr<PackFile> file =
      out == nullptr ? standard_output_pack_file(std::move(fault), most_per_call)
                     : pack_file_at(out, &found, std::move(fault), most_per_call, error);
  if (!file) return nullptr;
  if (stub != nullptr) file->take_execute_bits(stub);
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
    case AtOut::kReadOnly:
      *error = "a read-only file, which a pack does not replace: clear its read-only flag first";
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
