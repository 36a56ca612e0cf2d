// SPDX-License-Identifier: MIT
// The companions' command line as the shell reads it: options and operands in
// any order, the forms of a value, "--" and "-", the usage errors with the
// synopsis, and --help and --version, the first of all these deciding.
#include "cli/shell.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/test_doubles.h"

namespace cli {
namespace {

// The `true` for the prefix does not show in these tests: shell() hands the prefix to its console
// reporter, while here CommandLine writes to a capturing one. The empty line inside the help text
// checks that print() keeps it when it sends the text line by line.
const Program kProgram{"prog",
                       true,
                       Interrupts::kSurviveBrokenPipe,
                       Output::kLines,
                       "prog [-f] ARG",
                       "Usage: prog ARG\n\nSays nothing.\n"};
// Has to agree with the synopsis in kProgram, with the "usage: " and the newline that
// usage_error() puts around it.
const std::string kUsage = "usage: prog [-f] ARG\n";

using Arg = std::basic_string<PathChar>;

// Converts character by character, which holds for ASCII whatever the width of PathChar.
Arg arg(const std::string& ascii) { return Arg(ascii.begin(), ascii.end()); }
// Null becomes none, so an option never given differs from "--file=", whose value is an empty
// string.
std::optional<std::string> ascii(const PathChar* value) {
  if (value == nullptr) return std::nullopt;
  const Arg wide(value);
  return std::string(wide.begin(), wide.end());
}

// What a reading of the command line gave.
struct Read {
  std::optional<int> status;
  bool flag = false, other = false;
  std::optional<std::string> file, folder;
  std::vector<std::string> operands;
  std::vector<std::string> excluded;
  std::string out, err;
};

// Registers one option of each form, reads `args` after a program name, and copies the outcome
// into strings, since the pointers that the reading stores lead into `kept`, which ends with this
// function.
Read read(const std::vector<std::string>& args) {
  std::vector<Arg> kept = {arg("prog")};
  for (const std::string& a : args) kept.push_back(arg(a));
  std::vector<const PathChar*> argv;
  // A second loop, once `kept` is complete: growing the vector may move its strings, and pointers
  // taken earlier would then dangle.
  for (const Arg& a : kept) argv.push_back(a.c_str());
  // The null ends the array as in main(), but is not counted: argc comes from kept.size() below.
  argv.push_back(nullptr);

  Read r;
  const PathChar* file = nullptr;
  const PathChar* folder = nullptr;
  std::vector<const PathChar*> excluded;
  pack::test::CapturingReporter report;
  CommandLine line(kProgram, report);
  line.help("-h")
      .flag("-f", &r.flag)
      .flag("--other", &r.other)
      .value("--file", &file, "a file", "--file is given once")
      .value("-C", &folder, "a folder", "-C is given once")
      .values("--exclude", &excluded, "a pattern");
  // An operand "bad" is refused, as the lister refuses a second pack.
  const auto operand = [&r](const PathChar* a) -> std::optional<pack::Line> {
    // Recorded before the refusal, so a refused "bad" still appears among the operands a case
    // expects.
    r.operands.push_back(*ascii(a));
    if (r.operands.back() != "bad") return std::nullopt;
    return pack::Line("no ").path(pack::platform::pack_path(a)).text("\n");
  };
  r.status = line.read(static_cast<int>(kept.size()), argv.data(), operand);
  r.file = ascii(file);
  r.folder = ascii(folder);
  for (const PathChar* e : excluded) r.excluded.push_back(*ascii(e));
  r.out = report.out_text;
  r.err = report.err_text;
  return r;
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  // None where reading goes through to the end, 2 after a usage error.
  std::optional<int> status;
  std::string err;  // less the synopsis that follows any usage error
  std::vector<std::string> operands = {};
  std::optional<std::string> file = std::nullopt, folder = std::nullopt;
  bool flag = false;
  std::vector<std::string> excluded = {};
};

// Fields left out at the end keep their defaults, and {} skips one in between: {}, {}, "dir" means
// no operands, no file, and the folder "dir". Cases that fail also state what was stored before
// the error: after "--file x --file=y" the file is still "x", and "-Ca -C" keeps "a" while
// complaining of the missing value rather than the repetition.
const Case kCases[] = {
    {"nothing", {}, std::nullopt, ""},
    {"options among operands", {"a", "-f", "b"}, std::nullopt, "", {"a", "b"}, {}, {}, true},
    {"a value after its option", {"--file", "x"}, std::nullopt, "", {}, "x"},
    {"a value joined by '='", {"--file=x=y"}, std::nullopt, "", {}, "x=y"},
    {"an empty joined value", {"--file="}, std::nullopt, "", {}, ""},
    {"a short option's value joined", {"-Cdir"}, std::nullopt, "", {}, {}, "dir"},
    {"a short option's value joined, '=' and all", {"-C=dir"}, std::nullopt, "", {}, {}, "=dir"},
    {"a value that looks like an option", {"--file", "-f"}, std::nullopt, "", {}, "-f"},
    {"\"--\" ends the options",
     {"--", "-f", "--", "--file"},
     std::nullopt,
     "",
     {"-f", "--", "--file"}},
    {"\"-\" is an operand", {"-", "-f"}, std::nullopt, "", {"-"}, {}, {}, true},
    {"a value missing", {"a", "--file"}, 2, "--file needs a file\n", {"a"}},
    {"a short option's value missing", {"-C"}, 2, "-C needs a folder\n"},
    {"an option given twice", {"--file", "x", "--file=y"}, 2, "--file is given once\n", {}, "x"},
    {"a value missing, given twice", {"-Ca", "-C"}, 2, "-C needs a folder\n", {}, {}, "a"},
    {"an unknown option", {"a", "--bogus", "b"}, 2, "unknown option --bogus\n", {"a"}},
    {"a long name longer", {"--filex"}, 2, "unknown option --filex\n"},
    {"a flag with a value", {"--other=1"}, 2, "unknown option --other=1\n"},
    {"a short flag with more", {"-fx"}, 2, "unknown option -fx\n"},
    {"an unknown option's control character", {"-x\x01y"}, 2, "unknown option -x?y\n"},
    {"a refused operand", {"a", "bad", "--help"}, 2, "no bad\n", {"a", "bad"}},
    {"an error before --help", {"--bogus", "--help"}, 2, "unknown option --bogus\n"},
    {"a repeated option keeps every value in order",
     {"--exclude", "b", "--exclude=a", "--exclude", "-f"},
     std::nullopt,
     "",
     {},
     {},
     {},
     false,
     {"b", "a", "-f"}},
    {"a repeated option's value missing",
     {"--exclude=a", "--exclude"},
     2,
     "--exclude needs a pattern\n",
     {},
     {},
     {},
     false,
     {"a"}},
};

TEST(CommandLine, Reads) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Read r = read(c.args);
    EXPECT_EQ(r.status, c.status);
    // An empty `err` in a case means nothing at all on the error stream, not a bare synopsis.
    EXPECT_EQ(r.err, c.err.empty() ? "" : c.err + kUsage);
    // Also holds for the cases with "--help" after an error: the error ends the reading before the
    // help is reached.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.operands, c.operands);
    EXPECT_EQ(r.file, c.file);
    EXPECT_EQ(r.folder, c.folder);
    EXPECT_EQ(r.flag, c.flag);
    EXPECT_EQ(r.excluded, c.excluded);
  }
}

// Answered where they stand, whatever follows them.
TEST(CommandLine, AnswersHelpAndVersion) {
  // What follows the answered option would itself fail or print something else: "--bogus" is
  // unknown, "bad" is refused, and "--help" after "--version" would add the help text. The version
  // macro has to expand here to the same literal as in the shell.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"a", "--help", "--bogus"}, kProgram.help},
      {{"-h", "bad"}, kProgram.help},
      {{"--version", "--help"}, "prog " ZEDARORAV_VERSION "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Read r = read(c.args);
    // A status of 0 rather than none: the caller is to end there, not go on to its work.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    // Shows that the later arguments were not read, as "--bogus" or "bad" would have left a usage
    // error here.
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace cli
