#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pack/platform.h"

// Has the C runtime's start-up expand wildcards in the arguments, as a
// Windows user expects.
extern "C" {
int _dowildcard = -1;
}

namespace pack::platform {

namespace {

std::optional<std::uint64_t> length_of(std::FILE* f) {
  struct _stat64 st;
  if (_fstat64(_fileno(f), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

class FileStream : public InputStream {
 public:
  explicit FileStream(std::FILE* f) : f_(f), length_(length_of(f)) {}
  ~FileStream() override { std::fclose(f_); }
  std::size_t read(void* buffer, std::size_t n) override {
    char* out = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < n) {
      const std::size_t want = std::min(n - got, kMaxIoChunk);
      const std::size_t piece = std::fread(out + got, 1, want, f_);
      got += piece;
      if (piece != want) break;
    }
    pos_ += got;
    return got;
  }
  bool seek(std::uint64_t offset) override {
    if (_fseeki64(f_, static_cast<__int64>(offset), SEEK_SET) != 0) return false;
    pos_ = offset;
    return true;
  }
  std::optional<std::uint64_t> size() override { return length_; }
  std::uint64_t position() const override { return pos_; }

 private:
  std::FILE* f_;
  std::optional<std::uint64_t> length_;
  std::uint64_t pos_ = 0;
};

// Opening one of these names opens a device, whatever its extension.
bool is_device_name(const std::string& component) {
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// A new file beside `name`, under a name of our own; its path goes to *temp.
int create_temporary(const std::string& name, std::string* temp) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  static std::uint32_t state = GetCurrentProcessId() ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    state = state * 1664525u + 1013904223u;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06x", static_cast<unsigned>(state >> 8));
    *temp = dir + kTempPrefix + suffix;
    const int fd =
        _open(temp->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const int n = _write(fd, data, static_cast<unsigned>(std::min(size, kMaxIoChunk)));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<InputStream> open_input(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return nullptr;
  return std::make_unique<FileStream>(f);
}

bool name_allowed(const std::string& name) {
  for (const unsigned char c : name) {
    if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) return false;
  }
  const std::size_t slash = name.find_last_of("/\\");
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  // Windows drops trailing dots and spaces, which would turn a last part of
  // only dots and spaces into "." or "..".
  return !is_device_name(last) && last.find_first_not_of(". ") != std::string::npos;
}

bool write_file(const std::string& name, const char* data, std::size_t size) {
  std::string temp;
  const int fd = create_temporary(name, &temp);
  if (fd < 0) return false;
  bool ok = write_all(fd, data, size);
  ok = _close(fd) == 0 && ok;
  // No copy fallback: a target that cannot be replaced is left as it is.
  ok = ok && MoveFileExA(temp.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  if (!ok) _unlink(temp.c_str());
  return ok;
}

void remove_temporary_on_interrupt() {}

}  // namespace pack::platform
