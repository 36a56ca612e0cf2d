// SPDX-License-Identifier: MIT
#include "platform/windows/temporary_file.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>

#include "platform/windows/interrupts.h"

namespace pack::platform::windows {

namespace {

// The largest view of the pack mapped at once: the address space an item
// takes stays the same at every item size.
constexpr std::size_t kView = std::size_t{64} << 20;
// The piece read at once where no view can be had.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;
// How long a target held elsewhere is waited for, all tries together.
constexpr DWORD kHeldPatienceMs = 2000;

// Whether a write failed because the kernel could not read the view it was
// given: the pack, not the target, is at fault (a pack on a share that went
// away, or cut short under us by a program Windows does not stop).
bool view_unreadable(DWORD error) { return error == ERROR_NOACCESS || error == ERROR_SWAPERROR; }

// Whether the pack now ends before `end`.
bool shorter_than(HANDLE pack, std::uint64_t end) {
  LARGE_INTEGER length{};
  return GetFileSizeEx(pack, &length) && static_cast<std::uint64_t>(length.QuadPart) < end;
}

// Whether a rename over `target` failed only because another program holds
// it for a moment, as indexers, sync clients and virus scanners do.
bool held_elsewhere(DWORD error, const std::wstring& target) {
  if (error == ERROR_SHARING_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  // Denied for good: a file made read-only or a folder since it was judged.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// The position of the pack's file pointer, which the C stream reads from,
// put back when the fallback's reads are done.
class PointerKept {
 public:
  explicit PointerKept(HANDLE file) : file_(file) {
    LARGE_INTEGER zero{};
    kept_ = SetFilePointerEx(file_, zero, &at_, FILE_CURRENT) != 0;
  }
  ~PointerKept() {
    if (kept_) SetFilePointerEx(file_, at_, nullptr, FILE_BEGIN);
  }
  PointerKept(const PointerKept&) = delete;
  PointerKept& operator=(const PointerKept&) = delete;

 private:
  HANDLE file_;
  LARGE_INTEGER at_{};
  bool kept_;
};

}  // namespace

TemporaryFile::~TemporaryFile() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  const HandlerHeldOff held;
  if (!placed_) mark(true);
  CloseHandle(file_);
  set_temporary(INVALID_HANDLE_VALUE);
}

bool TemporaryFile::mark(bool gone) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(gone)};
  return SetFileInformationByHandle(file_, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

bool TemporaryFile::open(std::wstring_view folder) {
  static std::uint32_t state = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name(folder);
    for (const char* p = kTempPrefix; *p != '\0'; ++p) name += static_cast<wchar_t>(*p);
    for (int i = 0; i < 6; ++i) {
      state = state * 1664525u + 1013904223u;
      name += static_cast<wchar_t>(kLetters[(state >> 16) % (sizeof kLetters - 1)]);
    }
    // The faults are asked for first: a console event that comes now waits
    // for the lock, as one that comes while the file is made does.
    const bool open_fails = steps_.fail(Step::kOpenNamed);
    const DWORD open_error = GetLastError();
    const bool mark_fails = !open_fails && steps_.fail(Step::kMark);
    const DWORD mark_error = GetLastError();
    const HandlerHeldOff held;
    // Shared for deletion only, so that it can go while it is written: it
    // may be renamed and deleted through its handle.
    const HANDLE h = open_fails
                         ? INVALID_HANDLE_VALUE
                         : CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = open_fails ? open_error : GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
      continue;
    }
    file_ = h;
    if (mark_fails || !mark(true)) {
      // Unmarked, it would outlive a killed process: gone at once instead.
      const DWORD error = mark_fails ? mark_error : GetLastError();
      CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
      DeleteFileW(name.c_str());
      SetLastError(error);
      return false;
    }
    set_temporary(file_);
    return true;
  }
  return false;
}

bool TemporaryFile::keep_attributes(DWORD attributes) {
  if (steps_.fail(Step::kMode)) return false;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes | FILE_ATTRIBUTE_ARCHIVE;
  return SetFileInformationByHandle(file_, FileBasicInfo, &basic, sizeof basic) != 0;
}

Written TemporaryFile::write(const ItemData& data) {
  if (data.file != kNoFile) return write_range(data.file, data.offset, data.size);
  return write_bytes(data.bytes, data.size, false);
}

Written TemporaryFile::write_bytes(const char* data, std::size_t size, bool from_view) {
  while (size > 0) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(size, kMaxIoChunk));
    if (steps_.fail(Step::kWrite) || !WriteFile(file_, data, want, &n, nullptr)) {
      return from_view && view_unreadable(GetLastError()) ? Written::kReadError
                                                          : Written::kCannotCreate;
    }
    if (n == 0) return Written::kCannotCreate;
    data += n;
    size -= n;
  }
  return Written::kOk;
}

Written TemporaryFile::write_range(NativeFile file, std::uint64_t offset, std::size_t size) {
  const HANDLE pack = reinterpret_cast<HANDLE>(file);
  // The views are only ever read by WriteFile, in the kernel, which reports a
  // page it cannot read as a failed call: no access to a view can raise an
  // exception here. Windows lets no one cut a file short while a mapping of
  // it exists, so the length, checked before the mapping, holds for it.
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(pack, &length) || static_cast<std::uint64_t>(length.QuadPart) < offset ||
      static_cast<std::uint64_t>(length.QuadPart) - offset < size) {
    return Written::kReadError;
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const std::uint64_t granularity = system.dwAllocationGranularity;
  HANDLE mapping = nullptr;
  bool mappable = true;
  std::unique_ptr<char[]> piece;
  std::unique_ptr<PointerKept> pointer;
  Written written = Written::kOk;
  for (std::size_t done = 0; done < size && written == Written::kOk;) {
    const std::uint64_t at = offset + done;
    if (mappable) {
      const std::uint64_t start = at / granularity * granularity;
      const std::size_t skip = static_cast<std::size_t>(at - start);
      const std::size_t n = std::min(size - done, kView - skip);
      void* view = nullptr;
      if (!steps_.fail(Step::kMap)) {
        if (mapping == nullptr) {
          mapping = CreateFileMappingW(pack, nullptr, PAGE_READONLY, 0, 0, nullptr);
        }
        if (mapping != nullptr) {
          view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                               static_cast<DWORD>(start), skip + n);
        }
      }
      if (view != nullptr) {
        written = write_bytes(static_cast<const char*>(view) + skip, n, true);
        UnmapViewOfFile(view);
        // A pack cut short under the view (which Windows forbids, but wine
        // and network shares allow) is the pack's fault, not the target's.
        if (written == Written::kCannotCreate && shorter_than(pack, offset + size)) {
          written = Written::kReadError;
        }
        done += n;
        continue;
      }
      mappable = false;
    }
    // No view: read in pieces, at the offset, the C stream's position kept.
    if (!piece) {
      piece.reset(new (std::nothrow) char[kReadPiece]);
      if (!piece) {
        written = Written::kNoMemory;
        break;
      }
      pointer = std::make_unique<PointerKept>(pack);
    }
    const DWORD n = static_cast<DWORD>(std::min(size - done, kReadPiece));
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (steps_.fail(Step::kRead) || !ReadFile(pack, piece.get(), n, &got, &where) || got != n) {
      written = Written::kReadError;
      break;
    }
    written = write_bytes(piece.get(), n, false);
    done += n;
  }
  if (mapping != nullptr) CloseHandle(mapping);
  return written;
}

TemporaryFile::Placed TemporaryFile::rename(const std::wstring& target, bool replace) {
  // A rename through a handle takes the NT form of the name: "\??\C:\...".
  const std::wstring nt = L"\\??\\" + target.substr(4);
  const std::size_t name_bytes = nt.size() * sizeof(wchar_t);
  const std::size_t size = sizeof(FILE_RENAME_INFO) + name_bytes;
  std::unique_ptr<std::uint64_t[]> storage(new (std::nothrow) std::uint64_t[size / 8 + 1]);
  if (!storage) return Placed::kFailed;
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.get());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::wmemcpy(info->FileName, nt.c_str(), nt.size() + 1);
  // As before any step, the faults first; then the mark is cleared, for a
  // file marked for deletion cannot be renamed, and set again should the
  // rename fail, all with the handler held off.
  if (steps_.fail(Step::kKeep)) return Placed::kFailed;
  const bool rename_fails = steps_.fail(replace ? Step::kRename : Step::kLink);
  DWORD error = GetLastError();
  const HandlerHeldOff held;
  if (!mark(false)) return Placed::kFailed;
  if (!rename_fails) {
    if (SetFileInformationByHandle(file_, FileRenameInfo, info, static_cast<DWORD>(size)) != 0) {
      placed_ = true;
      set_temporary(INVALID_HANDLE_VALUE);
      return Placed::kDone;
    }
    error = GetLastError();
  }
  mark(true);
  SetLastError(error);
  return Placed::kTaken;
}

TemporaryFile::Placed TemporaryFile::commit(const std::wstring& target, bool replace) {
  const DWORD start = GetTickCount();
  while (true) {
    const Placed renamed = rename(target, replace);
    if (renamed != Placed::kTaken) return renamed;
    const DWORD error = GetLastError();
    if (!replace) {
      return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Placed::kTaken
                                                                         : Placed::kFailed;
    }
    if (!held_elsewhere(error, target) || GetTickCount() - start >= kHeldPatienceMs) {
      return Placed::kFailed;
    }
    Sleep(50);
  }
}

bool TemporaryFile::close() {
  const bool fails = steps_.fail(Step::kClose);
  const HandlerHeldOff held;
  if (!placed_) mark(true);
  const bool closed = CloseHandle(file_) != 0;
  file_ = INVALID_HANDLE_VALUE;
  set_temporary(INVALID_HANDLE_VALUE);
  return closed && !fails;
}

}  // namespace pack::platform::windows
