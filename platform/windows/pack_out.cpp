// SPDX-License-Identifier: MIT
// The pack on Windows: written through the temporary file that an item is
// written through, beside the target and marked for deletion from its
// creation, and renamed over the target through its handle as an item
// replaces a file. Files' data comes by the ways that copy an item.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/packing.h"
#include "platform/windows/handle.h"
#include "platform/windows/item_copy.h"
#include "platform/windows/names.h"
#include "platform/windows/steps.h"
#include "platform/windows/temporary_file.h"

namespace pack::platform {

namespace {

using windows::Steps;
using windows::TemporaryFile;

// Headers, names and small files gather here and go out in one write.
constexpr std::size_t kBuffer = std::size_t{1} << 20;
// Files of this size or more are copied on their own; smaller ones are read
// into the buffer, which costs fewer calls.
constexpr std::uint64_t kLarge = std::uint64_t{64} << 10;

std::string reason(const char* what, DWORD error) {
  return std::string(what) + ": " + windows::error_text(error);
}

class WindowsPackOut : public PackOut {
 public:
  WindowsPackOut(std::wstring target, bool exists, BeforeData before, FaultHook fault,
                 std::size_t most_per_call)
      : target_(std::move(target)),
        exists_(exists),
        before_(std::move(before)),
        steps_(std::move(fault), most_per_call),
        file_(steps_) {}

  bool open(std::string* error) {
    buffer_.reset(new (std::nothrow) char[kBuffer]);
    if (!buffer_) {
      *error = reason("cannot create its temporary file", ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    if (!file_.open(std::wstring_view(target_).substr(0, target_.find_last_of(L'\\') + 1))) {
      *error = reason("cannot create its temporary file", GetLastError());
      return false;
    }
    return true;
  }

  bool write(std::string_view bytes, std::string* error) override {
    if (bytes.size() > kBuffer - used_ && !flush(error)) return false;
    if (bytes.size() >= kBuffer) return put(bytes.data(), bytes.size(), error);
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
  }

  Copied copy(PackSource& from, const PlannedItem& item, std::string* error) override {
    const Handle in(handle_of(from.open_file(item.name, error)));
    if (!in) return Copied::kCannotRead;
    return copy_from(in.get(), item, error);
  }

  bool commit(std::string* error) override {
    if (!flush(error)) return false;
    TemporaryFile::Placed placed = file_.commit(target_, exists_);
    // Made by another program since the pack was begun.
    if (placed == TemporaryFile::Placed::kTaken) placed = file_.commit(target_, true);
    if (placed != TemporaryFile::Placed::kDone) {
      *error = reason("cannot put it in place", GetLastError());
      return false;
    }
    if (!file_.close()) {
      *error = reason("cannot write", GetLastError());
      return false;
    }
    return true;
  }

 private:
  static Copied changed(std::string* error) {
    *error = "changed size while it was packed";
    return Copied::kChanged;
  }

  static bool size_is(HANDLE in, std::uint64_t size) {
    LARGE_INTEGER length{};
    return GetFileSizeEx(in, &length) && static_cast<std::uint64_t>(length.QuadPart) == size;
  }

  bool put(const char* bytes, std::size_t size, std::string* error) {
    ItemData data;
    data.size = size;
    data.bytes = bytes;
    if (file_.write(data) == Written::kOk) return true;
    *error = reason("cannot write", GetLastError());
    return false;
  }

  bool flush(std::string* error) {
    if (used_ == 0) return true;
    const bool put_all = put(buffer_.get(), used_, error);
    used_ = 0;
    return put_all;
  }

  Copied copy_from(HANDLE in, const PlannedItem& item, std::string* error) {
    if (GetFileType(in) != FILE_TYPE_DISK || !size_is(in, item.size)) return changed(error);
    if (before_) before_(item.name);
    if (item.size < kLarge) return read_small(in, item.size, error);
    if (!flush(error)) return Copied::kCannotWrite;
    ItemData data;
    data.size = static_cast<std::size_t>(item.size);
    data.file = native_file_of(in);
    const Written written = file_.write(data);
    const DWORD copy_error = GetLastError();
    // Cut short before the copy, whose ways refuse a file shorter than the
    // range, or grown behind its back, which they do not see.
    if (!size_is(in, item.size)) return changed(error);
    switch (written) {
      case Written::kOk:
        return Copied::kOk;
      case Written::kReadError:
        *error = windows::error_text(copy_error);
        return Copied::kCannotRead;
      case Written::kNoMemory:
        *error = reason("cannot write", ERROR_NOT_ENOUGH_MEMORY);
        return Copied::kCannotWrite;
      case Written::kCannotCreate:
        break;
    }
    *error = reason("cannot write", copy_error);
    return Copied::kCannotWrite;
  }

  // Into the buffer, asking for one byte more than the file should hold, so
  // that a file grown since it was looked at shows at no extra call.
  Copied read_small(HANDLE in, std::uint64_t size, std::string* error) {
    if (kBuffer - used_ < size + 1 && !flush(error)) return Copied::kCannotWrite;
    const auto want = static_cast<DWORD>(size);
    DWORD got = 0;
    while (got <= want) {
      DWORD n = 0;
      if (steps_.fail(Step::kRead) ||
          !ReadFile(in, buffer_.get() + used_ + got, want + 1 - got, &n, nullptr)) {
        *error = windows::error_text(GetLastError());
        return Copied::kCannotRead;
      }
      if (n == 0) break;
      got += n;
      // A file on disk reads short only at its end.
      if (got < want + 1) break;
    }
    if (got != want) return changed(error);
    used_ += got;
    return Copied::kOk;
  }

  std::wstring target_;  // full, in the long-path form
  bool exists_;          // a file stood at the target when the pack was begun
  BeforeData before_;
  Steps steps_;  // before the file, which keeps it
  TemporaryFile file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

bool read_all(HANDLE in, std::string* bytes, std::string* error) {
  char piece[1 << 16];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(in, piece, sizeof piece, &got, nullptr)) {
      const DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE) return true;  // the writing end closed
      *error = windows::error_text(e);
      return false;
    }
    if (got == 0) return true;
    bytes->append(piece, got);
  }
}

}  // namespace

std::unique_ptr<PackOut> create_pack_out(const PathChar* out, std::string* error, BeforeData before,
                                         FaultHook fault, std::size_t most_per_call) {
  // A path that the user gives is taken as given, in the device namespace too.
  const std::wstring target = windows::long_path(out, windows::DeviceNamespace::kKept);
  if (target.size() < 5 || target.back() == L'\\') {
    *error = "names no file";
    return nullptr;
  }
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = "a folder, which a pack cannot replace";
    return nullptr;
  }
  auto pack_out =
      std::make_unique<WindowsPackOut>(target, attributes != INVALID_FILE_ATTRIBUTES,
                                       std::move(before), std::move(fault), most_per_call);
  if (!pack_out->open(error)) return nullptr;
  return pack_out;
}

bool read_whole(const PathChar* path, std::string* bytes, std::string* error) {
  if (path == nullptr) return read_all(GetStdHandle(STD_INPUT_HANDLE), bytes, error);
  const Handle in(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) {
    *error = windows::error_text(GetLastError());
    return false;
  }
  const DWORD type = GetFileType(in.get());
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
    *error = "not a file";
    return false;
  }
  return read_all(in.get(), bytes, error);
}

}  // namespace pack::platform
