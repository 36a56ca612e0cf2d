// SPDX-License-Identifier: MIT
#include "cli/shell.h"

#include <algorithm>
#include <cstdio>

#include "cli/console_reporter.h"

#ifndef ZEDARORAV_VERSION
// Has to be a string literal: take() joins it to its neighbours by literal concatenation to make
// the --version line.
#define ZEDARORAV_VERSION "unknown"
#endif

namespace cli {

namespace {

// What follows `name` at the start of `arg`, or null where `arg` does not
// start with it.
const PathChar* after(const PathChar* arg, std::string_view name) {
  // An `arg` shorter than `name` fails at its terminating zero, so nothing beyond its end is read.
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (arg[i] != static_cast<PathChar>(name[i])) return nullptr;
  }
  return arg + name.size();
}

// Set by shell() before the run starts, so standard_output_closed() answers false until then.
bool g_stdout_closed = false;

}  // namespace

bool standard_output_closed() { return g_stdout_closed; }

int shell(const Program& program, const std::function<int(pack::Reporter&)>& run) {
  // Comes before anything opens a file, which could otherwise be given the free descriptor of a
  // closed stream and receive the program's lines.
  const bool stdout_closed = pack::platform::occupy_closed_standard_streams();
  g_stdout_closed = stdout_closed;
  // Fully buffered: progress lines are many and small. The reporter lets them
  // out at once on a terminal, and before anything slow.
  static char out_buffer[1 << 16];
  // Has to precede the first output on the stream. The buffer is static because stdout still uses
  // it after shell() returns, up to the flush at exit.
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  switch (program.interrupts) {
    case Interrupts::kRemoveTemporary:
      pack::platform::remove_temporary_on_interrupt();
      break;
    case Interrupts::kSurviveBrokenPipe:
      pack::platform::survive_broken_pipe();
      break;
  }
  const bool lines = program.output == Output::kLines;
  ConsoleReporter report(lines && stdout_closed,
                         program.prefixed ? std::string(program.name) + ": " : std::string());
  // finish() is asked only after the run, and its failure replaces the status: even a usage
  // error's 2 becomes 1.
  const int status = run(report);
  if (report.finish()) return status;
  // Lines that never reached standard output fail the run, however it went.
  if (lines) report.err("Unable to write to standard output\n");
  return 1;
}

bool is_arg(const PathChar* arg, std::string_view word) {
  // The whole argument has to match: for "--file=x" and the word "--file", what is left is "=x",
  // so the answer is false.
  const PathChar* rest = after(arg, word);
  return rest != nullptr && *rest == 0;
}

// Both are held by reference and have to outlive this object.
CommandLine::CommandLine(const Program& program, pack::Reporter& report)
    : program_(program), report_(report) {
  // These two stand first, and find() takes the first exact match, so registering either name
  // again has no effect.
  options_.push_back(Option{"--help", Kind::kHelp});
  options_.push_back(Option{"--version", Kind::kVersion});
}

CommandLine& CommandLine::flag(const char* name, bool* set) {
  options_.push_back(Option{name, Kind::kFlag, set});
  return *this;
}

CommandLine& CommandLine::help(const char* name) {
  options_.push_back(Option{name, Kind::kHelp});
  return *this;
}

CommandLine& CommandLine::value(const char* name, const PathChar** to, const char* needs,
                                const char* twice) {
  options_.push_back(Option{name, Kind::kValue, nullptr, to, needs, twice});
  return *this;
}

CommandLine& CommandLine::values(const char* name, std::vector<const PathChar*>* all,
                                 const char* needs) {
  // `to` and `twice` stay null here; take() relies on `all` being set to return before it reads
  // them.
  options_.push_back(Option{name, Kind::kValue, nullptr, nullptr, needs, nullptr, all});
  return *this;
}

std::optional<int> CommandLine::read(int argc, const PathChar* const* argv,
                                     const Operand& operand) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const PathChar* arg = argv[i];
    // An empty argument is an operand too. arg[1] is read only after a '-', so the test stays
    // within the string.
    if (options_end || arg[0] != '-' || arg[1] == 0) {
      if (const std::optional<pack::Line> why = operand(arg)) return usage_error(*why);
      continue;
    }
    // Tested before find(), which would report "--" as unknown. Only the first one is dropped;
    // later ones reach `operand`.
    if (is_arg(arg, "--")) {
      options_end = true;
      continue;
    }
    const PathChar* joined = nullptr;
    const Option* option = find(arg, &joined);
    if (option == nullptr) {
      return usage_error(
          pack::Line("unknown option ").path(pack::platform::pack_path(arg)).text("\n"));
    }
    // take() moves `i` on when the value is the next argument, so that value is not read again as
    // an option or operand. What was stored before a status ends the loop stays stored.
    if (const std::optional<int> status = take(*option, joined, argc, argv, &i)) return status;
  }
  return std::nullopt;
}

int CommandLine::usage_error(const pack::Line& why) {
  report_.err(why);
  report_.err(std::string("usage: ") + program_.usage + "\n");
  return 2;
}

const CommandLine::Option* CommandLine::find(const PathChar* arg, const PathChar** joined) const {
  // Exact names go first, over all options, so a joined reading cannot hide one. `*joined` is left
  // null, which tells take() to use the next argument.
  for (const Option& option : options_) {
    if (is_arg(arg, option.name)) return &option;
  }
  for (const Option& option : options_) {
    const PathChar* rest = option.kind == Kind::kValue ? after(arg, option.name) : nullptr;
    if (rest == nullptr) continue;
    // A long name's value stands after '='; a short one's right after it.
    if (option.name.compare(0, 2, "--") == 0) {
      // Another option may still match: "--filex" is no value of "--file", but the search goes on.
      if (*rest != '=') continue;
      ++rest;
    }
    *joined = rest;
    return &option;
  }
  return nullptr;
}

std::optional<int> CommandLine::take(const Option& option, const PathChar* joined, int argc,
                                     const PathChar* const* argv, int* i) {
  switch (option.kind) {
    case Kind::kFlag:
      *option.set = true;
      return std::nullopt;
    case Kind::kHelp:
      print(program_.help);
      return 0;
    case Kind::kVersion:
      report_.out(std::string(program_.name) + " " ZEDARORAV_VERSION "\n");
      return 0;
    case Kind::kValue:
      break;
  }
  const PathChar* value = joined;
  if (value == nullptr) {
    // The value is taken whatever it looks like: "--file -f" stores "-f". Only the end of the
    // arguments counts as missing, and this is checked before `twice`.
    if (*i + 1 >= argc) return usage_error(option.name + " needs " + option.needs + "\n");
    value = argv[++*i];
  }
  if (option.all != nullptr) {
    option.all->push_back(value);
    return std::nullopt;
  }
  // Given twice, one of its values would go unused, unseen.
  if (*option.to != nullptr) return usage_error(std::string(option.twice) + "\n");
  *option.to = value;
  return std::nullopt;
}

void CommandLine::print(const char* text) {
  const std::string_view all(text);
  for (std::size_t start = 0; start < all.size();) {
    // Without a last newline, find() gives npos and the minimum makes `end` the text's size:
    // "ab\ncd" goes out as "ab\n" (0 to 3) and "cd" (3 to 5). An empty text never enters the loop,
    // so size() - 1 cannot wrap.
    const std::size_t end = std::min(all.find('\n', start), all.size() - 1) + 1;
    report_.out(std::string(all.substr(start, end - start)));
    start = end;
  }
}

}  // namespace cli
