// SPDX-License-Identifier: MIT
// What zedarorav-extract reads of a pack that can seek: the data of an item
// that no NAME selects, or whose name --keep keeps, is sought past, never
// read.
#include "cli/extract_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary

class ExtractRunTest : public ScratchTest {};

// A pack in memory that counts the bytes read from it.
class CountingStream : public MemoryStream {
 public:
  CountingStream(std::string bytes, std::uint64_t* read)
      : MemoryStream(std::move(bytes)), read_(read) {}
  std::size_t read(void* buffer, std::size_t n) override {
    const std::size_t got = MemoryStream::read(buffer, n);
    *read_ += got;
    return got;
  }

 private:
  std::uint64_t* read_;
};

bool chosen_folder_not_built() {
  platform::FolderTrouble trouble;
  std::string reason;
  const platform::PathChar here[] = {'.', 0};
  return !platform::chosen_folder(here, platform::Existing::kReplace, &trouble, &reason) &&
         reason == "not built yet";
}

TEST_F(ExtractRunTest, DataPassedByIsNotRead) {
  const std::string big(std::size_t{8} << 20, 'b');
  const std::string packed = pack_writer::pack({{"big", big}, {"small", "s"}, {"last", "L"}});
  const struct {
    const char* name;
    std::vector<const char*> args;  // after the program's name, before the pack
    std::vector<const char*> names;
    bool needs_folder;
    std::string bytes;  // what -O sent
  } cases[] = {
      {"not selected, to a file", {"-C", "out"}, {"last"}, true, ""},
      {"not selected, to the output", {"-O"}, {"s*", "last"}, false, "sL"},
      {"kept", {"--keep", "-C", "out"}, {}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_folder && chosen_folder_not_built()) continue;
    clear();
    fs::create_directories("out");
    write("out/big", "old");
    std::uint64_t read = 0;
    CapturingReporter report;
    cli::ExtractStreams streams{report};
    streams.open_pack = [&](const platform::PathChar*) {
      return std::make_unique<CountingStream>(packed, &read);
    };
    const std::string sent_path = (fs::current_path() / "sent").string();
    std::FILE* sent = std::fopen(sent_path.c_str(), "wb");
    ASSERT_NE(sent, nullptr);
    streams.data = sent;
    std::vector<const char*> argv = {"zedarorav-extract"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("in.pack");
    argv.insert(argv.end(), c.names.begin(), c.names.end());
    std::vector<std::basic_string<platform::PathChar>> wide;
    for (const char* arg : argv) wide.emplace_back(arg, arg + std::char_traits<char>::length(arg));
    std::vector<const platform::PathChar*> args;
    for (const auto& arg : wide) args.push_back(arg.c_str());
    args.push_back(nullptr);
    const int status = cli::extract_run(static_cast<int>(wide.size()), args.data(), streams);
    std::fclose(sent);
    EXPECT_EQ(status, 0) << report.err_text;
    EXPECT_EQ(files()["out/big"], "old");
    EXPECT_EQ(files()["sent"], c.bytes);
    // The headers and names, the small items' data, nothing of the large one.
    EXPECT_LT(read, std::uint64_t{1} << 10);
  }
}

}  // namespace
}  // namespace pack
