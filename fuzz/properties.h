// What must hold for every input, whatever its bytes: checked by the fuzz
// targets, which abort when it does not.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pack/report.h"

namespace fuzz {

// Keeps each line as one entry, as the reporter was given it.
struct LineRecorder : pack::Reporter {
  void out(std::string_view line) override { out_lines.emplace_back(line); }
  void err(std::string_view line) override { err_lines.emplace_back(line); }
  std::vector<std::string> out_lines;
  std::vector<std::string> err_lines;
};

inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

inline bool starts_with(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}
inline bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
inline bool is_number_line(const std::string& s, std::string_view prefix, std::string_view suffix) {
  if (!starts_with(s, prefix) || !ends_with(s, suffix)) return false;
  const std::size_t begin = prefix.size(), end = s.size() - suffix.size();
  if (begin >= end) return false;
  for (std::size_t i = begin; i < end; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// A line ends in its newline and holds no other control character, whatever
// the names in it hold.
inline bool is_clean_line(const std::string& line) {
  if (line.empty() || line.back() != '\n') return false;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(line[i]);
    if (b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

// The error line, if any, is one of the catalogue's.
inline bool is_catalogue_error(const std::string& line, const std::string& path) {
  return line == "Usage: zedarorav <pack_file>\n" || line == "Couldn't open " + path + "\n" ||
         line == "Unable to open " + path + ": read error\n" ||
         line == path + " isn't a pack file\n" ||
         is_number_line(line, "Problem extracting file #", ": not a pack file item\n") ||
         is_number_line(line, "Problem extracting file #", ": unable to extract file name\n") ||
         (starts_with(line, "Unable to extract ") &&
          (ends_with(line, ": read error\n") || ends_with(line, " bytes)\n") ||
           ends_with(line, ".\n")));
}

// The standard output follows the order of a run, and the status agrees
// with how it ended.
inline void check_run(const LineRecorder& r, const std::string& path, bool succeeded) {
  require(r.err_lines.size() <= 1, "more than one error line");
  for (const auto* lines : {&r.out_lines, &r.err_lines}) {
    for (const std::string& line : *lines) require(is_clean_line(line), "a control character");
  }
  if (!r.err_lines.empty()) require(is_catalogue_error(r.err_lines[0], path), "unknown error line");
  const std::vector<std::string>& out = r.out_lines;
  std::size_t i = 0;
  if (i < out.size() && is_number_line(out[i], "Pack data found at offset ", "\n")) ++i;
  if (i < out.size() && is_number_line(out[i], path + " contains ", " files.\n")) ++i;
  while (i < out.size() && starts_with(out[i], "Extracting ") && ends_with(out[i], " bytes)\n"))
    ++i;
  const bool success_line = i < out.size() && out[i] == "Successfully unpacked " + path + "\n";
  if (success_line) ++i;
  require(i == out.size(), "output out of order");
  require(success_line == succeeded, "success line and status disagree");
  require(!succeeded || r.err_lines.empty(), "an error line in a run that succeeded");
  // Only the search for the pack data fails without a line, before any output.
  require(succeeded || !r.err_lines.empty() || out.empty(), "a failure without its line");
}

}  // namespace fuzz
