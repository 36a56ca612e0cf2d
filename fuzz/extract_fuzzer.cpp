// SPDX-License-Identifier: MIT
// zedarorav-extract's whole run on the input written as a file, with a NAME
// or two and the options taken from its last bytes, its folders made in a
// chosen folder that holds a link out of it. Around the working directory
// stand sentinels: anything appearing or changing outside it aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/extract_run.h"
#include "fuzz/properties.h"
#include "fuzz/scratch.h"

namespace {

namespace fs = std::filesystem;

// The sentinels, and the chosen folder root/work/out, which holds a link "up"
// to root: a name whose way goes through it would write outside.
struct Layout : fuzz::Sentinels {
  Layout() : Sentinels("zedarorav-extract-fuzz") { make_out(); }
  void make_out() const {
    fs::create_directories(work / "out");
    fs::create_directory_symlink(root, work / "out" / "up");
  }
  void check_and_reset() const {
    Sentinels::check_and_reset();
    make_out();
  }
};

// The lines of a run that NAMEs, --keep or -O shaped: each clean, the
// success line last and only on success, at most one of the unpacker's
// error lines, or else the NAMEs that selected nothing.
void check_shaped_run(const fuzz::LineRecorder& r, bool succeeded, bool to_output) {
  for (const auto* lines : {&r.out_lines, &r.err_lines}) {
    for (const std::string& line : *lines)
      fuzz::require(fuzz::is_clean_line(line), "a control character");
  }
  const std::vector<std::string>& told = to_output ? r.err_lines : r.out_lines;
  const bool success_line = !told.empty() && told.back() == "Successfully unpacked in.pack\n";
  fuzz::require(success_line == succeeded, "success line and status disagree");
  std::size_t unmatched = 0, others = 0;
  for (const std::string& line : r.err_lines) {
    if (fuzz::ends_with(line, ": no such item in the pack\n")) {
      ++unmatched;
    } else if (!fuzz::starts_with(line, "Extracting ") &&
               !fuzz::is_number_line(line, "in.pack contains ", " files.\n") &&
               line != "Successfully unpacked in.pack\n" &&
               !fuzz::is_number_line(line, "Pack data found at offset ", "\n")) {
      ++others;
    }
  }
  fuzz::require(others <= 1, "more than one error line");
  fuzz::require(others == 0 || unmatched == 0, "a NAME said unmatched after a failure");
  fuzz::require(!succeeded || (others == 0 && unmatched == 0),
                "an error line in a run that succeeded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Layout layout;
  static std::FILE* const sink = std::fopen("/dev/null", "wb");
  const std::string input(reinterpret_cast<const char*>(data), size);
  fuzz::write_file(layout.work / "in.pack", input);
  // The last byte: the options (its top two bits) and how many of the bytes
  // before it, at most 63, spell NAMEs, split at each zero byte.
  const unsigned char control = size > 0 ? data[size - 1] : 0;
  const unsigned mode = control >> 6;
  std::size_t spelled = control & 0x3f;
  spelled = size > 1 ? std::min(spelled, size - 1) : 0;
  std::vector<std::string> names;
  std::string name;
  for (std::size_t i = size - 1 - spelled; i + 1 < size && spelled > 0; ++i) {
    if (data[i] == 0) {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += static_cast<char>(data[i]);
    }
  }
  if (!name.empty()) names.push_back(name);
  if (names.size() > 2) names.resize(2);

  std::vector<const char*> argv = {"zedarorav-extract"};
  switch (mode) {
    case 0:
      argv.insert(argv.end(), {"-C", "out"});
      break;
    case 1:
      argv.insert(argv.end(), {"--keep", "-C", "out"});
      break;
    case 2:
      argv.push_back("-O");
      break;
    default:
      break;  // the working folder itself
  }
  argv.insert(argv.end(), {"--", "in.pack"});
  for (const std::string& n : names) argv.push_back(n.c_str());
  argv.push_back(nullptr);

  fuzz::LineRecorder report;
  cli::ExtractStreams streams{report};
  streams.data = sink;
  int status;
  {
    const fuzz::InDirectory in_work(layout.work);
    status = cli::extract_run(static_cast<int>(argv.size() - 1), argv.data(), streams);
  }
  fuzz::require(status == 0 || status == 1, "exit status other than 0 or 1");
  if (names.empty() && (mode == 0 || mode == 3)) {
    fuzz::check_run(report, "in.pack", status == 0);
  } else {
    check_shaped_run(report, status == 0, mode == 2);
  }
  layout.check_and_reset();
  return 0;
}
