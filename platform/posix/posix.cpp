// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include "pack/pack_format.h"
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

// Large items are mapped instead of read.
class MappedFileStream : public FileStream {
 public:
  explicit MappedFileStream(std::FILE* f) : FileStream(f, length_of(f)) {}
  ~MappedFileStream() override { unmap(); }
  NativeFile native_file() const override { return fileno(file()); }
  Fetch fetch(std::size_t n, ItemBuffer& buffer, ItemData* data) override {
    unmap();
    if (const char* mapped = map(n)) {
      *data = ItemData{};
      data->size = n;
      data->bytes = mapped;
      return Fetch::kOk;
    }
    return InputStream::fetch(n, buffer, data);
  }
  bool room_for(std::size_t n, ItemBuffer& buffer) override {
    return mappable(n) || InputStream::room_for(n, buffer);
  }

 private:
  // A large item is mapped and its pages read in at once, which spares the
  // copy into the buffer. Any failure falls back to reading, which then
  // reports what is wrong. Should the file shrink later, the write meets the
  // missing pages, and the folder reports a read error.
  static constexpr std::size_t kMapAtLeast = std::size_t{1} << 20;

  bool mappable(std::size_t n) {
#ifdef MADV_POPULATE_READ
    const std::optional<std::uint64_t> left = remaining();
    return n >= kMapAtLeast && left && *left >= n;
#else
    (void)n;
    return false;
#endif
  }

  const char* map(std::size_t n) {
#ifdef MADV_POPULATE_READ
    if (!mappable(n)) return nullptr;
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

// Closes the descriptor it holds when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The temporary file being written, for the signal handler: its folder, and
// its name there. The name is complete before `g_temp_armed` is set, so the
// handler never reads half of it.
int g_temp_folder = -1;
char g_temp_leaf[sizeof kTempPrefix + 6];
volatile std::sig_atomic_t g_temp_armed = 0;

// Whether the default action of `sig` ends the process, and it reports no
// fault of the program itself (those stay as they are, for the core dump and
// the debugger).
bool ends_the_process(int sig) {
  static const int kEnding[] = {
      SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM,
      SIGUSR1,   SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
      SIGPOLL,
#endif
#ifdef SIGSTKFLT
      SIGSTKFLT,
#endif
#ifdef SIGPWR
      SIGPWR,
#endif
  };
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return true;
  return std::find(std::begin(kEnding), std::end(kEnding), sig) != std::end(kEnding);
}

const sigset_t& ending_signals() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (ends_the_process(sig)) sigaddset(&s, sig);
    }
    return s;
  }();
  return set;
}

extern "C" void remove_temporary_and_end(int sig) {
  if (g_temp_armed) unlinkat(g_temp_folder, g_temp_leaf, 0);
  // SA_RESETHAND has put the default action back: raised again, the signal
  // ends the process as it would have without us, once the handler returns.
  raise(sig);
}

// Holds the signals that the handler serves for its lifetime, so that the
// handler never sees a name half armed, or one that is no longer ours.
class SignalsHeld {
 public:
  SignalsHeld() { sigprocmask(SIG_BLOCK, &ending_signals(), &old_); }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// A temporary name of our own, new on each call.
void temporary_leaf(char* leaf) {
  static std::uint64_t state = static_cast<std::uint64_t>(getpid()) << 32 ^
                               static_cast<std::uint64_t>(std::time(nullptr)) ^
                               reinterpret_cast<std::uintptr_t>(&state);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::memcpy(leaf, kTempPrefix, sizeof kTempPrefix - 1);
  for (std::size_t i = 0; i < 6; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    leaf[sizeof kTempPrefix - 1 + i] = kLetters[(state >> 33) % (sizeof kLetters - 1)];
  }
  leaf[sizeof kTempPrefix + 5] = '\0';
}

// The system calls of the write path, each of which a test may fail.
class Steps {
 public:
  explicit Steps(FaultHook fault) : fault_(std::move(fault)) {}
  template <typename Call>
  auto operator()(Step step, Call call) const -> decltype(call()) {
    if (fault_) {
      if (const int error = fault_(step)) {
        errno = error;
        return -1;
      }
    }
    return call();
  }

 private:
  FaultHook fault_;
};

// How a descriptor is linked in under a name: decided once per run, on the
// first unnamed file, by a link to "." that can only fail. EEXIST means the
// kernel took the descriptor. Without a privilege, AT_EMPTY_PATH needs a
// recent kernel; /proc serves elsewhere.
enum class LinkWay { kUnknown, kEmptyPath, kProc, kNone };

enum class Link { kLinked, kTaken, kFailed };

// An item's file before it has its name: an unnamed file, or a named
// temporary one where the file system has none. Whatever is left of it when
// it goes is removed.
class TemporaryFile {
 public:
  TemporaryFile(Descriptor folder, const Steps& steps)
      : folder_(std::move(folder)), steps_(steps) {}
  ~TemporaryFile() {
    disarm(true);
    file_.reset();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int folder() const { return folder_.get(); }

  bool open_unnamed() {
    file_.reset(steps_(Step::kOpenUnnamed, [&] {
      return openat(folder(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }));
    return file_.get() >= 0;
  }
  void drop_unnamed() { file_.reset(); }

  LinkWay probe_link() {
    if (probe(AT_EMPTY_PATH, "")) return LinkWay::kEmptyPath;
    if (probe(AT_SYMLINK_FOLLOW, self_path().text)) return LinkWay::kProc;
    return LinkWay::kNone;
  }

  // Created with no more access than the owner's: the final mode follows at
  // once, before any data.
  bool open_named() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const SignalsHeld held;
      temporary_leaf(g_temp_leaf);
      file_.reset(steps_(Step::kOpenNamed, [&] {
        return openat(folder(), g_temp_leaf, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      0600);
      }));
      if (file_.get() >= 0) {
        arm();
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  bool set_mode(mode_t mode) {
    return steps_(Step::kMode, [&] { return fchmod(file_.get(), mode); }) == 0;
  }

  Written write_all(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = steps_(
          Step::kWrite, [&] { return ::write(file_.get(), data, std::min(size, kMaxIoChunk)); });
      if (n < 0 && errno == EINTR) continue;
      // The data comes from a mapped input that was cut short under us.
      if (n < 0 && errno == EFAULT) return Written::kReadError;
      if (n <= 0) return Written::kCannotCreate;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return Written::kOk;
  }

  // Puts the file in place under `leaf`, which `taken` says may hold a file:
  // a free name takes the unnamed file by one link, which never replaces;
  // otherwise the file is renamed over the name from a temporary one.
  bool commit(const std::string& leaf, bool taken, LinkWay way) {
    if (!armed_) {
      if (!taken) {
        switch (link(way, leaf.c_str(), Step::kLink)) {
          case Link::kLinked:
            // The name is the file's now, and may be another run's a moment
            // later: it is never removed, even after a failed close.
            return close_file();
          case Link::kTaken:
            break;
          case Link::kFailed:
            return false;
        }
      }
      if (!link_temporary(way)) return false;
    }
    if (!close_file()) return false;
    const SignalsHeld held;
    if (steps_(Step::kRename,
               [&] { return renameat(folder(), g_temp_leaf, folder(), leaf.c_str()); }) != 0) {
      return false;
    }
    disarm(false);
    return true;
  }

 private:
  // The unnamed file's name under /proc, where AT_EMPTY_PATH is refused;
  // formatted in place, with no allocation on the way to each link.
  struct ProcPath {
    char text[32];
  };
  ProcPath self_path() const {
    ProcPath p;
    std::snprintf(p.text, sizeof p.text, "/proc/self/fd/%d", file_.get());
    return p;
  }

  bool probe(int flags, const char* from) {
    const int from_folder = flags == AT_EMPTY_PATH ? file_.get() : AT_FDCWD;
    const int rc =
        steps_(Step::kProbeLink, [&] { return linkat(from_folder, from, folder(), ".", flags); });
    return rc != 0 && errno == EEXIST;
  }

  Link link(LinkWay way, const char* leaf, Step step) {
    const int rc = steps_(step, [&] {
      return way == LinkWay::kEmptyPath
                 ? linkat(file_.get(), "", folder(), leaf, AT_EMPTY_PATH)
                 : linkat(AT_FDCWD, self_path().text, folder(), leaf, AT_SYMLINK_FOLLOW);
    });
    if (rc == 0) return Link::kLinked;
    return errno == EEXIST ? Link::kTaken : Link::kFailed;
  }

  bool link_temporary(LinkWay way) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const SignalsHeld held;
      temporary_leaf(g_temp_leaf);
      switch (link(way, g_temp_leaf, Step::kLinkTemporary)) {
        case Link::kLinked:
          arm();
          return true;
        case Link::kTaken:
          break;
        case Link::kFailed:
          return false;
      }
    }
    return false;
  }

  bool close_file() {
    return steps_(Step::kClose, [&] { return close(file_.release()); }) == 0;
  }

  // Called with the signals held.
  void arm() {
    g_temp_folder = folder();
    g_temp_armed = 1;
    armed_ = true;
  }
  void disarm(bool remove) {
    if (!armed_) return;
    const SignalsHeld held;
    if (remove) unlinkat(folder(), g_temp_leaf, 0);
    g_temp_armed = 0;
    armed_ = false;
  }

  Descriptor folder_;
  Descriptor file_;
  bool armed_ = false;
  const Steps& steps_;
};

// Where an item's name points: the folder, and the name in it.
struct Place {
  std::string folder;
  std::string leaf;
};

Place place_of(const std::string& name) {
  const std::string path = native_path(name);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// What accept() found: the folder, opened, and the name in it.
struct PosixTarget : Target {
  Descriptor folder;
  std::string leaf;
};

class WorkingFolder : public OutputFolder {
 public:
  explicit WorkingFolder(FaultHook fault) : steps_(std::move(fault)) { umask(umask_ = umask(0)); }

  std::unique_ptr<Target> accept(const std::string& name, NativeFile) override {
    Place place = place_of(name);
    if (place.leaf.empty() || place.leaf == "." || place.leaf == "..") return nullptr;
    Descriptor folder(open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return nullptr;
    if (place.leaf.size() > _POSIX_NAME_MAX) {
      const long longest = fpathconf(folder.get(), _PC_NAME_MAX);
      if (longest > 0 && place.leaf.size() > static_cast<std::size_t>(longest)) return nullptr;
    }
    struct stat st;
    if (fstatat(folder.get(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) return nullptr;
    } else if (errno != ENOENT) {
      return nullptr;
    }
    auto target = std::make_unique<PosixTarget>();
    target->folder = std::move(folder);
    target->leaf = std::move(place.leaf);
    return target;
  }

  Written create(Target& accepted, const ItemData& data) override {
    auto& target = static_cast<PosixTarget&>(accepted);
    TemporaryFile file(std::move(target.folder), steps_);
    if (file.folder() < 0) return Written::kCannotCreate;
    // A replaced regular file keeps its permission bits, but no set-id bits
    // for data from a pack.
    struct stat old;
    const bool taken = fstatat(file.folder(), target.leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    const mode_t mode = taken && S_ISREG(old.st_mode) ? old.st_mode & 0777 : 0666 & ~umask_;
    bool unnamed = link_way_ != LinkWay::kNone && file.open_unnamed();
    if (unnamed && link_way_ == LinkWay::kUnknown) {
      link_way_ = file.probe_link();
      if (link_way_ == LinkWay::kNone) {
        file.drop_unnamed();
        unnamed = false;
      }
    }
    if (!unnamed && !file.open_named()) return Written::kCannotCreate;
    const mode_t created = (unnamed ? 0666 : 0600) & ~umask_;
    if (mode != created && !file.set_mode(mode)) return Written::kCannotCreate;
    const Written written = file.write_all(data.bytes, data.size);
    if (written != Written::kOk) return written;
    return file.commit(target.leaf, taken, link_way_) ? Written::kOk : Written::kCannotCreate;
  }

 private:
  Steps steps_;
  mode_t umask_;
  LinkWay link_way_ = LinkWay::kUnknown;
};

}  // namespace

bool FileStream::seek(std::uint64_t offset) {
  const bool ok = fseeko(f_, static_cast<off_t>(offset), SEEK_SET) == 0;
  if (ok) pos_ = offset;
  return ok;
}

std::unique_ptr<OutputFolder> working_folder() { return working_folder(nullptr); }

std::unique_ptr<OutputFolder> working_folder(FaultHook fault) {
  return std::make_unique<WorkingFolder>(std::move(fault));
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

PackPath pack_path(const PathChar* path) { return PackPath{path, {}}; }

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool write_line(std::FILE* stream, const Line& line) {
  const std::string bytes = line.bytes();
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

bool name_allowed(const std::string&) { return true; }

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
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!ends_the_process(sig)) continue;
    struct sigaction current;
    // A signal ignored when the run began, as under nohup, stays ignored.
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    action.sa_mask = ending_signals();
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace pack::platform
