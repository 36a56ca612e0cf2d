// SPDX-License-Identifier: MIT
// Writes a pack file. With --example, the README's example pack; otherwise a
// pack of the given files, named by their base names, optionally behind the
// contents of a prefix file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/pack_writer.h"

namespace {

bool put(std::FILE* out, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

// Appends a whole file in pieces, so that large inputs need little memory.
bool copy_file(std::FILE* out, const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return false;
  static char chunk[1 << 20];
  std::size_t n;
  bool ok = true;
  while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    ok = std::fwrite(chunk, 1, n, out) == n;
  }
  ok = !std::ferror(in) && ok;
  std::fclose(in);
  return ok;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string example() {
  // A stand-in for an executable stub, so the example shows the search too.
  std::string stub = "MZ";
  stub.resize(96, '.');
  std::string blob;
  for (int i = 0; i < 256; ++i) blob += static_cast<char>(i);
  return stub +
         pack_writer::pack(
             {{"hello.txt", "Hello from zedarorav.\n"}, {"bytes.bin", blob}, {"empty.txt", ""}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_pack --example OUT | OUT [--prefix FILE] [FILE...]\n");
    return 2;
  }
  const bool is_example = std::strcmp(argv[1], "--example") == 0;
  const char* out_path = is_example ? (argc > 2 ? argv[2] : nullptr) : argv[1];
  if (out_path == nullptr) return 2;
  std::FILE* out = std::fopen(out_path, "wb");
  if (out == nullptr) {
    std::perror(out_path);
    return 1;
  }
  bool ok = true;
  if (is_example) {
    ok = put(out, example());
  } else {
    int first = 2;
    if (argc > 3 && std::strcmp(argv[2], "--prefix") == 0) {
      ok = copy_file(out, argv[3]);
      first = 4;
    }
    ok = ok && put(out, pack_writer::pack_header(static_cast<std::uint32_t>(argc - first)));
    for (int i = first; ok && i < argc; ++i) {
      const std::string name = base_name(argv[i]);
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(argv[i], error);
      ok = !error && size <= 0xffffffffu &&
           put(out, pack_writer::item_header(static_cast<std::uint32_t>(name.size()),
                                             static_cast<std::uint32_t>(size)) +
                        name) &&
           copy_file(out, argv[i]);
    }
  }
  ok = std::fclose(out) == 0 && ok;
  if (!ok) std::fprintf(stderr, "make_pack: failed to write %s\n", out_path);
  return ok ? 0 : 1;
}
