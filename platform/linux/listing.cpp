// SPDX-License-Identifier: MIT
// What the lister asks of the system: standard input as the pack, what stands
// at a name, and names as other tools read them.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/item_name.h"
#include "pack/report.h"
#include "platform/file_stream.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/folder_names.h"
#include "platform/platform.h"

namespace pack::platform {

std::unique_ptr<InputStream> open_standard_input() {
  // Whatever it is, it is read forward: its length is not taken.
  return std::make_unique<FileStream>(stdin, std::nullopt);
}

std::vector<NamePart> name_parts(const std::string& name) {
  std::vector<NamePart> parts;
  ByteParts split(name);
  std::string_view view;
  while (split.next(&view)) {
    if (view.empty() || view == ".") continue;
    const std::string part(view);
    // Longer than any file system here takes, whether or not its folder
    // exists yet.
    const bool fits = part.size() <= NAME_MAX;
    parts.push_back(NamePart{part, part, fits, fits});
  }
  return parts;
}

namespace {

FolderId identity(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Puts the parts of `path` on `left`, the first last, to be taken first.
void push_parts(std::string_view path, std::vector<std::string>* left) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  left->insert(left->end(), parts.rbegin(), parts.rend());
}

// The links that the kernel's walk of `path` follows, each with the folder
// that holds it: walked part by part, each link's target read and walked in
// its place, up to where the walk ends.
std::vector<LinkEntry> links_on_the_way(const std::string& path) {
  std::vector<LinkEntry> links;
  std::vector<std::string> left;
  push_parts(path, &left);
  Descriptor at(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  int hops = 0;
  while (!left.empty() && at.get() >= 0) {
    const std::string part = std::move(left.back());
    left.pop_back();
    if (part == ".") continue;
    struct stat st;
    if (fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(st.st_mode)) {
      struct stat folder;
      char target[PATH_MAX];
      const ssize_t n = readlinkat(at.get(), part.c_str(), target, sizeof target);
      // As the kernel's own limit on links in one walk.
      if (++hops > 40 || fstat(at.get(), &folder) != 0 || n <= 0 ||
          static_cast<std::size_t>(n) == sizeof target) {
        break;
      }
      links.push_back(LinkEntry{identity(folder), part});
      if (target[0] == '/') at = Descriptor(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      push_parts(std::string_view(target, static_cast<std::size_t>(n)), &left);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) break;
    at = Descriptor(openat(at.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return links;
}

}  // namespace

Standing follow(const std::string& name) {
  std::string path = name.empty() ? std::string(".") : name;
  std::replace_if(
      path.begin(), path.end(), [](char c) { return ByteParts::separates(c); }, '/');
  Standing standing;
  standing.links = links_on_the_way(path);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    standing.what = S_ISDIR(st.st_mode) ? AtName::kFolder : AtName::kOther;
    if (standing.what == AtName::kFolder) standing.id = identity(st);
    return standing;
  }
  // A link that leads nowhere: no folder can be made at its name.
  standing.what =
      errno != ENOENT || lstat(path.c_str(), &st) == 0 ? AtName::kOther : AtName::kNothing;
  return standing;
}

namespace {

// File systems whose folder reads give each name as its lookup takes it, and
// its type: names told apart byte for byte (but in a casefold folder, asked
// of each), d_type filled in. Anywhere else each name is looked up.
bool reads_tell_all(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  bool casefold_possible = true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
      casefold_possible = false;
      break;
    case EXT4_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      break;
    default:
      return false;
  }
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return !casefold_possible;
  return (flags & FS_CASEFOLD_FL) == 0;
}

// A linux_dirent64's fields, by their offsets.
constexpr std::size_t kReclenAt = 16, kTypeAt = 18, kNameAt = 19;

}  // namespace

// One folder as read: each name with its type (d_type + 1), or why there is
// no reading it.
struct ListedFolder {
  enum class State { kRead, kNoFolder, kLookUp } state = State::kLookUp;
  NameTable names;
  long longest = 0;  // the longest name it takes, where known
};

struct ListingJudge::Folders {
  std::uint32_t items = 0;
  NameTable by_path;  // a folder's path, as place_of() gives it, to its index + 1
  std::vector<std::unique_ptr<ListedFolder>> read;
  std::map<std::pair<dev_t, ino_t>, std::uint32_t> by_identity;
  std::unique_ptr<char[]> buffer;
  static constexpr std::size_t kBuffer = std::size_t{32} << 10;

  ListedFolder& at(const std::string& path) {
    if (const std::uint32_t i = by_path.find(path); i != 0) return *read[i - 1];
    const std::uint32_t i = open_and_read(path);
    by_path.put(path, i + 1);
    return *read[i];
  }

  std::uint32_t add(std::unique_ptr<ListedFolder> folder) {
    read.push_back(std::move(folder));
    return static_cast<std::uint32_t>(read.size() - 1);
  }

  // Read once, wherever two paths lead to the same folder.
  std::uint32_t open_and_read(const std::string& path) {
    auto folder = std::make_unique<ListedFolder>();
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
      // As the unpacker's own open of the folder would fail; any other
      // failure may be one of reading alone.
      if (errno == ENOENT || errno == ENOTDIR) folder->state = ListedFolder::State::kNoFolder;
      return add(std::move(folder));
    }
    // Its identity, and that a name can be looked up in it at all.
    struct stat st;
    if (fstatat(fd.get(), ".", &st, 0) != 0) return add(std::move(folder));
    const auto identity = std::make_pair(st.st_dev, st.st_ino);
    if (const auto known = by_identity.find(identity); known != by_identity.end()) {
      return known->second;
    }
    if (reads_tell_all(fd.get()) && read_names(fd.get(), folder.get())) {
      folder->state = ListedFolder::State::kRead;
      folder->longest = fpathconf(fd.get(), _PC_NAME_MAX);
    } else {
      folder->names = NameTable();
    }
    const std::uint32_t i = add(std::move(folder));
    by_identity[identity] = i;
    return i;
  }

  // False where the folder cannot be read whole, or holds more names than
  // the pack has items: then each name is looked up instead.
  bool read_names(int fd, ListedFolder* folder) {
    if (!buffer) buffer.reset(new char[kBuffer]);
    std::uint64_t count = 0;
    for (;;) {
      const long n = syscall(SYS_getdents64, fd, buffer.get(), kBuffer);
      if (n < 0) return false;
      if (n == 0) return true;
      for (long at = 0; at < n;) {
        const char* entry = buffer.get() + at;
        unsigned short reclen = 0;
        std::memcpy(&reclen, entry + kReclenAt, sizeof reclen);
        const unsigned char type = static_cast<unsigned char>(entry[kTypeAt]);
        const std::string_view leaf(entry + kNameAt);
        at += reclen;
        if (leaf == "." || leaf == "..") continue;
        if (++count > items) return false;
        folder->names.put(leaf, std::uint32_t{type} + 1);
      }
    }
  }
};

ListingJudge::ListingJudge(OutputFolder& folder, NativeFile pack, std::uint32_t items)
    : folder_(folder), pack_(pack), folders_(std::make_unique<Folders>()) {
  folders_->items = items;
}

ListingJudge::~ListingJudge() = default;

Refusal ListingJudge::looked_up(const std::string& name) {
  Refusal why = Refusal::kNone;
  folder_.accept(name, pack_, &why);
  return why;
}

// As the working folder's look_up() judges, from the folder's names: a
// folder at the name is not replaced, any other file is; a name not there
// is free where the folder takes a name of its length.
Refusal ListingJudge::judge(const std::string& name) {
  if (const Refusal why = judge_name(name); why != Refusal::kNone) return why;
  const Place place = place_of(name);
  if (place.leaf.empty() || place.leaf == "." || place.leaf == "..") return Refusal::kInvalidName;
  const ListedFolder& folder = folders_->at(place.folder);
  if (folder.state == ListedFolder::State::kNoFolder) return Refusal::kNoFolder;
  if (folder.state == ListedFolder::State::kLookUp) return looked_up(name);
  const std::uint32_t type = folder.names.find(place.leaf);
  if (type == 0) {
    const bool fits =
        place.leaf.size() <= _POSIX_NAME_MAX ||
        (folder.longest > 0 && place.leaf.size() <= static_cast<std::size_t>(folder.longest));
    return fits ? Refusal::kNone : looked_up(name);
  }
  if (type - 1 == DT_UNKNOWN) return looked_up(name);
  return type - 1 == DT_DIR ? Refusal::kNotReplaceable : Refusal::kNone;
}

std::optional<std::string> name_in_utf8(const std::string& name) {
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = static_cast<unsigned char>(name[i]) < 0x80 ? 1 : utf8_length(name, i);
    if (n == 0) return std::nullopt;
    i += n;
  }
  return name;
}

std::optional<std::string> name_for_tools(const std::string& name) { return name; }

void survive_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

}  // namespace pack::platform
