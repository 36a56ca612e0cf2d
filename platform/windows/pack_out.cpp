// SPDX-License-Identifier: MIT
// The pack on Windows: a temporary file beside the target, marked for
// deletion from its creation so that nothing of it outlives the process
// however it ends, renamed over the target through its handle once complete.
// Data is read in pieces of 1 MiB.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "platform/packing.h"
#include "platform/windows/interrupts.h"
#include "platform/windows/pack_names.h"

namespace pack::platform {

namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 20;

class WindowsPackOut : public PackOut {
 public:
  WindowsPackOut(std::wstring target, BeforeData before)
      : target_(std::move(target)), before_(std::move(before)) {}

  ~WindowsPackOut() override {
    if (file_ == INVALID_HANDLE_VALUE) return;
    const windows::HandlerHeldOff held;
    if (!placed_) mark(true);
    CloseHandle(file_);
    windows::set_temporary(INVALID_HANDLE_VALUE);
  }

  bool open(std::string* error) {
    buffer_.reset(new (std::nothrow) char[kBuffer]);
    if (!buffer_) {
      *error = "out of memory";
      return false;
    }
    std::wstring folder = target_.substr(0, target_.find_last_of(L'\\') + 1);
    static std::uint32_t state = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::wstring name = folder;
      for (const char* p = kTempPrefix; *p != '\0'; ++p) name += static_cast<wchar_t>(*p);
      for (int i = 0; i < 6; ++i) {
        state = state * 1664525u + 1013904223u;
        name += static_cast<wchar_t>(kLetters[(state >> 16) % (sizeof kLetters - 1)]);
      }
      const windows::HandlerHeldOff held;
      const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
        *error = "cannot create its temporary file: " + windows::error_text(e);
        return false;
      }
      file_ = h;
      if (!mark(true)) {
        const DWORD e = GetLastError();
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        DeleteFileW(name.c_str());
        *error = "cannot create its temporary file: " + windows::error_text(e);
        return false;
      }
      windows::set_temporary(file_);
      return true;
    }
    *error = "cannot create its temporary file";
    return false;
  }

  bool write(std::string_view bytes, std::string* error) override {
    while (!bytes.empty()) {
      if (used_ == kBuffer && !flush(error)) return false;
      const std::size_t n = std::min(bytes.size(), kBuffer - used_);
      std::memcpy(buffer_.get() + used_, bytes.data(), n);
      used_ += n;
      bytes.remove_prefix(n);
    }
    return true;
  }

  Copied copy(PackSource& from, const PlannedItem& item, std::string* error) override {
    const HANDLE in = from.open_file(item.name, error);
    if (in == INVALID_HANDLE_VALUE) return Copied::kCannotRead;
    const Copied copied = copy_from(in, item, error);
    CloseHandle(in);
    return copied;
  }

  bool commit(std::string* error) override {
    if (!flush(error)) return false;
    // A rename through a handle takes the NT form of the name: "\??\C:\...".
    const std::wstring nt = L"\\??\\" + target_.substr(4);
    const std::size_t name_bytes = nt.size() * sizeof(wchar_t);
    const std::size_t size = sizeof(FILE_RENAME_INFO) + name_bytes;
    std::unique_ptr<std::uint64_t[]> storage(new (std::nothrow) std::uint64_t[size / 8 + 1]);
    if (!storage) {
      *error = "out of memory";
      return false;
    }
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.get());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::wmemcpy(info->FileName, nt.c_str(), nt.size() + 1);
    const windows::HandlerHeldOff held;
    // A file marked for deletion cannot be renamed: the mark is cleared, and
    // set again should the rename fail.
    if (!mark(false) ||
        !SetFileInformationByHandle(file_, FileRenameInfo, info, static_cast<DWORD>(size))) {
      *error = "cannot put it in place: " + windows::error_text(GetLastError());
      mark(true);
      return false;
    }
    placed_ = true;
    windows::set_temporary(INVALID_HANDLE_VALUE);
    const bool closed = CloseHandle(file_) != 0;
    file_ = INVALID_HANDLE_VALUE;
    if (!closed) *error = "cannot write: " + windows::error_text(GetLastError());
    return closed;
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

  bool mark(bool gone) {
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(gone)};
    return SetFileInformationByHandle(file_, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
  }

  bool flush(std::string* error) {
    std::size_t done = 0;
    while (done < used_) {
      DWORD n = 0;
      if (!WriteFile(file_, buffer_.get() + done, static_cast<DWORD>(used_ - done), &n, nullptr) ||
          n == 0) {
        *error = "cannot write: " + windows::error_text(GetLastError());
        return false;
      }
      done += n;
    }
    used_ = 0;
    return true;
  }

  Copied copy_from(HANDLE in, const PlannedItem& item, std::string* error) {
    if (GetFileType(in) != FILE_TYPE_DISK || !size_is(in, item.size)) return changed(error);
    if (before_) before_(item.name);
    std::uint64_t left = item.size;
    // One byte more is asked for at the end: a file grown since it was
    // looked at gives it.
    for (bool past_end = false; !past_end;) {
      if (used_ == kBuffer && !flush(error)) return Copied::kCannotWrite;
      past_end = left == 0;
      const auto want =
          static_cast<DWORD>(past_end ? 1 : std::min<std::uint64_t>(left, kBuffer - used_));
      DWORD got = 0;
      if (!ReadFile(in, buffer_.get() + used_, want, &got, nullptr)) {
        *error = windows::error_text(GetLastError());
        return Copied::kCannotRead;
      }
      if (past_end ? got != 0 : got == 0) return changed(error);
      if (!past_end) {
        used_ += got;
        left -= got;
      }
    }
    return size_is(in, item.size) ? Copied::kOk : changed(error);
  }

  std::wstring target_;  // full, in the long-path form
  BeforeData before_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool placed_ = false;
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

std::unique_ptr<PackOut> create_pack_out(const PathChar* out, std::string* error,
                                         BeforeData before) {
  const std::wstring target = windows::full_long_path(out);
  if (target.size() < 5 || target.back() == L'\\') {
    *error = "names no file";
    return nullptr;
  }
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = "a folder, which a pack cannot replace";
    return nullptr;
  }
  auto pack_out = std::make_unique<WindowsPackOut>(target, std::move(before));
  if (!pack_out->open(error)) return nullptr;
  return pack_out;
}

bool read_whole(const PathChar* path, std::string* bytes, std::string* error) {
  if (path == nullptr) return read_all(GetStdHandle(STD_INPUT_HANDLE), bytes, error);
  const HANDLE in = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    *error = windows::error_text(GetLastError());
    return false;
  }
  const DWORD type = GetFileType(in);
  const bool ok = type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE ? read_all(in, bytes, error)
                                                                   : (*error = "not a file", false);
  CloseHandle(in);
  return ok;
}

}  // namespace pack::platform
