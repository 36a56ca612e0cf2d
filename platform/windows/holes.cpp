// SPDX-License-Identifier: MIT
// Where a file's data is, as the file system tells it, so that the search
// goes past the holes of a sparse file instead of reading their zeros.
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/file_stream.h"

namespace pack::platform {

namespace {

enum class Range { kFound, kNone, kUnknown };

// The first allocated range of the file at or behind `offset`.
Range first_range(std::FILE* f, std::uint64_t offset, std::uint64_t length,
                  FILE_ALLOCATED_RANGE_BUFFER* first) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE) return Range::kUnknown;
  FILE_ALLOCATED_RANGE_BUFFER asked;
  asked.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
  asked.Length.QuadPart = static_cast<LONGLONG>(length - offset);
  // Only the first range is wanted; more of them is no failure.
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, first,
                                  sizeof *first, &got, nullptr);
  if (!ok && GetLastError() != ERROR_MORE_DATA) return Range::kUnknown;
  if (got < sizeof *first) return ok ? Range::kNone : Range::kUnknown;
  return Range::kFound;
}

}  // namespace

std::uint64_t FileStream::data_from(std::uint64_t offset) {
  if (!length_ || offset >= *length_) return offset;
  FILE_ALLOCATED_RANGE_BUFFER first;
  switch (first_range(f_, offset, *length_, &first)) {
    case Range::kFound:
      return std::max(offset, static_cast<std::uint64_t>(first.FileOffset.QuadPart));
    case Range::kNone:
      return *length_;  // the rest of the file is a hole
    case Range::kUnknown:
      break;
  }
  return offset;
}

std::uint64_t FileStream::hole_from(std::uint64_t offset) {
  if (!length_ || offset >= *length_) return UINT64_MAX;
  FILE_ALLOCATED_RANGE_BUFFER first;
  switch (first_range(f_, offset, *length_, &first)) {
    case Range::kFound: {
      const auto start = static_cast<std::uint64_t>(first.FileOffset.QuadPart);
      if (start > offset) return offset;  // in a hole already
      return start + static_cast<std::uint64_t>(first.Length.QuadPart);
    }
    case Range::kNone:
      return offset;
    case Range::kUnknown:
      break;
  }
  return UINT64_MAX;
}

}  // namespace pack::platform
