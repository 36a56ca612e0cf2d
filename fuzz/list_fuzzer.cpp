// SPDX-License-Identifier: MIT
// The lister and the unpacker on the same input, written as a file: the
// lister never crashes, never writes, and gives the unpacker's verdict, with
// the unpacker's one error line, and no other, where that fails.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "cli/list_run.h"
#include "cli/run.h"
#include "fuzz/properties.h"
#include "fuzz/scratch.h"

namespace {

namespace fs = std::filesystem;

// Every entry under `dir`, with the bytes of each file.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().lexically_relative(dir).generic_string();
    found[name] = e.is_directory() ? std::string("/") : fuzz::read_file(e.path());
  }
  return found;
}

// The lines of a run as one text, the way the lister prints them.
struct TextReporter : pack::Reporter {
  void out(const pack::Line& line) override {
    out_text += line.bytes(pack::platform::printed_c1());
  }
  void err(const pack::Line& line) override {
    err_text += line.bytes(pack::platform::printed_c1());
  }
  std::string out_text, err_text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path work = fuzz::make_scratch("zedarorav-list-fuzz");
  static const std::unique_ptr<pack::OutputFolder> folder = pack::platform::working_folder();
  const fs::path pack_file = work / "in.pack";
  std::ofstream(pack_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  fs::create_directories(work / "keep");
  const std::map<std::string, std::string> before = snapshot(work);

  const fuzz::InDirectory in_work(work);
  const char* list_argv[] = {"zedarorav-list", "in.pack", nullptr};
  const char* json_argv[] = {"zedarorav-list", "--json", "in.pack", nullptr};
  TextReporter listed, json;
  const int status = cli::list_run(2, list_argv, listed, *folder);
  const int json_status = cli::list_run(3, json_argv, json, *folder);
  fuzz::require(status == 0 || status == 1, "a lister's status other than 0 or 1");
  fuzz::require(json_status == status, "--json and the listing disagree");
  fuzz::require(snapshot(work) == before, "the lister wrote");
  fuzz::require(
      (json.out_text.find(R"({"type":"end","ok":true})") != std::string::npos) == (status == 0),
      "the end line's ok and the status disagree");
  fuzz::require(status == 0 || !listed.err_text.empty(), "a refusal without its line");

  fuzz::LineRecorder unpacked;
  const char* argv[] = {"zedarorav", "in.pack", nullptr};
  const int unpack_status = cli::run(2, argv, unpacked, *folder);
  // Where memory decides, the unpacker may fail where the lister did not.
  const bool no_memory = !unpacked.err_lines.empty() &&
                         unpacked.err_lines[0].find(": out of memory (") != std::string::npos;
  if (!no_memory) {
    fuzz::require((status == 0) == (unpack_status == 0),
                  "the lister's verdict is not the unpacker's");
    if (!unpacked.err_lines.empty()) {
      fuzz::require(listed.err_text == unpacked.err_lines[0],
                    "the lister's error stream is not the unpacker's one error line");
    }
  }
  fuzz::require(!fuzz::written_beside(work), "a file appeared outside the working directory");
  fuzz::empty_dir(work, [](const std::string&) { return false; });
  return 0;
}
