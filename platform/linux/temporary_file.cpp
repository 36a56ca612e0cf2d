// SPDX-License-Identifier: MIT
#include "platform/linux/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace pack::platform {

namespace {

// A temporary name of our own, new on each call.
void temporary_leaf(char* leaf) {
  // Seeded once, on the first call. Later calls carry the sequence on, so a retry after a taken
  // name tries another one.
  static std::uint64_t state = static_cast<std::uint64_t>(getpid()) << 32 ^
                               static_cast<std::uint64_t>(std::time(nullptr)) ^
                               reinterpret_cast<std::uintptr_t>(&state);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::memcpy(leaf, kTempPrefix, sizeof kTempPrefix - 1);
  for (std::size_t i = 0; i < 6; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The upper bits pick the letter, as the low bits of such a generator repeat after short
    // periods. The terminator is left out of the count, which leaves 62 letters.
    leaf[sizeof kTempPrefix - 1 + i] = kLetters[(state >> 33) % (sizeof kLetters - 1)];
  }
  leaf[sizeof kTempPrefix + 5] = '\0';
}

}  // namespace

// After a successful commit there is no armed name and no descriptor left, so both steps do
// nothing. Before it, a named file loses its name here, and an unnamed one vanishes with its
// descriptor.
TemporaryFile::~TemporaryFile() {
  disarm(true);
  file_.reset();
}

// Falls back to a named file when an unnamed one cannot be opened or cannot be linked in. In the
// second case `*way` stays kNone, so later files that share it skip the unnamed attempt.
bool TemporaryFile::open(LinkWay* way, mode_t mode, mode_t umask, bool mode_later) {
  bool unnamed = *way != LinkWay::kNone && open_unnamed();
  if (unnamed && *way == LinkWay::kUnknown) {
    *way = probe_link();
    if (*way == LinkWay::kNone) {
      file_.reset();
      unnamed = false;
    }
  }
  if (!unnamed && !open_named()) return false;
  if (!unnamed && mode_later) return true;
  // The bits the kernel gave the new file. Under umask 022 an unnamed file has 0644, so a wanted
  // 0644 needs no further call; a named one has 0600 and does.
  const mode_t created = (unnamed ? 0666 : 0600) & ~umask;
  return mode == created || set_mode(mode);
}

bool TemporaryFile::open_unnamed() {
  file_.reset(steps_(Step::kOpenUnnamed, [&] {
    return openat(folder(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  }));
  return file_.get() >= 0;
}

LinkWay TemporaryFile::probe_link() {
  if (probe(AT_EMPTY_PATH, "")) return LinkWay::kEmptyPath;
  if (probe(AT_SYMLINK_FOLLOW, self_path().text)) return LinkWay::kProc;
  return LinkWay::kNone;
}

bool TemporaryFile::open_named() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Held from before the file exists until arm() has registered it: a signal in between would
    // leave a name that the handler does not know.
    const SignalsHeld held;
    temporary_leaf(leaf_);
    file_.reset(steps_(Step::kOpenNamed, [&] {
      return openat(folder(), leaf_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }));
    if (file_.get() >= 0) {
      arm();
      return true;
    }
    // Only a taken name is worth another attempt; any other error would not change with the name.
    if (errno != EEXIST) return false;
  }
  return false;
}

bool TemporaryFile::set_mode(mode_t mode) {
  return steps_(Step::kMode, [&] { return fchmod(file_.get(), mode); }) == 0;
}

// An unnamed file for a free name needs one link. If the name was taken since the caller looked,
// this goes on to replace(), as it does for a file that already has a temporary name.
bool TemporaryFile::commit(const std::string& leaf, bool taken, LinkWay way) {
  if (!armed_ && !taken) {
    switch (link_free(leaf, way)) {
      case Link::kLinked:
        // The name is the file's now, and may be another run's a moment
        // later: it is never removed, even after a failed close.
        return close_linked();
      case Link::kTaken:
        break;
      case Link::kFailed:
        return false;
    }
  }
  return replace(leaf, way);
}

TemporaryFile::Link TemporaryFile::take_free(const std::string& leaf, LinkWay way) {
  if (!armed_) {
    const Link linked = link_free(leaf, way);
    if (linked != Link::kLinked) return linked;
    return close_linked() ? Link::kLinked : Link::kFailed;
  }
  int error = 0;
  {
    const SignalsHeld held;
    if (steps_(Step::kRename, [&] {
          return renameat2(folder(), leaf_, folder(), leaf.c_str(), RENAME_NOREPLACE);
        }) != 0) {
      // Saved at once, since the unlink in disarm() may overwrite errno, and the result below
      // depends on it.
      error = errno;
    }
    // After a failed rename the temporary name is still ours and is removed. After a successful
    // one it is only forgotten, as the file has moved to `leaf`.
    disarm(error != 0);
  }
  if (error != 0) return error == EEXIST ? Link::kTaken : Link::kFailed;
  return close_file() ? Link::kLinked : Link::kFailed;
}

// Between the link under a temporary name and the rename over the target,
// only what no handler sees (SIGKILL, a power cut) can end the process and
// leave the temporary name beside the old file: the ending signals are held
// throughout, and the close, which may take a while, comes after.
bool TemporaryFile::replace(const std::string& leaf, LinkWay way) {
  {
    const SignalsHeld held;
    if (!armed_ && !link_temporary(way)) return false;
    if (steps_(Step::kRename, [&] { return renameat(folder(), leaf_, folder(), leaf.c_str()); }) !=
        0) {
      disarm(true);
      return false;
    }
    disarm(false);
  }
  return close_file();
}

TemporaryFile::ProcPath TemporaryFile::self_path() const {
  ProcPath p;
  std::snprintf(p.text, sizeof p.text, "/proc/self/fd/%d", file_.get());
  return p;
}

bool TemporaryFile::probe(int flags, const char* from) {
  // With AT_EMPTY_PATH the descriptor itself is the source. The /proc path is absolute, so its
  // folder argument is ignored.
  const int from_folder = flags == AT_EMPTY_PATH ? file_.get() : AT_FDCWD;
  const int rc =
      steps_(Step::kProbeLink, [&] { return linkat(from_folder, from, folder(), ".", flags); });
  return rc != 0 && errno == EEXIST;
}

TemporaryFile::Link TemporaryFile::link(LinkWay way, const char* leaf, Step step) {
  const int rc = steps_(step, [&] {
    // AT_SYMLINK_FOLLOW matters for /proc: without it the link would be made to the symbolic link
    // there, not to the open file.
    return way == LinkWay::kEmptyPath
               ? linkat(file_.get(), "", folder(), leaf, AT_EMPTY_PATH)
               : linkat(AT_FDCWD, self_path().text, folder(), leaf, AT_SYMLINK_FOLLOW);
  });
  if (rc == 0) return Link::kLinked;
  return errno == EEXIST ? Link::kTaken : Link::kFailed;
}

// On success the name is armed, and the caller must rename or disarm it. A taken name is retried
// up to 100 times.
bool TemporaryFile::link_temporary(LinkWay way) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_leaf(leaf_);
    switch (link(way, leaf_, Step::kLinkTemporary)) {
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

bool TemporaryFile::close_file() {
  // release() runs inside the step, so ownership ends only when close() is really called, and the
  // destructor does not close twice. If the hook fails the step, the descriptor stays with file_.
  return steps_(Step::kClose, [&] { return close(file_.release()); }) == 0;
}

void TemporaryFile::arm() {
  remove_on_interrupt(folder(), leaf_);
  armed_ = true;
}

// Does nothing without an armed name, so the destructor can call it after any outcome. The signals
// are held so that no handler runs between the unlink and the forgetting, when the name could
// already belong to another file.
void TemporaryFile::disarm(bool remove) {
  if (!armed_) return;
  const SignalsHeld held;
  if (remove) unlinkat(folder(), leaf_, 0);
  keep_on_interrupt();
  armed_ = false;
}

}  // namespace pack::platform
