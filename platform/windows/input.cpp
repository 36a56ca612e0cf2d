// SPDX-License-Identifier: MIT
// The pack file: opened for binary reading, unless it is a folder or a device.
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <memory>

#include "platform/file_stream.h"
#include "platform/platform.h"

namespace pack::platform {

NativeFile FileStream::native_file() const {
  return static_cast<NativeFile>(_get_osfhandle(_fileno(f_)));
}

bool FileStream::seek(std::uint64_t offset) {
  const bool ok = _fseeki64(f_, static_cast<__int64>(offset), SEEK_SET) == 0;
  if (ok) pos_ = offset;
  return ok;
}

std::unique_ptr<InputStream> open_input(const PathChar* path) {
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
  return std::make_unique<FileStream>(f, length);
}

}  // namespace pack::platform
