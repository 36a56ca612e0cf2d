// SPDX-License-Identifier: MIT
// The whole run on the input written as a file. Around the working directory
// stand sentinels: anything appearing or changing outside it aborts.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "cli/run.h"
#include "fuzz/properties.h"
#include "fuzz/scratch.h"

namespace {

namespace fs = std::filesystem;

const char kSentinel[] = "left alone";

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// root/sentinel.txt, root/work/ (the working directory), root/work/keep/inner.txt;
// root nested in the scratch folder, whose other levels must stay empty.
struct Layout {
  fs::path work = fuzz::make_scratch("zedarorav-run-fuzz");
  fs::path root = work.parent_path();
  Layout() {
    write_file(root / "sentinel.txt", kSentinel);
    fs::create_directories(work / "keep");
    write_file(work / "keep" / "inner.txt", kSentinel);
  }
  void check_and_reset() const {
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root)) {
      ++entries;
      const std::string name = e.path().filename().string();
      fuzz::require(name == "sentinel.txt" || name == "work", "a file appeared outside");
    }
    fuzz::require(entries == 2, "an entry vanished outside");
    fs::path top = root;
    for (int i = 0; i < scratch::kDeepestClimb; ++i) top = top.parent_path();
    fuzz::require(scratch::beside_the_way(top, root).empty(), "a file appeared further out");
    fuzz::require(read_file(root / "sentinel.txt") == kSentinel, "the sentinel file changed");
    fuzz::empty_dir(work, [](const std::string& name) { return name == "keep"; });
    fuzz::empty_dir(work / "keep", [](const std::string&) { return false; });
    write_file(work / "keep" / "inner.txt", kSentinel);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Layout layout;
  static const std::unique_ptr<pack::OutputFolder> folder = pack::platform::working_folder();
  write_file(layout.work / "in.pack", std::string(reinterpret_cast<const char*>(data), size));
  fuzz::LineRecorder report;
  const char* argv[] = {"zedarorav", "in.pack", nullptr};
  int status;
  {
    const fuzz::InDirectory in_work(layout.work);
    status = cli::run(2, argv, report, *folder);
  }
  fuzz::require(status == 0 || status == 1, "exit status other than 0 or 1");
  fuzz::check_run(report, "in.pack", status == 0);
  layout.check_and_reset();
  return 0;
}
