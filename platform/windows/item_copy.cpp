// SPDX-License-Identifier: MIT
#include "platform/windows/item_copy.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/copy_progress.h"
#include "platform/way_result.h"
#include "platform/windows/handle.h"

namespace pack::platform::windows {

namespace {

using End = WayResult::End;

// The largest view of the pack mapped at once: the address space an item
// takes stays the same at every item size.
constexpr std::size_t kViewSize = std::size_t{64} << 20;
// So a view is a piece of the progress line as it is.
static_assert(kViewSize <= CopyProgress::kMostPerPiece);
// The piece read at once where no view can be had.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// Whether a write failed because the kernel could not read the view it was
// given: the pack, not the target, is at fault (a pack on a share that went
// away, or cut short under us by a program Windows does not stop).
bool view_unreadable(DWORD error) { return error == ERROR_NOACCESS || error == ERROR_SWAPERROR; }

// Whether the pack now ends before `end`.
bool shorter_than(HANDLE pack, std::uint64_t end) {
  LARGE_INTEGER length{};
  return GetFileSizeEx(pack, &length) && static_cast<std::uint64_t>(length.QuadPart) < end;
}

End write_bytes(HANDLE out, const char* data, std::size_t size, const Steps& steps,
                bool from_view) {
  while (size > 0) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(size, kMaxIoChunk));
    if (steps.fail(Step::kWrite) || !WriteFile(out, data, want, &n, nullptr)) {
      return from_view && view_unreadable(GetLastError()) ? End::kPackFailed : End::kFileFailed;
    }
    if (n == 0) return End::kFileFailed;
    data += n;
    size -= n;
  }
  return End::kDone;
}

// A view of the mapping, given back when it goes.
struct View {
  void* at = nullptr;
  ~View() {
    if (at != nullptr) UnmapViewOfFile(at);
  }
};

// The pack mapped, and written from one view of it at a time. The views are
// only ever read by WriteFile, in the kernel, which reports a page it cannot
// read as a failed call: no access to a view can raise an exception here.
WayResult copy_by_views(HANDLE out, const ItemData& data, std::size_t done, const Steps& steps) {
  Handle mapping;
  if (!steps.fail(Step::kMapping)) {
    mapping.reset(CreateFileMappingW(handle_of(data.file), nullptr, PAGE_READONLY, 0, 0, nullptr));
  }
  if (!mapping) return {done, End::kRefused};
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const std::uint64_t granularity = system.dwAllocationGranularity;
  while (done < data.size) {
    const std::uint64_t at = data.offset + done;
    const std::uint64_t start = at / granularity * granularity;
    const std::size_t skip = static_cast<std::size_t>(at - start);
    const std::size_t piece = steps.most(std::min(data.size - done, kViewSize - skip));
    View view;
    if (steps.fail(Step::kView) ||
        (view.at = MapViewOfFile(mapping.get(), FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                                 static_cast<DWORD>(start), skip + piece)) == nullptr) {
      return {done, End::kRefused};
    }
    End end = write_bytes(out, static_cast<const char*>(view.at) + skip, piece, steps, true);
    // A pack cut short under the view (which Windows forbids, but wine and
    // network shares allow) is the pack's fault, not the target's.
    if (end == End::kFileFailed && shorter_than(handle_of(data.file), data.offset + data.size)) {
      end = End::kPackFailed;
    }
    if (end != End::kDone) return {done, end};
    done += piece;
    copies::moved(piece);
  }
  return {done, End::kDone};
}

// The position of the pack's file pointer, which the C stream reads from and
// a read at an offset moves, put back when the reads are done.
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

// The pack read a piece at a time into a buffer that is never zero-filled.
WayResult copy_by_reading(HANDLE out, const ItemData& data, std::size_t done, const Steps& steps) {
  std::unique_ptr<char[]> buffer;
  if (!steps.fail(Step::kReadBuffer)) buffer.reset(new (std::nothrow) char[kReadChunk]);
  if (!buffer) return {done, End::kNotNow};
  const PointerKept pointer(handle_of(data.file));
  while (done < data.size) {
    const std::uint64_t at = data.offset + done;
    const DWORD want = static_cast<DWORD>(steps.most(std::min(data.size - done, kReadChunk)));
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (steps.fail(Step::kRead) ||
        !ReadFile(handle_of(data.file), buffer.get(), want, &got, &where) || got == 0) {
      return {done, End::kPackFailed};
    }
    const End end = write_bytes(out, buffer.get(), got, steps, false);
    if (end != End::kDone) return {done, end};
    done += got;
    copies::moved(got);
  }
  return {done, End::kDone};
}

}  // namespace

Written write_item(HANDLE out, const ItemData& data, const Steps& steps) {
  if (data.stream != nullptr) {
    return written(from_stream(data, [&](const char* bytes, std::size_t n) {
                     const End end = write_bytes(out, bytes, n, steps, false);
                     if (end == End::kDone) copies::moved(n);
                     return end;
                   }).end);
  }
  if (data.file == kNoFile) return written(write_bytes(out, data.bytes, data.size, steps, false));
  // Windows lets no one cut a file short while a mapping of it exists, so
  // the length, checked before the mapping, holds for it.
  LARGE_INTEGER length{};
  if (steps.fail(Step::kPackLength) || !GetFileSizeEx(handle_of(data.file), &length) ||
      static_cast<std::uint64_t>(length.QuadPart) < data.offset ||
      static_cast<std::uint64_t>(length.QuadPart) - data.offset < data.size) {
    return Written::kReadError;
  }
  // Each way goes on from where the one before it stopped.
  WayResult copied = copy_by_views(out, data, 0, steps);
  if (copied.end == End::kRefused) copied = copy_by_reading(out, data, copied.done, steps);
  return written(copied.end);
}

}  // namespace pack::platform::windows
