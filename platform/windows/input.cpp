// SPDX-License-Identifier: MIT
// The pack file: opened for binary reading, and large items handed on as a
// range of it, which the output folder writes from views of the file.
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <memory>

#include "platform/file_stream.h"
#include "platform/platform.h"

namespace pack::platform {

namespace {

class WindowsFileStream : public FileStream {
 public:
  using FileStream::FileStream;
  NativeFile native_file() const override {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file())));
  }
  // An item of kCopyAtLeast or more that the file holds whole is not read
  // here: it is handed on as a range, and the stream moves past it.
  Fetch fetch(std::size_t n, ItemBuffer& buffer, ItemData* data) override {
    if (!ranged(n)) return InputStream::fetch(n, buffer, data);
    const std::uint64_t at = position();
    if (!seek(at + n)) return Fetch::kShort;
    *data = ItemData{};
    data->size = n;
    data->file = native_file();
    data->offset = at;
    return Fetch::kOk;
  }
  bool room_for(std::size_t n, ItemBuffer& buffer) override {
    return ranged(n) || InputStream::room_for(n, buffer);
  }

 private:
  bool ranged(std::size_t n) {
    const std::optional<std::uint64_t> left = remaining();
    return n >= kCopyAtLeast && left && *left >= n && native_file() != kNoFile;
  }
};

}  // namespace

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
  return std::make_unique<WindowsFileStream>(f, length);
}

}  // namespace pack::platform
