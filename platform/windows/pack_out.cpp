// SPDX-License-Identifier: MIT
// The pack's system calls on Windows (platform/pack_out.cpp writes it):
// written through the temporary file that an item is written through, beside
// the target and marked for deletion from its creation, and renamed over the
// target through its handle as an item replaces a file. Files' data comes by
// the ways that copy an item.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/pack_file.h"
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

std::string reason(const char* what, DWORD error) {
  return std::string(what) + ": " + windows::error_text(error);
}

std::int64_t ticks(const FILETIME& t) {
  return static_cast<std::int64_t>(std::uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime);
}

class WindowsPackFile : public PackFile {
 public:
  // `kept`: the attributes of the file it replaces that it keeps.
  WindowsPackFile(std::wstring target, bool exists, DWORD kept, FaultHook fault,
                  std::size_t most_per_call)
      : target_(std::move(target)),
        exists_(exists),
        kept_(kept),
        steps_(std::move(fault), most_per_call),
        file_(steps_) {}

  bool begin(std::string* why) override {
    if (!file_.open(std::wstring_view(target_).substr(0, target_.find_last_of(L'\\') + 1)) ||
        (kept_ != 0 && !file_.keep_attributes(kept_))) {
      *why = windows::error_text(GetLastError());
      return false;
    }
    return true;
  }

  // Read on from where the reads before left the file, which is `at`: it is
  // read only from its start, one piece after another.
  long long read(NativeFile in, char* into, std::size_t want, std::uint64_t,
                 std::string* why) override {
    DWORD n = 0;
    if (steps_.fail(Step::kRead) ||
        !ReadFile(handle_of(in), into, static_cast<DWORD>(want), &n, nullptr)) {
      *why = windows::error_text(GetLastError());
      return -1;
    }
    return n;
  }

  bool state(NativeFile in, FileState* state, std::string* why) override {
    const HANDLE h = handle_of(in);
    BY_HANDLE_FILE_INFORMATION info{};
    const windows::FileIdentity id = windows::identity_of(h, &info);
    if (!id.known) {
      *why = windows::error_text(GetLastError());
      return false;
    }
    state->regular =
        GetFileType(h) == FILE_TYPE_DISK &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    state->size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    state->id = FileId{id.volume, id.index, true, false};
    state->modified = ticks(info.ftLastWriteTime);
    // The change time, which a program cannot set back as it can the time of
    // last write, where the file system keeps one.
    FILE_BASIC_INFO basic{};
    state->changed = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
                         ? basic.ChangeTime.QuadPart
                         : state->modified;
    return true;
  }

  bool commit(std::string* error) override {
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
  Written write(const ItemData& data, std::string* why) override {
    const Written written = file_.write(data);
    if (written != Written::kOk) *why = windows::error_text(GetLastError());
    return written;
  }

  std::wstring target_;  // full, in the long-path form
  bool exists_;          // a file stood at the target when the pack was begun
  DWORD kept_;
  Steps steps_;  // before the file, which keeps it
  TemporaryFile file_;
};

// The pack for the standard output, whole in a file of the temporary folder
// before a byte is sent, deleted when its handle closes, however the process
// ends. The files packed are read as for a pack beside OUT.
class StandardOutputFile : public WindowsPackFile {
 public:
  StandardOutputFile(FaultHook fault, std::size_t most_per_call)
      : WindowsPackFile(std::wstring(), false, 0, fault, most_per_call),
        write_steps_(fault, most_per_call) {}

  bool begin(std::string* why) override {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
      *why = windows::error_text(GetLastError());
      return false;
    }
    for (unsigned attempt = 0; attempt < 100 && !file_; ++attempt) {
      const std::wstring name = std::wstring(folder, length) + L".zedarorav-" +
                                std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(GetTickCount() + attempt);
      file_.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                              nullptr));
      if (!file_ && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file_) {
      *why = windows::error_text(GetLastError());
      return false;
    }
    return true;
  }

  // Through the handle: the bytes go out as they are, whatever the C
  // runtime's mode of stdout, which is made binary all the same.
  bool commit(std::string* error) override {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    constexpr DWORD kPiece = DWORD{1} << 20;
    const std::unique_ptr<char[]> piece(new (std::nothrow) char[kPiece]);
    LARGE_INTEGER start{};
    if (!piece) {
      *error = "cannot send it to the standard output: " + no_memory_words();
      return false;
    }
    if (!SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN)) {
      *error = reason("cannot send it to the standard output", GetLastError());
      return false;
    }
    while (true) {
      DWORD got = 0;
      if (!ReadFile(file_.get(), piece.get(), kPiece, &got, nullptr)) {
        *error = reason("cannot send it to the standard output", GetLastError());
        return false;
      }
      if (got == 0) return true;
      for (DWORD done = 0; done < got;) {
        DWORD n = 0;
        if (!WriteFile(out, piece.get() + done, got - done, &n, nullptr) || n == 0) {
          *error = reason("cannot send it to the standard output", GetLastError());
          return false;
        }
        done += n;
      }
    }
  }

 private:
  Written write(const ItemData& data, std::string* why) override {
    const Written written = windows::write_item(file_.get(), data, write_steps_);
    if (written != Written::kOk) *why = windows::error_text(GetLastError());
    return written;
  }

  Steps write_steps_;  // before the file, which keeps it
  Handle file_;
};

// What stands at `target` (full, long or in the device namespace) with its
// `attributes`, as POSIX tells it: a link (a symbolic link or a junction,
// whatever it leads to) and a device are not replaced, as a FIFO or
// /dev/null is not there.
AtOut at_out(const std::wstring& target, DWORD attributes) {
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return AtOut::kOther;
  }
  // NUL, CON and COM1 ("\\\\.\\NUL" in full) have no attributes, or those of a
  // file: opened, they are no file on a disk, or do not open at all.
  const bool device =
      target.compare(0, 4, L"\\\\.\\") == 0 && target.find(L'\\', 4) == std::wstring::npos;
  if (attributes != INVALID_FILE_ATTRIBUTES || device) {
    const Handle h(CreateFileW(
        target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (h ? GetFileType(h.get()) != FILE_TYPE_DISK : device) return AtOut::kOther;
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) return AtOut::kNothing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return AtOut::kFolder;
  return attributes & FILE_ATTRIBUTE_READONLY ? AtOut::kReadOnly : AtOut::kFile;
}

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

std::unique_ptr<PackFile> pack_file_at(const PathChar* out, AtOut* found, FaultHook fault,
                                       std::size_t most_per_call, std::string*) {
  // A path that the user gives is taken as given, in the device namespace too.
  const std::wstring target = windows::long_path(out, windows::DeviceNamespace::kKept);
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (target.size() < 5 || target.back() == L'\\') {
    *found = AtOut::kNoName;
  } else {
    attributes = GetFileAttributesW(target.c_str());
    *found = at_out(target, attributes);
  }
  const DWORD kept = *found == AtOut::kFile ? attributes & windows::kKeptAttributes : 0;
  return std::make_unique<WindowsPackFile>(target, attributes != INVALID_FILE_ATTRIBUTES, kept,
                                           std::move(fault), most_per_call);
}

std::unique_ptr<PackFile> standard_output_pack_file(FaultHook fault, std::size_t most_per_call) {
  return std::make_unique<StandardOutputFile>(std::move(fault), most_per_call);
}

// The file that standard output goes to, by its full name; none for a pipe.
NativePath standard_output_path() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (GetFileType(out) != FILE_TYPE_DISK) return NativePath();
  wchar_t name[32768];
  const DWORD n = GetFinalPathNameByHandleW(out, name, 32768, FILE_NAME_NORMALIZED);
  return n > 0 && n < 32768 ? NativePath(name, n) : NativePath();
}

std::string no_memory_words() { return windows::error_text(ERROR_NOT_ENOUGH_MEMORY); }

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
