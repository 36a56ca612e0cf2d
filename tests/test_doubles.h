// SPDX-License-Identifier: MIT
// The test doubles that the unit tests share: a reporter that captures the
// lines, streams that fail or hide their length, and a scratch folder as the
// working directory of each test. Printers let a failing check name the value.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "pack/input_stream.h"
#include "pack/output_folder.h"
#include "pack/pack_reader.h"
#include "pack/report.h"
#include "platform/platform.h"

namespace pack {

inline void PrintTo(Status s, std::ostream* os) {
  *os << (s == Status::kOk ? "Status::kOk" : "Status::kFailed");
}
inline void PrintTo(Fetch f, std::ostream* os) {
  switch (f) {
    case Fetch::kOk:
      *os << "Fetch::kOk";
      return;
    case Fetch::kNoMemory:
      *os << "Fetch::kNoMemory";
      return;
    case Fetch::kShort:
      *os << "Fetch::kShort";
      return;
  }
  *os << "Fetch(" << static_cast<int>(f) << ")";
}
inline void PrintTo(Written w, std::ostream* os) {
  switch (w) {
    case Written::kOk:
      *os << "Written::kOk";
      return;
    case Written::kCannotCreate:
      *os << "Written::kCannotCreate";
      return;
    case Written::kReadError:
      *os << "Written::kReadError";
      return;
    case Written::kNoMemory:
      *os << "Written::kNoMemory";
      return;
  }
  *os << "Written(" << static_cast<int>(w) << ")";
}

namespace test {

namespace fs = std::filesystem;

// The working folder, as the program writes into it.
inline OutputFolder& working() {
  static const std::unique_ptr<OutputFolder> folder = platform::working_folder();
  return *folder;
}

// "in.pack" of the working folder, opened as the program opens its pack.
inline std::unique_ptr<InputStream> open_in_pack() {
  return platform::open_input(fs::path("in.pack").c_str());
}

// The lines of a run, as a file or a pipe would receive them.
struct CapturingReporter : Reporter {
  void out(const Line& line) override { out_text += line.bytes(platform::printed_c1()); }
  void err(const Line& line) override { err_text += line.bytes(platform::printed_c1()); }
  std::string out_text;
  std::string err_text;
};

// An input whose reads stop short at `fail_at`, as a failing disk would, and
// which may hide its length.
class FaultyStream : public MemoryStream {
 public:
  FaultyStream(std::string bytes, std::uint64_t fail_at, bool known_size = true)
      : MemoryStream(std::move(bytes)), fail_at_(fail_at), known_size_(known_size) {}
  std::size_t read(void* buffer, std::size_t n) override {
    const std::uint64_t room = fail_at_ > position() ? fail_at_ - position() : 0;
    return MemoryStream::read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(n, room)));
  }
  std::optional<std::uint64_t> size() override {
    return known_size_ ? MemoryStream::size() : std::nullopt;
  }

 private:
  std::uint64_t fail_at_;
  bool known_size_;
};

// `size` bytes of zeros with `insert` at `offset`, without holding them.
class SparseStream : public InputStream {
 public:
  SparseStream(std::uint64_t size, std::uint64_t offset, std::string insert)
      : size_(size), offset_(offset), insert_(std::move(insert)) {}
  std::size_t read(void* buffer, std::size_t n) override {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - std::min(pos_, size_)));
    char* out = static_cast<char*>(buffer);
    std::fill(out, out + n, '\0');
    for (std::size_t i = 0; i < insert_.size(); ++i) {
      const std::uint64_t at = offset_ + i;
      if (at >= pos_ && at < pos_ + n) out[at - pos_] = insert_[i];
    }
    pos_ += n;
    return n;
  }
  bool seek(std::uint64_t offset) override {
    pos_ = offset;
    return true;
  }
  std::optional<std::uint64_t> size() override { return size_; }
  std::uint64_t position() const override { return pos_; }

 private:
  std::uint64_t size_, offset_, pos_ = 0;
  std::string insert_;
};

// A stream that counts how often the item data is fetched, and can claim
// that no room for it can be had.
class CountingStream : public FaultyStream {
 public:
  CountingStream(std::string bytes, bool known_size = true, bool room = true)
      : FaultyStream(bytes, bytes.size(), known_size), room_(room) {}
  Fetch fetch(std::size_t n, ItemBuffer& buffer, ItemData* data) override {
    ++fetches;
    return room_ ? FaultyStream::fetch(n, buffer, data) : Fetch::kNoMemory;
  }
  bool room_for(std::size_t n, ItemBuffer& buffer) override {
    return room_ && FaultyStream::room_for(n, buffer);
  }
  int fetches = 0;

 private:
  bool room_;
};

// An input whose length, as the platform reports it, is wrong or unknown: a
// file still being written, or one under /proc.
class MisreportedSizeStream : public MemoryStream {
 public:
  MisreportedSizeStream(std::string bytes, std::optional<std::uint64_t> reported)
      : MemoryStream(std::move(bytes)), reported_(reported) {}
  std::optional<std::uint64_t> size() override { return reported_; }

 private:
  std::optional<std::uint64_t> reported_;
};

// A new, empty directory under the temporary folder, named so that no other
// process picks the same one (two suites may run on one host at once); empty
// on failure.
inline fs::path make_scratch_dir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / tag).string() + "-XXXXXX";
#ifdef _WIN32
  // No mkdtemp: _mktemp_s picks a name no file has yet, and creating the
  // directory fails if another process took it meanwhile.
  for (int tries = 0; tries < 26; ++tries) {
    std::string name = pattern;
    if (_mktemp_s(name.data(), name.size() + 1) != 0) return {};
    std::error_code ec;
    if (fs::create_directory(name, ec)) return name;
  }
  return {};
#else
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
#endif
}

// Each test runs in a scratch directory of its own, the working directory.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ =
        make_scratch_dir(std::string("zedarorav_") + info->test_suite_name() + "_" + info->name());
    ASSERT_FALSE(dir_.empty());
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  static std::map<std::string, std::string> files() {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(".")) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      found[e.path().lexically_relative(".").generic_string()] =
          std::string(std::istreambuf_iterator<char>(f), {});
    }
    return found;
  }
  static void clear() {
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  }
  static void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  fs::path dir_, old_;
};

}  // namespace test
}  // namespace pack
