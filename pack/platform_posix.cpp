// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "pack/file_stream.h"
#include "pack/pack_reader.h"
#include "pack/platform.h"

static_assert(sizeof(off_t) == 8, "packs of 2 GiB and more need 64-bit file offsets");

namespace pack::platform {

namespace {

std::optional<std::uint64_t> length_of(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Large items are mapped instead of read.
class MappedFileStream : public FileStream {
 public:
  explicit MappedFileStream(std::FILE* f) : FileStream(f, length_of(f)) {}
  ~MappedFileStream() override { unmap(); }
  Fetch fetch(std::size_t n, ItemBuffer& buffer, const char** data) override {
    unmap();
    if (const char* mapped = map(n)) {
      *data = mapped;
      return Fetch::kOk;
    }
    return InputStream::fetch(n, buffer, data);
  }

 private:
  // A large item is mapped and its pages read in at once, which spares the
  // copy into the buffer. Any failure falls back to reading, which then
  // reports what is wrong.
  static constexpr std::size_t kMapAtLeast = std::size_t{1} << 20;

  const char* map(std::size_t n) {
#ifdef MADV_POPULATE_READ
    const std::optional<std::uint64_t> left = remaining();
    if (n < kMapAtLeast || !left || *left < n) return nullptr;
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t pos = position();
    const std::uint64_t start = pos / page * page;
    const std::size_t skip = static_cast<std::size_t>(pos - start);
    if (n > SIZE_MAX - skip) return nullptr;
    void* m =
        mmap(nullptr, n + skip, PROT_READ, MAP_PRIVATE, fileno(file()), static_cast<off_t>(start));
    if (m == MAP_FAILED) return nullptr;
    mapping_ = m;
    mapped_ = n + skip;
    // The pages must all be in before the item counts as read.
    if (madvise(m, mapped_, MADV_POPULATE_READ) != 0 || !seek(pos + n)) {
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
};

// Pack names come from a platform where '\' separates directories too.
std::string native_path(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// The temporary file being written, for the interrupt handler. The path is
// complete before `g_temp_armed` is set, so the handler never reads half of it.
char g_temp_path[kMaxNameLength + sizeof kTempPrefix + 16];
volatile std::sig_atomic_t g_temp_armed = 0;

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporary_and_end(int sig) {
  if (g_temp_armed) unlink(g_temp_path);
  // SA_RESETHAND has put the default action back: raised again, the signal
  // ends the process as it would have without us.
  raise(sig);
}

// Holds the interrupts for its lifetime.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kInterrupts) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// The folder an item's path points into, as a prefix of the path.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A name of our own beside `path`, new on each call.
std::string temporary_name(const std::string& path) {
  static std::uint64_t state = static_cast<std::uint64_t>(getpid()) << 32 ^
                               static_cast<std::uint64_t>(std::time(nullptr)) ^
                               reinterpret_cast<std::uintptr_t>(&path);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string temp = folder_of(path) + kTempPrefix;
  for (int i = 0; i < 6; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    temp += kLetters[(state >> 33) % (sizeof kLetters - 1)];
  }
  return temp;
}

// Gives a temporary file its name beside `path` through `make`, which fails
// with EEXIST where the name is taken, and arms the name for the interrupt
// handler. Interrupts are held meanwhile, so that the handler never removes a
// file of that name that another process made.
template <typename Make>
bool make_temporary(const std::string& path, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = temporary_name(path);
    if (temp.size() >= sizeof g_temp_path) return false;
    const InterruptsHeld held;
    if (make(temp.c_str())) {
      std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
      g_temp_armed = 1;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, std::min(size, kMaxIoChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The permission bits a replaced regular file keeps; set-id bits are not
// carried over to data from a pack.
bool keep_mode(int fd, const std::string& path) {
  struct stat old;
  if (lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return true;
  return fchmod(fd, old.st_mode & 0777) == 0;
}

// Puts the armed temporary file over `path`, or removes it. rename() never
// follows a link or opens a FIFO at the target: it replaces the entry itself,
// and refuses a directory.
bool rename_into_place(bool ok, const std::string& path) {
  ok = ok && rename(g_temp_path, path.c_str()) == 0;
  if (!ok) unlink(g_temp_path);
  g_temp_armed = 0;
  return ok;
}

// Links the unnamed file `fd` in under `name`; linkat() never replaces, so it
// fails with EEXIST where the name is taken.
bool link_in(int fd, const char* name) {
  // Without a privilege, AT_EMPTY_PATH needs a recent kernel; /proc serves
  // everywhere else.
  static bool empty_path = true;
  if (empty_path) {
    if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    empty_path = false;
  }
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

bool write_through_temporary(const std::string& name, const char* data, std::size_t size) {
  const std::string path = native_path(name);
  int fd = -1;
  if (!make_temporary(path, [&fd](const char* temp) {
        fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        return fd >= 0;
      })) {
    return false;
  }
  bool ok = write_all(fd, data, size) && keep_mode(fd, path);
  ok = close(fd) == 0 && ok;
  return rename_into_place(ok, path);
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
  return std::make_unique<MappedFileStream>(f);
}

std::string shown_path(const PathChar* path) { return path; }

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool write_line(std::FILE* stream, std::string_view line) {
  return std::fwrite(line.data(), 1, line.size(), stream) == line.size();
}

bool name_allowed(const std::string&) { return true; }

// The data goes to an unnamed file in the item's folder (O_TMPFILE), which
// takes the name only once complete: for a new name by one link, which is as
// cheap as a plain create, and for a taken one by a link under a temporary
// name and a rename. An interrupt during the write leaves nothing behind.
// Where the file system has no unnamed files, a named temporary file serves.
bool write_file(const std::string& name, const char* data, std::size_t size) {
  const std::string path = native_path(name);
  const std::string dir = folder_of(path);
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return write_through_temporary(name, data, size);
  bool ok = write_all(fd, data, size);
  if (ok && link_in(fd, path.c_str())) {
    if (close(fd) == 0) return true;
    unlink(path.c_str());
    return false;
  }
  if (ok && errno != EEXIST) {
    close(fd);
    return write_through_temporary(name, data, size);
  }
  ok = ok && keep_mode(fd, path) &&
       make_temporary(path, [fd](const char* temp) { return link_in(fd, temp); });
  ok = close(fd) == 0 && ok;
  if (!ok && !g_temp_armed) return false;
  return rename_into_place(ok, path);
}

bool occupy_closed_standard_streams() {
  bool stdout_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
    if (fd == 1) stdout_closed = true;
  }
  return stdout_closed;
}

void remove_temporary_on_interrupt() {
  for (const int sig : kInterrupts) {
    struct sigaction current;
    // A signal ignored when the run began, as under nohup, stays ignored.
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace pack::platform
