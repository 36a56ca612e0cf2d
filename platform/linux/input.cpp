// SPDX-License-Identifier: MIT
// The pack file: opened for binary reading, unless it is a device or a folder.
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

NativeFile FileStream::native_file() const { return fileno(f_); }

bool FileStream::seek(std::uint64_t offset) {
  const bool ok = fseeko(f_, static_cast<off_t>(offset), SEEK_SET) == 0;
  if (ok) pos_ = offset;
  return ok;
}

std::unique_ptr<InputStream> open_input(const PathChar* path) {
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
  return std::make_unique<FileStream>(f, length_of(f));
}

}  // namespace pack::platform
