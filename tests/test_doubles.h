// SPDX-License-Identifier: MIT
// The test doubles that the unit tests share: a reporter that captures the
// lines, streams that fail or hide their length, and a scratch folder as the
// working directory of each test; the printers of tests/printers.h, so that a
// failing check names the value.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pack/input_stream.h"
#include "pack/output_folder.h"
#include "pack/pack_reader.h"
#include "pack/report.h"
#include "platform/platform.h"
#include "tests/printers.h"
#include "tests/scratch.h"

namespace pack {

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

// Each test runs in a folder of its own, made new under the temporary folder:
// its working directory is nested there so deep that no name the tests plant
// climbs out of the test's folder, and absolute names point into it. What a
// broken rule writes beside the working directory fails the test, and goes
// with its folder.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // A death test's child that runs the test anew (as on Windows) makes its
    // folder inside its parent's, which the parent removes: one made in the
    // temporary folder would be left behind, for such a child ends without
    // TearDown.
    fs::path parent_of_all = fs::temp_directory_path();
    const char* parent = std::getenv(kParentFolderVariable);
    if (!GTEST_FLAG_GET(internal_run_death_test).empty() && parent != nullptr) {
      child_ = true;
      parent_of_all = fs::path(parent) / kChildren;
      fs::create_directories(parent_of_all);
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = std::string("zedarorav_") + info->test_suite_name() + "_" + info->name();
    for (char& c : tag) {
      if (c == '/' || c == '\\') c = '_';  // the parts of a parameterised test's name
    }
    top_ = scratch::unique_folder(parent_of_all, tag);
    ASSERT_FALSE(top_.empty());
    dir_ = scratch::nested(top_) / "work";
    fs::create_directories(dir_);
    fs::current_path(dir_);
    if (!child_) set_parent_folder(top_.string().c_str());
  }
  void TearDown() override {
    fs::current_path(old_);
    if (child_) return;
    set_parent_folder(nullptr);
    for (const std::string& p : take_escaped()) {
      ADD_FAILURE() << "written outside the working directory: " << p;
    }
    fs::remove_all(top_);
  }

  // What stands beside the way down to the working directory, taken away so
  // that the next check sees only its own.
  std::vector<std::string> take_escaped() const {
    std::vector<std::string> found;
    for (const fs::path& p : scratch::beside_the_way(top_, dir_)) {
      if (p.filename() == kChildren) continue;
      found.push_back(p.lexically_relative(dir_).generic_string());
      fs::remove_all(p);
    }
    return found;
  }
  // `leaf` in this test's own folder as an absolute name, with `separator`
  // throughout.
  std::string absolute(const std::string& leaf, char separator = '/') const {
    return scratch::rooted(top_, leaf, separator);
  }
  // A name that begins with a drive letter, on the drive of this test's own
  // folder (see scratch::on_the_drive_of).
  std::string on_this_drive(const std::string& name) const {
    return scratch::on_the_drive_of(top_, name);
  }

  // The files below this test's folder and their bytes, but for `except`,
  // which is not even read (a large pack, read for each case, would cost
  // more than the case). Each is read whole through its buffer: byte by byte
  // it takes seconds under an emulator.
  static std::map<std::string, std::string> files(const std::string& except = {}) {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(".")) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().lexically_relative(".").generic_string();
      if (name == except) continue;
      std::ifstream f(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << f.rdbuf();
      found[name] = bytes.str();
    }
    return found;
  }
  static void clear() {
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  }
  static void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  // The own folder of a test, for the children of its death tests.
  static constexpr const char* kParentFolderVariable = "ZEDARORAV_TEST_OWN_FOLDER";
  static constexpr const char* kChildren = "children";
  static void set_parent_folder(const char* folder) {
#ifdef _WIN32
    _putenv_s(kParentFolderVariable, folder == nullptr ? "" : folder);
#else
    if (folder == nullptr) {
      unsetenv(kParentFolderVariable);
    } else {
      setenv(kParentFolderVariable, folder, 1);
    }
#endif
  }

  bool child_ = false;  // a death test's child
  fs::path top_;        // the test's own folder
  fs::path dir_;        // the working directory, nested in it
  fs::path old_;
};

}  // namespace test
}  // namespace pack
