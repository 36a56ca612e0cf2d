// SPDX-License-Identifier: MIT
// The floor of the unpacker's safe write, for the benchmark to measure it
// against:
//   zedarorav_floor <pack_file>
// It reads the pack with the unpacker's own reads (its stream, its buffer,
// its reading of each head) and writes each item as the unpacker writes a new
// name: an unnamed file (O_TMPFILE) in the working folder, its data, one link
// under the item's name and the close. Nothing else: no judging of names, no
// lines, no folders but the working one, no item larger than the buffer, no
// replacing. Exits 1 at the first failure.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "pack/pack_reader.h"
#include "platform/platform.h"

namespace {

class Silent : public pack::Reporter {
 public:
  void out(const pack::Line&) override {}
  void err(const pack::Line&) override {}
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// AT_EMPTY_PATH where the kernel lets this process use it, else /proc, as
// the unpacker decides once per run.
bool link_in(int fd, const char* name, bool* empty_path) {
  if (*empty_path) {
    if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return true;
    *empty_path = false;
  }
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::unique_ptr<pack::InputStream> in = pack::platform::open_input(argv[1]);
  if (!in) return 1;
  Silent silent;
  pack::PackHeader header;
  if (pack::locate_pack(*in, pack::PackPath{argv[1], {}}, silent, &header) != pack::Status::kOk) {
    return 1;
  }
  pack::ItemBuffer buffer;
  pack::ItemHead head;
  bool empty_path = true;
  for (std::uint32_t k = 1; k <= header.item_count; ++k) {
    pack::ItemData data;
    if (pack::read_item_head(*in, k, &head) != pack::HeadRead::kOk ||
        in->fetch(head.header.data_size, buffer, &data) != pack::Fetch::kOk ||
        data.file != pack::kNoFile) {
      return 1;
    }
    const int fd = openat(AT_FDCWD, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 || !write_all(fd, data.bytes, data.size) ||
        !link_in(fd, head.name.c_str(), &empty_path) || close(fd) != 0) {
      return 1;
    }
    buffer.end_item();
  }
  return 0;
}
