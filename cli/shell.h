// SPDX-License-Identifier: MIT
// The shell that the three programs share: their start-up, the console as the
// reporter that every line of theirs goes through, and the companions'
// command line with its --help, --version and usage errors.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/report.h"
#include "platform/platform.h"

namespace cli {

using pack::platform::PathChar;

// What the program does about a signal or console event that would end it.
enum class Interrupts {
  // The temporary file being written is removed, then the run ends as it
  // would have.
  kRemoveTemporary,
  // Nothing is written but to the standard streams: only a write to a closed
  // pipe is kept from ending the run, so that it says so and ends with its
  // status.
  kSurviveBrokenPipe,
};

// What the program's standard output carries.
enum class Output {
  // The run's own lines: any one lost, or all of them where the stream was
  // closed when the process started, fails the run with a line that says so.
  kLines,
  // Only what --help and --version print, wherever the stream points (the
  // null device, where it was closed): where it cannot be written, the run
  // fails without a line.
  kAnswers,
};

// A program, as the shell starts it.
struct Program {
  // Also the start of its --version line.
  const char* name;
  // Each error line starts with the name ("zedarorav-list: "): a companion's
  // lines land among other tools' in scripts. The unpacker's lines are its
  // own, word for word.
  bool prefixed;
  Interrupts interrupts;
  Output output;
  // A companion's synopsis, printed after "usage: " below a usage error, and
  // the whole text of its --help.
  const char* usage = nullptr;
  const char* help = nullptr;
};

// The start-up that `program` needs (the standard streams made ready,
// standard output fully buffered, its interrupts), then `run` with the
// console as its reporter; returns run's exit status, or 1 where lines meant
// for standard output were lost.
int shell(const Program& program, const std::function<int(pack::Reporter&)>& run);

// Whether standard output was closed when the process started (and now
// points at the null device): what is sent there reaches no one.
bool standard_output_closed();

// Whether the argument `arg` is `word` (such as "-", standard input).
bool is_arg(const PathChar* arg, std::string_view word);

// A companion's command line, read in order: its options, "--" that ends
// them, and every other argument an operand, "-" among them. --help and
// --version are answered here, on standard output; a usage error is the
// reason and the synopsis on the error stream.
class CommandLine {
 public:
  // What an operand is to the program: none to go on, else the reason that
  // it is a usage error.
  using Operand = std::function<std::optional<pack::Line>(const PathChar*)>;

  CommandLine(const Program& program, pack::Reporter& report);

  // A flag, which `*set` records; it may be given again.
  CommandLine& flag(const char* name, bool* set);
  // Another name for --help.
  CommandLine& help(const char* name);
  // An option with a value, which goes to `*to`: the next argument, or joined
  // to the name ("--name=VALUE", and for a short name "-nVALUE"). Given last
  // with no value, a usage error says the option "needs" `needs` ("a file");
  // given where `*to` holds a value already, `twice` is the usage error.
  CommandLine& value(const char* name, const PathChar** to, const char* needs, const char* twice);
  // An option with a value that may be given again, each value kept in
  // `*all` in the order given.
  CommandLine& values(const char* name, std::vector<const PathChar*>* all, const char* needs);

  // Reads the arguments after the program's name: none to go on, else the
  // exit status (0 after --help or --version, 2 after a usage error).
  std::optional<int> read(int argc, const PathChar* const* argv, const Operand& operand);

  // The usage error `why` (one line, its newline included) and the synopsis;
  // returns its exit status, 2.
  int usage_error(const pack::Line& why);

 private:
  enum class Kind { kFlag, kValue, kHelp, kVersion };
  struct Option {
    std::string name;
    Kind kind;
    bool* set = nullptr;
    const PathChar** to = nullptr;
    const char* needs = nullptr;
    const char* twice = nullptr;
    std::vector<const PathChar*>* all = nullptr;
  };

  // The option that `arg` names, and the value joined to it in `*joined`;
  // null for none.
  const Option* find(const PathChar* arg, const PathChar** joined) const;
  // The option found at argv[*i]: none to go on, else the exit status.
  std::optional<int> take(const Option& option, const PathChar* joined, int argc,
                          const PathChar* const* argv, int* i);
  void print(const char* text);

  const Program& program_;
  pack::Reporter& report_;
  std::vector<Option> options_;
};

}  // namespace cli
