// SPDX-License-Identifier: MIT
// What must hold for every input, whatever its bytes: checked by the fuzz
// targets, which abort when it does not.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pack/report.h"
#include "platform/platform.h"

namespace fuzz {

// Keeps each line as one entry, as the reporter was given it.
struct LineRecorder : pack::Reporter {
  void out(const pack::Line& line) override {
    out_lines.push_back(line.bytes(pack::platform::printed_c1()));
  }
  void err(const pack::Line& line) override {
    err_lines.push_back(line.bytes(pack::platform::printed_c1()));
  }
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
// The decimal number in s[begin, end), if that is all digits.
inline bool parse_number(const std::string& s, std::size_t begin, std::size_t end,
                         unsigned long long* value) {
  if (begin >= end || end - begin > 20) return false;
  *value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    *value = *value * 10 + static_cast<unsigned long long>(s[i] - '0');
  }
  return true;
}

inline bool is_number_line(const std::string& s, std::string_view prefix, std::string_view suffix) {
  unsigned long long ignored;
  return starts_with(s, prefix) && ends_with(s, suffix) &&
         parse_number(s, prefix.size(), s.size() - suffix.size(), &ignored);
}

// A line ends in its newline and holds no other control character, whatever
// the names in it hold. Where bytes 0x80 to 0x9F can be C1 controls, each one
// left must be a continuation byte of a letter: after another byte of 0x80 or
// more, and not the U+0080 to U+009F that follows C2.
inline bool is_clean_line(const std::string& line) {
  if (line.empty() || line.back() != '\n') return false;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(line[i]);
    if (b < 0x20 || b == 0x7f) return false;
    const unsigned char before = i > 0 ? static_cast<unsigned char>(line[i - 1]) : 0;
    if (pack::platform::printed_c1() == pack::C1::kControls && b >= 0x80 && b <= 0x9f &&
        (before < 0x80 || before == 0xc2)) {
      return false;
    }
  }
  return true;
}

// The name in "Extracting <name> (<n> bytes)\n". The name may hold anything,
// " (" included, so the line is read from its end.
inline bool extracting_name(const std::string& line, std::string* name) {
  const std::string_view prefix = "Extracting ", suffix = " bytes)\n";
  if (!starts_with(line, prefix) || !ends_with(line, suffix)) return false;
  const std::size_t digits_end = line.size() - suffix.size();
  std::size_t digits = digits_end;
  while (digits > prefix.size() && line[digits - 1] >= '0' && line[digits - 1] <= '9') --digits;
  if (digits == digits_end || digits < prefix.size() + 2 || line.compare(digits - 2, 2, " (") != 0)
    return false;
  *name = line.substr(prefix.size(), digits - 2 - prefix.size());
  return true;
}

// What the standard output told of a run, for checking the error line.
struct Progress {
  bool found = false;  // the "contains" line was printed
  unsigned long long item_count = 0;
  unsigned long long extracting = 0;  // Extracting lines
  std::string last_name;              // of the last Extracting line
};

// The error line, if any, is the catalogue's line for the point where the run
// stopped: before the pack was found, at the header or name of the item after
// the last Extracting line, or at the data or file of that line's item.
inline bool is_catalogue_error(const std::string& line, const std::string& path,
                               const Progress& p) {
  if (line == "Usage: zedarorav <pack_file>\n" || line == "Couldn't open " + path + "\n" ||
      line == "Unable to open " + path + ": read error\n" ||
      line == path + " isn't a pack file\n") {
    return !p.found;
  }
  if (!p.found) return false;
  const std::string item = "Problem extracting file #" + std::to_string(p.extracting + 1);
  if (p.extracting < p.item_count && (line == item + ": not a pack file item\n" ||
                                      line == item + ": unable to extract file name\n")) {
    return true;
  }
  if (p.extracting == 0) return false;
  const std::string name = p.last_name;
  return line == "Unable to extract " + name + ": read error\n" ||
         line == "Unable to extract and create " + name + ".\n" ||
         is_number_line(line, "Unable to extract " + name + ": out of memory (", " bytes)\n");
}

// The standard output follows the order of a run, and the status agrees
// with how it ended.
inline void check_run(const LineRecorder& r, const std::string& path, bool succeeded) {
  require(r.err_lines.size() <= 1, "more than one error line");
  for (const auto* lines : {&r.out_lines, &r.err_lines}) {
    for (const std::string& line : *lines) require(is_clean_line(line), "a control character");
  }
  const std::vector<std::string>& out = r.out_lines;
  Progress progress;
  std::size_t i = 0;
  if (i < out.size() && is_number_line(out[i], "Pack data found at offset ", "\n")) ++i;
  const std::string contains = path + " contains ";
  if (i < out.size() && is_number_line(out[i], contains, " files.\n")) {
    progress.found = parse_number(out[i], contains.size(), out[i].size() - 8, &progress.item_count);
    require(progress.found, "item count out of range");
    ++i;
  }
  while (i < out.size() && extracting_name(out[i], &progress.last_name)) {
    ++progress.extracting;
    ++i;
  }
  require(progress.found || progress.extracting == 0, "an item extracted before the count");
  require(progress.extracting <= progress.item_count, "more Extracting lines than items");
  const bool success_line = i < out.size() && out[i] == "Successfully unpacked " + path + "\n";
  if (success_line) ++i;
  require(i == out.size(), "output out of order");
  require(success_line == succeeded, "success line and status disagree");
  require(!succeeded || r.err_lines.empty(), "an error line in a run that succeeded");
  require(!succeeded || progress.extracting == progress.item_count,
          "a run that succeeded without every item");
  if (!r.err_lines.empty()) {
    require(is_catalogue_error(r.err_lines[0], path, progress),
            "error line not the one for where the run stopped");
  }
  // Only the search for the pack data fails without a line, before any output.
  require(succeeded || !r.err_lines.empty() || out.empty(), "a failure without its line");
}

}  // namespace fuzz
