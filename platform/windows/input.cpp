// SPDX-License-Identifier: MIT
// The pack file: opened for binary reading, unless it is a folder or a device.
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file_stream.h"
#include "platform/platform.h"

namespace pack::platform {

namespace {

// The view being searched, and the way back out of its search: set only
// while a view is searched.
struct Guard {
  const unsigned char* begin;
  const unsigned char* end;
  void* jump[5];  // __builtin_setjmp's buffer
  const unsigned char* fault;
};
Guard* volatile view_guard = nullptr;

// Where a faulted search goes on, on the stack of the fault, to leave it.
[[noreturn]] void leave_view() { __builtin_longjmp(view_guard->jump, 1); }

// An in-page error (the file shortened under the view, or a failed read of
// one of its pages) inside the view being searched ends the search of that
// view, not the process. The handler does not jump itself: it has the
// faulted code go on in leave_view(), outside the system's dispatch.
LONG CALLBACK on_view_fault(EXCEPTION_POINTERS* e) {
  Guard* guard = view_guard;
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  if (guard == nullptr || r->NumberParameters < 2 ||
      (r->ExceptionCode != EXCEPTION_IN_PAGE_ERROR &&
       r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const auto* at = reinterpret_cast<const unsigned char*>(r->ExceptionInformation[1]);
  if (at < guard->begin || at >= guard->end) return EXCEPTION_CONTINUE_SEARCH;
  guard->fault = at;
  CONTEXT* c = e->ContextRecord;
  // As if leave_view() had been called below the faulted frame.
  c->Rsp = ((c->Rsp - 128) & ~DWORD64{15}) - 8;
  c->Rip = reinterpret_cast<DWORD64>(&leave_view);
  return EXCEPTION_CONTINUE_EXECUTION;
}

enum class Guarded { kSearched, kFaulted, kUnguarded };

// `*fault` is the address that faulted, where one did.
Guarded guarded_find(HeaderFinder find, const unsigned char* view, std::size_t span,
                     const unsigned char* begin, const unsigned char* end,
                     const unsigned char** hit, const unsigned char** fault) {
  static const PVOID handler = AddVectoredExceptionHandler(1, on_view_fault);
  if (handler == nullptr) return Guarded::kUnguarded;
  Guard guard{view, view + span, {}, nullptr};
  if (__builtin_setjmp(guard.jump) != 0) {
    view_guard = nullptr;
    *fault = guard.fault;
    return Guarded::kFaulted;
  }
  view_guard = &guard;
  *hit = find(begin, end);
  view_guard = nullptr;
  return Guarded::kSearched;
}

}  // namespace

ViewSearch FileStream::search_in_place(std::uint64_t from, std::uint64_t to, HeaderFinder find) {
  static const std::uint64_t granularity = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::uint64_t>(info.dwAllocationGranularity);
  }();
  const HANDLE h = reinterpret_cast<HANDLE>(native_file());
  ViewSearch result;
  if (hook_) hook_(ViewStage::kBefore, from, nullptr, 0);
  // A second time after a fault, which may have been the page's only one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return result;
    const std::uint64_t end = std::min(to, static_cast<std::uint64_t>(size.QuadPart));
    if (end <= from) {
      result.end = Scanned::kShort;
      return result;
    }
    // A mapping of no more than the file holds: a larger one of a file
    // opened for reading fails.
    const HANDLE mapping = CreateFileMappingW(
        h, nullptr, PAGE_READONLY, static_cast<DWORD>(end >> 32), static_cast<DWORD>(end), nullptr);
    if (mapping == nullptr) return result;
    const std::uint64_t at = from - from % granularity;
    const std::size_t span = static_cast<std::size_t>(end - at);
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(at >> 32),
                               static_cast<DWORD>(at), span);
    if (view == nullptr) {
      CloseHandle(mapping);
      return result;
    }
    if (hook_) hook_(ViewStage::kMapped, from, view, span);
    const unsigned char* bytes = static_cast<const unsigned char*>(view);
    const unsigned char* begin = bytes + (from - at);
    const unsigned char* const stop = begin + (end - from);
    const unsigned char* hit = nullptr;
    const unsigned char* fault = nullptr;
    const Guarded how = guarded_find(find, bytes, span, begin, stop, &hit, &fault);
    if (how == Guarded::kFaulted) {
      // What was read before the page that faulted, as far as the file
      // goes now, is searched as a short read's bytes would be.
      const auto page_of_fault = reinterpret_cast<const unsigned char*>(
          reinterpret_cast<std::uintptr_t>(fault) & ~std::uintptr_t{4095});
      const unsigned char* readable = std::min(stop, std::max(begin, page_of_fault));
      LARGE_INTEGER now;
      const std::uint64_t left =
          GetFileSizeEx(h, &now) && static_cast<std::uint64_t>(now.QuadPart) > from
              ? static_cast<std::uint64_t>(now.QuadPart) - from
              : 0;
      if (left < static_cast<std::uint64_t>(readable - begin)) readable = begin + left;
      if (guarded_find(find, bytes, span, begin, readable, &hit, &fault) != Guarded::kSearched) {
        hit = nullptr;
      }
    }
    if (hit != nullptr) {
      result.end = Scanned::kFound;
      result.hit = from + static_cast<std::uint64_t>(hit - begin);
      std::memcpy(result.header, hit, sizeof result.header);
    }
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    if (how == Guarded::kUnguarded || result.end == Scanned::kFound) return result;
    if (how == Guarded::kSearched) {
      result.end = end < to ? Scanned::kShort : Scanned::kNone;
      return result;
    }
  }
  result.end = Scanned::kShort;
  return result;
}

NativeFile FileStream::native_file() const {
  return static_cast<NativeFile>(_get_osfhandle(_fileno(f_)));
}

bool FileStream::seek(std::uint64_t offset) {
  const bool ok = _fseeki64(f_, static_cast<__int64>(offset), SEEK_SET) == 0;
  if (ok) pos_ = offset;
  return ok;
}

std::unique_ptr<InputStream> open_input(const PathChar* path) { return open_input(path, nullptr); }

std::unique_ptr<InputStream> open_input(const PathChar* path, ViewHook hook, std::size_t buffer) {
  std::FILE* f = _wfopen(path, L"rb");
  if (f == nullptr) return nullptr;
  struct _stat64 st;
  // A folder is no file to unpack, nor is a device (CON, AUX, COM1, NUL),
  // whose reads wait for a keyboard or a line or give nothing. A pipe or a
  // device reports a length of 0, so only a regular file's length is taken.
  if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR ||
      GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) == FILE_TYPE_CHAR) {
    std::fclose(f);
    return nullptr;
  }
  std::optional<std::uint64_t> length;
  if ((st.st_mode & _S_IFMT) == _S_IFREG) length = static_cast<std::uint64_t>(st.st_size);
  return std::make_unique<FileStream>(f, length, std::move(hook), buffer);
}

}  // namespace pack::platform
