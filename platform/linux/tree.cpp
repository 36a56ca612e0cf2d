// SPDX-License-Identifier: MIT
// The packer's walk on POSIX: each folder opened by its descriptor, each
// entry looked at beside it, never through a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/descriptor.h"
#include "platform/packing.h"

namespace pack::platform {

namespace {

// Gives the packer its view of a source folder. open_source() opens the folder and notes the
// device and inode of OUT; look(), list() and open_file() then resolve their paths from that one
// descriptor. Each entry found is compared with the noted identity, so OUT is recognised under
// whatever name it appears. If OUT could not be looked up at the start, `known` stays false and
// nothing matches.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
  bool is(const struct stat& st) const {
    return known && st.st_dev == device && st.st_ino == inode;
  }
};

Tree::Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return Tree::Kind::kFile;
  if (S_ISDIR(mode)) return Tree::Kind::kFolder;
  if (S_ISLNK(mode)) return Tree::Kind::kLink;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return Tree::Kind::kDevice;
  if (S_ISFIFO(mode)) return Tree::Kind::kFifo;
  if (S_ISSOCK(mode)) return Tree::Kind::kSocket;
  return Tree::Kind::kOther;
}

FileId id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true,
                false};
}

Tree::Entry entry_of(std::string leaf, const struct stat& st, const Identity& out) {
  Tree::Entry e;
  e.leaf = std::move(leaf);
  e.kind = kind_of(st.st_mode);
  // Size is filled in for regular files alone, and the identity for files and folders alone; other
  // kinds keep the defaults of Entry.
  if (e.kind == Tree::Kind::kFile) e.size = static_cast<std::uint64_t>(st.st_size);
  if (e.kind == Tree::Kind::kFile || e.kind == Tree::Kind::kFolder) e.id = id_of(st);
  e.is_out = out.is(st);
  return e;
}

class LinuxSource : public PackSource {
 public:
  LinuxSource(Descriptor base, Identity out) : base_(std::move(base)), out_(out) {}

  // Describes one named path, the base folder if it is empty. A link is followed by a second look,
  // so the entry has the kind, size and identity of its target, whereas list() reports the link
  // itself. A link to nowhere is therefore an error.
  bool look(const std::string& path, Entry* entry, std::string* error) override {
    const char* at = path.empty() ? "." : path.c_str();
    struct stat st;
    if (fstatat(base_.get(), at, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    const bool link = S_ISLNK(st.st_mode);
    if (link && fstatat(base_.get(), at, &st, 0) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    *entry = entry_of({}, st, out_);
    // Set after entry_of(), which fills in the identity anew. open_file() reads this flag to
    // decide whether it may follow a link.
    entry->id.through_link = link;
    return true;
  }

  bool list(const std::string& path, std::vector<Entry>* entries, FileId* folder,
            std::string* error) override {
    // Through a link where one stands at its name: the walk judges the
    // folder opened by its identity.
    const int fd =
        openat(base_.get(), path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat opened;
    // The identity comes from the open descriptor, so it is that of the folder really being read.
    // From a successful fdopendir() on, the descriptor belongs to `dir`, and closedir() closes it.
    DIR* dir = fd >= 0 && fstat(fd, &opened) == 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
      *error = std::strerror(errno);
      // Reached with an open descriptor when fstat() or fdopendir() failed, so it is still ours to
      // close.
      if (fd >= 0) close(fd);
      return false;
    }
    *folder = id_of(opened);
    bool ok = true;
    while (true) {
      // readdir() returns null both at the end and on failure, and only errno tells them apart. It
      // is cleared on each round because earlier calls may have left a value there.
      errno = 0;
      const dirent* d = readdir(dir);
      if (d == nullptr) {
        if (errno != 0) {
          *error = std::strerror(errno);
          ok = false;
        }
        break;
      }
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      struct stat st;
      if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = std::strerror(errno);
        // The entry that could not be looked at is still added, with its name alone, so it stands
        // last in the list when this returns false.
        Entry failed;
        failed.leaf = d->d_name;
        entries->push_back(std::move(failed));
        ok = false;
        break;
      }
      entries->push_back(entry_of(d->d_name, st, out_));
    }
    closedir(dir);
    return ok;
  }

  NativeFile open_file(const PlannedItem& item, bool* link, std::string* error) override {
    // O_NONBLOCK: a FIFO opens at once, to be refused, where it would wait
    // for a writer.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (item.id.through_link ? 0 : O_NOFOLLOW);
    const int fd = openat(base_.get(), item.name.c_str(), flags);
    // O_NOFOLLOW makes a link at the last part of the name fail with ELOOP. Where links may be
    // followed, the same error means too many of them, so it is not reported as a link.
    if (fd < 0) {
      *link = errno == ELOOP && !item.id.through_link;
      *error = std::strerror(errno);
      return fd;
    }
    // Reads of a regular file never wait anyway; a file's reads block as
    // usual whatever it is.
    const int status = fcntl(fd, F_GETFL);
    // If the flags could not be read, nothing is written back, as -1 is not a set of flags.
    if (status != -1) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
  }

  // Follows links, and resolves a relative path from the working folder, not from the base. A path
  // that cannot be looked up is not OUT.
  bool names_out(const PathChar* path) override {
    struct stat st;
    return stat(path, &st) == 0 && out_.is(st);
  }

 private:
  Descriptor base_;
  Identity out_;
};

}  // namespace

std::unique_ptr<PackSource> open_source(const PathChar* folder, const PathChar* out,
                                        std::string* error) {
  Descriptor base(open(folder != nullptr ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base.get() < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  Identity out_id;
  struct stat st;
  // stat() follows a link, so OUT is known by the file behind it. Failure is no error here, as OUT
  // need not exist yet.
  if (stat(out, &st) == 0) out_id = Identity{st.st_dev, st.st_ino, true};
  return std::make_unique<LinuxSource>(std::move(base), out_id);
}

bool stored_form(const PathChar* argument, std::string* bytes) {
  *bytes = argument;
  return true;
}

Rules name_rules() {
  Rules rules;
  rules.high_bytes_unportable = true;
  rules.backslash_is_a_character = true;
  return rules;
}

void close_file(NativeFile file) {
  // A negative value is what open_file() returns on failure, and is passed over.
  if (file >= 0) close(descriptor_of(file));
}

}  // namespace pack::platform
