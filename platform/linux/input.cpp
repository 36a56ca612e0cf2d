// SPDX-License-Identifier: MIT
// The pack file: opened for binary reading, unless it is a device or a folder.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/file_stream.h"
#include "platform/platform.h"

static_assert(sizeof(off_t) == 8, "packs of 2 GiB and more need 64-bit file offsets");

namespace pack::platform {

namespace {

std::optional<std::uint64_t> length_of(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// The jump out of the scan of a view whose page faulted: set only while a
// view is searched.
sigjmp_buf* volatile view_jump = nullptr;
const void* volatile fault_address = nullptr;
struct sigaction before_guard;

void on_bus(int, siginfo_t* info, void*) {
  if (view_jump != nullptr) {
    fault_address = info->si_addr;
    siglongjmp(*view_jump, 1);
  }
  // Not a view's fault: the disposition it had, when the fault comes again.
  sigaction(SIGBUS, &before_guard, nullptr);
}

enum class Guarded { kSearched, kFaulted, kUnguarded };

// Runs `find` over [begin, end) with a SIGBUS, which a page of a file
// shortened under its view raises, taken as the end of the search rather
// than of the process; `*fault` is then the address that faulted.
Guarded guarded_find(HeaderFinder find, const unsigned char* begin, const unsigned char* end,
                     const unsigned char** hit, const unsigned char** fault) {
  struct sigaction ours {};
  ours.sa_sigaction = on_bus;
  ours.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&ours.sa_mask);
  if (sigaction(SIGBUS, &ours, &before_guard) != 0) return Guarded::kUnguarded;
  sigjmp_buf jump;
  Guarded how = Guarded::kFaulted;
  if (sigsetjmp(jump, 1) == 0) {
    view_jump = &jump;
    *hit = find(begin, end);
    how = Guarded::kSearched;
  }
  view_jump = nullptr;
  sigaction(SIGBUS, &before_guard, nullptr);
  *fault = static_cast<const unsigned char*>(fault_address);
  return how;
}

}  // namespace

ViewSearch FileStream::search_in_place(std::uint64_t from, std::uint64_t to, HeaderFinder find) {
  static const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const int fd = fileno(f_);
  ViewSearch result;
  if (hook_) hook_(ViewStage::kBefore, from, nullptr, 0);
  // A second time after a fault, which may have been the page's only one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st;
    if (fstat(fd, &st) != 0) return result;
    const std::uint64_t end = std::min(to, static_cast<std::uint64_t>(st.st_size));
    if (end <= from) {
      result.end = Scanned::kShort;
      return result;
    }
    const std::uint64_t at = from - from % page;
    const std::size_t span = static_cast<std::size_t>(end - at);
    void* view = mmap(nullptr, span, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
    if (view == MAP_FAILED) return result;
    // Its pages come in by faults, each of which maps a run of pages that
    // are in the page cache: MADV_POPULATE_READ and MADV_WILLNEED both made
    // the search of 1 GiB in the cache a quarter slower.
    if (hook_) hook_(ViewStage::kMapped, from, view, span);
    const unsigned char* begin = static_cast<const unsigned char*>(view) + (from - at);
    const unsigned char* const stop = begin + (end - from);
    const unsigned char* hit = nullptr;
    const unsigned char* fault = nullptr;
    const Guarded how = guarded_find(find, begin, stop, &hit, &fault);
    if (how == Guarded::kFaulted) {
      // What was read before the page that faulted, as far as the file
      // goes now, is searched as a short read's bytes would be.
      const auto page_of_fault = reinterpret_cast<const unsigned char*>(
          reinterpret_cast<std::uintptr_t>(fault) & ~static_cast<std::uintptr_t>(page - 1));
      const unsigned char* readable = std::min(stop, std::max(begin, page_of_fault));
      struct stat now;
      const std::uint64_t left =
          fstat(fd, &now) == 0 && static_cast<std::uint64_t>(now.st_size) > from
              ? static_cast<std::uint64_t>(now.st_size) - from
              : 0;
      if (left < static_cast<std::uint64_t>(readable - begin)) readable = begin + left;
      if (guarded_find(find, begin, readable, &hit, &fault) != Guarded::kSearched) hit = nullptr;
    }
    if (hit != nullptr) {
      result.end = Scanned::kFound;
      result.hit = from + static_cast<std::uint64_t>(hit - begin);
      std::memcpy(result.header, hit, sizeof result.header);
    }
    munmap(view, span);
    if (how == Guarded::kUnguarded || result.end == Scanned::kFound) return result;
    if (how == Guarded::kSearched) {
      result.end = end < to ? Scanned::kShort : Scanned::kNone;
      return result;
    }
  }
  result.end = Scanned::kShort;
  return result;
}

NativeFile FileStream::native_file() const { return fileno(f_); }

bool FileStream::seek(std::uint64_t offset) {
  const bool ok = fseeko(f_, static_cast<off_t>(offset), SEEK_SET) == 0;
  if (ok) pos_ = offset;
  return ok;
}

std::unique_ptr<InputStream> open_input(const PathChar* path) { return open_input(path, nullptr); }

std::unique_ptr<InputStream> open_input(const PathChar* path, ViewHook hook, std::size_t buffer) {
  // A character device is not even opened: opening a serial port may wait
  // for its line, and a terminal would be read from the keyboard. Checked on
  // the open file once more, in case the name changed in between.
  struct stat st;
  if (stat(path, &st) == 0 && S_ISCHR(st.st_mode)) return nullptr;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  // A folder opens, but is no file to unpack.
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  return std::make_unique<FileStream>(f, length_of(f), std::move(hook), buffer);
}

}  // namespace pack::platform
