// SPDX-License-Identifier: MIT
// Where a file's data is, as the file system tells it, so that the search
// goes past the holes of a sparse file instead of reading their zeros.
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>

#include "platform/file_stream.h"

namespace pack::platform {

std::uint64_t FileStream::data_from(std::uint64_t offset) {
  if (!length_ || offset >= *length_) return offset;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f_)));
  if (h == INVALID_HANDLE_VALUE) return offset;
  FILE_ALLOCATED_RANGE_BUFFER asked;
  asked.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
  asked.Length.QuadPart = static_cast<LONGLONG>(*length_ - offset);
  // Only the first range is wanted; more of them is no failure.
  FILE_ALLOCATED_RANGE_BUFFER first;
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, &first,
                                  sizeof first, &got, nullptr);
  if (!ok && GetLastError() != ERROR_MORE_DATA) return offset;
  // No range at all: the rest of the file is a hole.
  if (got < sizeof first) return ok ? *length_ : offset;
  return std::max(offset, static_cast<std::uint64_t>(first.FileOffset.QuadPart));
}

}  // namespace pack::platform
