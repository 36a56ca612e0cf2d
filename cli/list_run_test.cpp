// SPDX-License-Identifier: MIT
// The lister on inputs too large to hold: item data is passed by without a
// byte of it read where the input can seek, and read forward where it cannot;
// nothing is ever made in the folder it asks.
#include "cli/list_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace cli {
namespace {

// A pack of `count` items of `size` bytes each, made up as it is read: the
// headers and names are real, the data zeros, and every byte of data read is
// counted. Where it cannot seek, it stands for a pipe.
class MadeUpPack : public pack::InputStream {
 public:
  MadeUpPack(std::uint32_t count, std::uint32_t size, bool seekable)
      : size_(size), seekable_(seekable) {
    head_ = pack_writer::pack_header(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::string name = "item" + std::to_string(1000 + i);
      heads_.push_back(pack_writer::item_header(static_cast<std::uint32_t>(name.size()), size) +
                       name);
    }
    length_ = head_.size();
    for (const std::string& h : heads_) length_ += h.size() + size;
  }

  std::size_t read(void* buffer, std::size_t n) override {
    char* out = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < n && pos_ < length_) {
      const Piece p = piece_at(pos_);
      const std::uint64_t take = std::min<std::uint64_t>(n - got, p.end - pos_);
      if (p.bytes != nullptr) {
        std::copy_n(p.bytes->data() + (pos_ - p.begin), take, out + got);
      } else {
        std::fill_n(out + got, take, '\0');
        data_read += take;
      }
      got += static_cast<std::size_t>(take);
      pos_ += take;
    }
    return got;
  }
  bool seek(std::uint64_t offset) override {
    if (!seekable_ && offset != pos_) return false;
    pos_ = offset;
    return true;
  }
  std::optional<std::uint64_t> size() override {
    return seekable_ ? std::optional<std::uint64_t>(length_) : std::nullopt;
  }
  std::uint64_t position() const override { return pos_; }

  std::uint64_t length() const { return length_; }
  std::uint64_t data_read = 0;

 private:
  struct Piece {
    std::uint64_t begin, end;
    const std::string* bytes;  // null for data
  };
  Piece piece_at(std::uint64_t at) const {
    if (at < head_.size()) return {0, head_.size(), &head_};
    std::uint64_t begin = head_.size();
    for (const std::string& h : heads_) {
      if (at < begin + h.size()) return {begin, begin + h.size(), &h};
      begin += h.size();
      if (at < begin + size_) return {begin, begin + size_, nullptr};
      begin += size_;
    }
    return {length_, length_, nullptr};
  }

  std::string head_;
  std::vector<std::string> heads_;
  std::uint64_t size_;
  bool seekable_;
  std::uint64_t length_ = 0;
  std::uint64_t pos_ = 0;
};

// Takes every name, and fails the test if anything is ever made in it.
class AskedOnlyFolder : public pack::OutputFolder {
 public:
  pack::Written create(pack::Target&, const pack::ItemData&) override {
    ADD_FAILURE() << "the lister made a file";
    return pack::Written::kCannotCreate;
  }
  int asked = 0;

 protected:
  std::unique_ptr<pack::Target> look_up(const std::string&, pack::NativeFile,
                                        pack::Refusal*) override {
    ++asked;
    return std::make_unique<pack::Target>();
  }
};

constexpr std::uint32_t k64MiB = std::uint32_t{64} << 20;

TEST(ListInput, PassesLargeDataByWithoutReadingIt) {
  for (const ListMode mode : {ListMode::kPeople, ListMode::kJson, ListMode::kFolders}) {
    MadeUpPack in(16, k64MiB, true);
    pack::test::CapturingReporter report;
    AskedOnlyFolder folder;
    EXPECT_EQ(list_input(in, pack::PackPath{"big.pack", {}}, mode, false, report, folder), 0);
    EXPECT_EQ(in.data_read, 0u);
    EXPECT_EQ(folder.asked, 16);
    EXPECT_EQ(report.err_text, "");
  }
  MadeUpPack in(16, k64MiB, true);
  pack::test::CapturingReporter report;
  AskedOnlyFolder folder;
  ASSERT_EQ(
      list_input(in, pack::PackPath{"big.pack", {}}, ListMode::kPeople, false, report, folder), 0);
  EXPECT_NE(report.out_text.find("\n16\t1006633360\t67108864\titem1015\n"), std::string::npos)
      << report.out_text;
}

TEST(ListInput, ReadsForwardWhereItCannotSeek) {
  MadeUpPack in(4, 1 << 20, false);
  pack::test::CapturingReporter report;
  AskedOnlyFolder folder;
  EXPECT_EQ(list_input(in, pack::PackPath{"-", {}}, ListMode::kPeople, false, report, folder), 0);
  EXPECT_EQ(in.data_read, 4u << 20);
  EXPECT_EQ(in.position(), in.length());
  EXPECT_EQ(folder.asked, 4);
}

// A short item of a file whose length shows it short is damage found without
// reading it; from a pipe, by reading what there is.
TEST(ListInput, ShortDataIsFoundEitherWay) {
  for (const bool seekable : {true, false}) {
    const std::string file = pack_writer::pack_header(2) + pack_writer::item({"a", "1"}) +
                             pack_writer::item_header(1, 1000) + "b" + std::string(10, 'x');
    pack::test::FaultyStream in(file, file.size(), seekable);
    pack::test::CapturingReporter report;
    AskedOnlyFolder folder;
    EXPECT_EQ(list_input(in, pack::PackPath{"s.pack", {}}, ListMode::kJson, false, report, folder),
              1);
    EXPECT_EQ(report.err_text, "Unable to extract b: read error\n");
    EXPECT_NE(report.out_text.find(R"({"type":"end","ok":false,"damage":"short-data","item":2})"),
              std::string::npos)
        << report.out_text;
  }
}

}  // namespace
}  // namespace cli
