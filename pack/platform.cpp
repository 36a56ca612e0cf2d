/*
 * Opens files for binary reading as an InputStream and writes extracted items out under their
 * names, with one set of helpers for Windows and one for POSIX. A stream keeps its own count of
 * the position beside the C stream's, and read(), seek() and the mapping code must move both
 * together. On POSIX fetch() first tries to map a large item into memory; otherwise, and for each
 * fetch on Windows, the base class's fetch() does the work. Both write_file() versions delete the
 * output when a write or the close fails.
 */
#include "pack/platform.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#ifdef __MINGW32__
// Has the C runtime's start-up expand wildcards in the arguments, as a
// Windows user expects.
extern "C" {
int _dowildcard = -1;
}
#endif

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
// Only a regular file has a length here: a pipe or device yields nullopt, which also keeps map()
// from mapping it.
std::optional<std::uint64_t> length_of(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}
#endif

class FileStream : public InputStream {
 public:
  explicit FileStream(std::FILE* f) : f_(f), length_(length_of(f)) {}
  ~FileStream() override {
    unmap();
    std::fclose(f_);
  }
  std::size_t read(void* buffer, std::size_t n) override {
    std::size_t got = std::fread(buffer, 1, n, f_);
    pos_ += got;
    return got;
  }
  bool seek(std::uint64_t offset) override {
    // The count changes only after the C stream has moved, so a failed seek leaves position() as
    // it was.
    if (seek64(f_, offset) != 0) return false;
    pos_ = offset;
    return true;
  }
  std::optional<std::uint64_t> size() override { return length_; }
  std::uint64_t position() const override { return pos_; }
  Fetch fetch(std::size_t n, ItemBuffer& buffer, const char** data) override {
    // An item handed out from a mapping is valid only until the next fetch() or the stream's end,
    // since one mapping is held at a time.
    unmap();
    if (const char* mapped = map(n)) {
      *data = mapped;
      return Fetch::kOk;
    }
    return InputStream::fetch(n, buffer, data);
  }

 private:
#ifdef _WIN32
  const char* map(std::size_t) { return nullptr; }
  void unmap() {}
#else
  // A large item is mapped and its pages read in at once, which spares the
  // copy into the buffer. Any failure falls back to reading, which then
  // reports what is wrong.
  static constexpr std::size_t kMapAtLeast = std::size_t{1} << 20;

  const char* map(std::size_t n) {
#ifdef MADV_POPULATE_READ
    const std::optional<std::uint64_t> left = remaining();
    if (n < kMapAtLeast || !left || *left < n) return nullptr;
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // mmap() takes only offsets that are multiples of the page size, so the mapping starts at the
    // page holding the item. With 4096-byte pages and position 10000, start is 8192 and skip is
    // 1808.
    const std::uint64_t start = pos_ / page * page;
    const std::size_t skip = static_cast<std::size_t>(pos_ - start);
    void* m =
        mmap(nullptr, n + skip, PROT_READ, MAP_PRIVATE, fileno(f_), static_cast<off_t>(start));
    if (m == MAP_FAILED) return nullptr;
    mapping_ = m;
    mapped_ = n + skip;
    // The pages must all be in before the item counts as read.
    if (madvise(m, mapped_, MADV_POPULATE_READ) != 0 || !seek(pos_ + n)) {
      unmap();
      return nullptr;
    }
    return static_cast<const char*>(m) + skip;
#else
    (void)n;
    return nullptr;
#endif
  }
  void unmap() {
    if (mapping_ != nullptr) munmap(mapping_, mapped_);
    mapping_ = nullptr;
  }

  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
#endif

  std::FILE* f_;
  std::optional<std::uint64_t> length_;
  std::uint64_t pos_ = 0;
};

}  // namespace

std::unique_ptr<InputStream> open_input(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return nullptr;
  return std::make_unique<FileStream>(f);
}

#ifdef _WIN32
namespace {
// Opening one of these names opens a device, whatever its extension.
bool is_device_name(const std::string& component) {
  // The name is cut at its first dot, then stripped of trailing spaces: "con .txt" becomes "CON"
  // and matches, while "COM10" is too long to.
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}
}  // namespace

bool name_allowed(const std::string& name) {
  for (const unsigned char c : name) {
    // Unsigned, so that bytes from 0x80 up don't count as below 0x20. A zero byte is refused by
    // the first test; strchr() would match it too, at the set's terminator.
    if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) return false;
  }
  const std::size_t slash = name.find_last_of("/\\");
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  // Windows drops trailing dots and spaces, which would turn a last part of
  // only dots and spaces into "." or "..".
  return !is_device_name(last) && last.find_first_not_of(". ") != std::string::npos;
}

bool write_file(const std::string& name, const char* data, std::size_t size) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose() writes out what is still buffered, so its failure counts too. It stands before `&&
  // ok` so that the file is closed even after a short write.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(name.c_str());
  return ok;
}
#else
bool name_allowed(const std::string&) { return true; }

namespace {
// Pack names come from a platform where '\' separates directories too.
std::string native_path(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}
}  // namespace

bool write_file(const std::string& name, const char* data, std::size_t size) {
  const std::string path = native_path(name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && size > 0) {
    const ssize_t n = write(fd, data, size);
    // Interrupted before any byte went out: the same bytes are tried again. A return of 0 counts
    // as failure, which keeps the loop from spinning.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  ok = close(fd) == 0 && ok;
  if (!ok) unlink(path.c_str());
  return ok;
}
#endif

}  // namespace pack::platform
