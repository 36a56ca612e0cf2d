#include "pack/platform.h"

#include <sys/stat.h>

#include <cstdio>

namespace pack::platform {

namespace {

#ifdef _WIN32
int seek64(std::FILE* f, std::uint64_t offset) {
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET);
}
std::optional<std::uint64_t> length_of(std::FILE* f) {
  struct _stat64 st;
  if (_fstat64(_fileno(f), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}
#else
int seek64(std::FILE* f, std::uint64_t offset) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET);
}
std::optional<std::uint64_t> length_of(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}
#endif

class FileStream : public InputStream {
 public:
  explicit FileStream(std::FILE* f) : f_(f) {}
  ~FileStream() override { std::fclose(f_); }
  std::size_t read(void* buffer, std::size_t n) override {
    std::size_t got = std::fread(buffer, 1, n, f_);
    pos_ += got;
    return got;
  }
  bool seek(std::uint64_t offset) override {
    if (seek64(f_, offset) != 0) return false;
    pos_ = offset;
    return true;
  }
  std::optional<std::uint64_t> size() override { return length_of(f_); }
  std::uint64_t position() const override { return pos_; }

 private:
  std::FILE* f_;
  std::uint64_t pos_ = 0;
};

// The name as the platform's file functions take it.
std::string native_path(std::string name) {
#ifndef _WIN32
  // Pack names come from a platform where '\' separates directories too.
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
#endif
  return name;
}

}  // namespace

std::unique_ptr<InputStream> open_input(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return nullptr;
  return std::make_unique<FileStream>(f);
}

bool name_allowed(const std::string&) { return true; }

bool write_file(const std::string& name, const char* data, std::size_t size) {
  const std::string path = native_path(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace pack::platform
