// SPDX-License-Identifier: MIT
#include "cli/pack_run.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "cli/shell.h"
#include "pack/pack_plan.h"
#include "pack/report.h"
#include "platform/packing.h"

namespace cli {

namespace {

using pack::Line;
namespace platform = pack::platform;

const Program kPacker{
    "zedarorav-pack",
    true,
    Interrupts::kRemoveTemporary,
    Output::kAnswers,
    "zedarorav-pack [-v] [--stub FILE] [--allow-unportable] [--allow-empty] [-C DIR] "
    "[--files-from FILE [-0]] [-L] [--exclude PATTERN]... [--no-progress] OUT [PATH...]",
    "Usage: zedarorav-pack [OPTION...] OUT [PATH...]\n"
    "Writes the pack OUT of the files PATH names, and of the files in the folders\n"
    "it names, each named by its path. The items go in byte order of their names.\n"
    "OUT '-' is the standard output ('./-' names a file '-').\n"
    "\n"
    "  -C DIR                the PATHs are relative to DIR, not the working folder\n"
    "  --files-from FILE     more PATHs, one a line, from FILE ('-': standard input)\n"
    "  -0, --null            the PATHs of --files-from end in a zero byte, not a line end\n"
    "  -L, --dereference     packs what each link leads to, a file or a folder,\n"
    "                        under the link's name\n"
    "  --exclude PATTERN     leaves out what PATTERN matches, and may be repeated:\n"
    "                        without '/', any part of a name ('*.o'); with '/',\n"
    "                        a name from its start\n"
    "  --stub FILE           the pack goes behind FILE's bytes, as a self-extracting\n"
    "                        file has it\n"
    "  --allow-unportable    packs names that Windows refuses or writes over each other\n"
    "  --allow-empty         makes a pack of no items, where no PATH names a file\n"
    "  -v, --verbose         names each item on the error stream as it is packed\n"
    "  --no-progress         no progress line at a terminal (shown past a second)\n"
    "  --help                this text\n"
    "  --version             the version\n"
    "\n"
    "A pack keeps no folders, modes, times, owners or links: empty folders are\n"
    "skipped with a warning, and a link (without -L), device, FIFO or socket in a\n"
    "folder is refused.\n"
    "Exit status: 0 when the pack is made, 1 when it is refused or fails, 2 for a\n"
    "usage error.\n"};

// The folder the PATHs are relative to where -C names none.
constexpr PathChar kWorkingFolder[] = {'.', 0};

// Each says why the pack is refused, and returns false.
bool refused(pack::Reporter& report, const pack::Problem& problem) {
  // A zero byte is a control character too, which shown() leaves to the end
  // of a C string.
  std::string name = problem.name;
  for (char& c : name) {
    if (c == '\0') c = '?';
  }
  // Another item's name in the reason is printed as a name too.
  const std::string_view reason = problem.reason;
  const std::size_t at = std::min(problem.other_at, reason.size());
  const std::string_view other = reason.substr(at, problem.other_size);
  report.err(Line()
                 .name(name)
                 .text(": ")
                 .text(reason.substr(0, at))
                 .name(other)
                 .text(reason.substr(at + other.size()))
                 .text("\n"));
  return false;
}

bool refused_path(pack::Reporter& report, const PathChar* path, const std::string& reason) {
  report.err(Line().path(platform::pack_path(path)).text(": " + reason + "\n"));
  return false;
}

struct Options {
  const PathChar* out = nullptr;
  const PathChar* stub = nullptr;
  const PathChar* folder = nullptr;
  const PathChar* files_from = nullptr;
  bool null_ended = false;
  bool allow_unportable = false;
  bool allow_empty = false;
  bool verbose = false;
  bool no_progress = false;
  bool follow_links = false;
  std::vector<const PathChar*> exclude;
  std::vector<const PathChar*> paths;
};

// OUT "-" is the standard output, as "-" is standard input to the lister;
// "./-" names a file.
bool to_standard_output(const Options& o) { return is_arg(o.out, "-"); }

// None to go on, else the exit status.
std::optional<int> parse(int argc, const PathChar* const* argv, pack::Reporter& report,
                         Options* o) {
  constexpr char kOnce[] = "--stub, --files-from and -C are each given once";
  CommandLine line(kPacker, report);
  line.flag("--allow-unportable", &o->allow_unportable)
      .flag("--allow-empty", &o->allow_empty)
      .flag("-v", &o->verbose)
      .flag("--verbose", &o->verbose)
      .flag("-0", &o->null_ended)
      .flag("--null", &o->null_ended)
      .flag("--no-progress", &o->no_progress)
      .flag("-L", &o->follow_links)
      .flag("--dereference", &o->follow_links)
      .values("--exclude", &o->exclude, "a pattern")
      .value("--stub", &o->stub, "a file", kOnce)
      .value("--files-from", &o->files_from, "a file", kOnce)
      .value("--directory", &o->folder, "a file", kOnce)
      .value("-C", &o->folder, "a folder", "-C is given once: every PATH is relative to it");
  const auto operand = [o](const PathChar* arg) -> std::optional<Line> {
    if (o->out == nullptr) {
      o->out = arg;
    } else {
      o->paths.push_back(arg);
    }
    return std::nullopt;
  };
  if (const std::optional<int> status = line.read(argc, argv, operand)) return status;
  if (o->out == nullptr) return line.usage_error("no OUT given\n");
  if (o->null_ended && o->files_from == nullptr) {
    return line.usage_error("-0 goes with --files-from\n");
  }
  // As tar refuses to make an empty archive: a PATH forgotten would replace
  // OUT with a pack of nothing.
  if (o->paths.empty() && o->files_from == nullptr && !o->allow_empty) {
    return line.usage_error("no PATH given; --allow-empty makes a pack of no items\n");
  }
  return std::nullopt;
}

// The names of --files-from, one a line or each ended by a zero byte.
void split_names(const std::string& all, bool null_ended, std::vector<std::string>* names) {
  const char end = null_ended ? '\0' : '\n';
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t stop = all.find(end, start);
    if (stop == std::string::npos) stop = all.size();
    std::string name = all.substr(start, stop - start);
    // A line of a file written on Windows ends in CR LF.
    if (!null_ended && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names->push_back(std::move(name));
    start = stop + 1;
  }
}

// The PATHs as given and those of --files-from, each as a stored name.
bool given_names(const Options& o, pack::Reporter& report, std::vector<std::string>* given) {
  for (const PathChar* p : o.paths) {
    std::string bytes;
    if (!platform::stored_form(p, &bytes)) {
      return refused_path(report, p, "a name that this system's ANSI code page cannot hold");
    }
    given->push_back(std::move(bytes));
  }
  if (o.files_from != nullptr) {
    std::string all, error;
    if (!platform::read_whole(is_arg(o.files_from, "-") ? nullptr : o.files_from, &all, &error)) {
      return refused_path(report, o.files_from, "cannot be read: " + error);
    }
    split_names(all, o.null_ended, given);
  }
  return true;
}

// Those names normalised, as the pack stores them.
bool stored_names(const Options& o, const pack::Rules& rules, pack::Reporter& report,
                  std::vector<std::string>* stored) {
  std::vector<std::string> given;
  if (!given_names(o, report, &given)) return false;
  for (const std::string& g : given) {
    std::string s;
    pack::Problem problem;
    if (!pack::normalise_path(g, !rules.backslash_is_a_character, &s, &problem, rules.lead_byte)) {
      return refused(report, problem);
    }
    stored->push_back(std::move(s));
  }
  return true;
}

// How the walk goes: through links with -L, the patterns of --exclude as
// stored names are.
bool walk_of(const Options& o, const pack::Rules& rules, pack::Reporter& report, pack::Walk* walk) {
  walk->follow_links = o.follow_links;
  walk->backslash = !rules.backslash_is_a_character;
  walk->length = rules.character;
  for (const PathChar* p : o.exclude) {
    std::string bytes;
    if (!platform::stored_form(p, &bytes)) {
      return refused_path(report, p, "a pattern that this system's ANSI code page cannot hold");
    }
    walk->exclude.push_back(std::move(bytes));
  }
  return true;
}

// The stub's bytes, checked to go before a pack that starts with `head`.
bool read_stub(const Options& o, platform::PackSource& source, const std::string& head,
               pack::Reporter& report, std::string* stub) {
  std::string error;
  if (source.names_out(o.stub)) {
    return refused_path(report, o.stub, "the pack being written cannot be its own stub");
  }
  if (!platform::read_whole(o.stub, stub, &error)) {
    return refused_path(report, o.stub, "cannot be read: " + error);
  }
  if (!pack::stub_fits(*stub, head, &error)) {
    return refused_path(report, o.stub, "refused as the stub: " + error);
  }
  return true;
}

// The stub, the pack header and each item written to OUT's temporary file,
// which takes OUT's name once whole.
bool write_pack(const Options& o, platform::PackSource& source, const std::string& stub,
                const std::string& pack_head, const std::vector<pack::PlannedItem>& items,
                const PackSeams& seams, Progress* progress, pack::Reporter& report) {
  std::string error;
  // "-": the pack is made whole first, and sent once every check has passed.
  const std::unique_ptr<platform::PackOut> out =
      platform::create_pack_out(to_standard_output(o) ? nullptr : o.out, o.stub, &error, {},
                                seams.fault, seams.most_per_call);
  if (!out) return refused_path(report, o.out, error);
  if (!out->write(stub, &error) || !out->write(pack_head, &error)) {
    return refused_path(report, o.out, error);
  }
  std::string head;
  std::uint64_t done = 0;
  if (progress != nullptr) {
    for (const pack::PlannedItem& item : items) done += item.size;
    progress->total(done);
    done = 0;
  }
  for (const pack::PlannedItem& item : items) {
    head.clear();
    pack::append_item_head(item, &head);
    if (!out->write(head, &error)) return refused_path(report, o.out, error);
    // As tar's -v: the name alone, as the unpacker prints names.
    if (o.verbose) report.listed(Line().name(item.name).text("\n"));
    // After its -v line, which would erase the line drawn.
    if (progress != nullptr) progress->item(item.name, done);
    done += item.size;
    switch (out->copy(source, item, &error)) {
      case platform::PackOut::Copied::kOk:
        break;
      case platform::PackOut::Copied::kCannotRead:
        return refused(report, pack::Problem{item.name, "cannot be read: " + error});
      case platform::PackOut::Copied::kReplaced:
      case platform::PackOut::Copied::kChanged:
        return refused(report, pack::Problem{item.name, error});
      case platform::PackOut::Copied::kCannotWrite:
        return refused_path(report, o.out, error);
    }
  }
  if (!out->commit(&error)) return refused_path(report, o.out, error);
  return true;
}

// Many unportable names: the first told in its own words, then how many
// there are and the first few.
bool refused_unportable(pack::Reporter& report, const pack::Problem& problem,
                        const pack::Unportable& unportable) {
  if (unportable.count <= 1) return refused(report, problem);
  const auto clean = [](std::string name) {
    for (char& c : name) {
      if (c == '\0') c = '?';
    }
    return name;
  };
  Line line;
  line.name(clean(problem.name))
      .text(": " + problem.reason + "; " + std::to_string(unportable.count) +
            " names are not portable" +
            (unportable.count > unportable.first.size() ? "; the first: " : ": "));
  for (std::size_t i = 0; i < unportable.first.size(); ++i) {
    if (i > 0) line.text(", ");
    line.name(clean(unportable.first[i]));
  }
  report.err(line.text("; --allow-unportable packs them\n"));
  return false;
}

// Whether OUT is the standard output, where a pack can be sent; false with
// the line where it cannot.
bool standard_output_takes(const Options& o, pack::Reporter& report) {
  if (standard_output_closed()) {
    return refused_path(report, o.out, "the standard output is closed, where the pack would go");
  }
  if (platform::is_terminal(stdout)) {
    return refused_path(report, o.out,
                        "the standard output is a terminal, to which a pack is not written: "
                        "redirect it, or name a file");
  }
  return true;
}

// The pack made: false where it is refused or fails, with the line that says why.
bool pack_run(const Options& o, const PackSeams& seams, pack::Reporter& report) {
  // Its second counts from here: a long walk is part of a long run.
  const std::unique_ptr<Progress> progress = terminal_progress(report, !o.no_progress);
  if (to_standard_output(o)) {
    if (!standard_output_takes(o, report)) return false;
    // A pack sent to a closed pipe fails with a line, as a write to a file
    // does. Its file has no name to remove.
    platform::survive_broken_pipe();
  }
  pack::Rules rules = platform::name_rules();
  rules.allow_unportable = o.allow_unportable;
  std::vector<std::string> stored;
  if (!stored_names(o, rules, report, &stored)) return false;
  std::string error;
  // The walk skips the pack being written: sent to the standard output, the
  // file that it goes to, where there is one.
  const platform::NativePath standard_output =
      to_standard_output(o) ? platform::standard_output_path() : platform::NativePath();
  const std::unique_ptr<platform::PackSource> source = platform::open_source(
      o.folder, to_standard_output(o) ? standard_output.c_str() : o.out, &error);
  if (!source) {
    return refused_path(report, o.folder != nullptr ? o.folder : kWorkingFolder,
                        "cannot be read: " + error);
  }
  pack::Walk walk;
  if (!walk_of(o, rules, report, &walk)) return false;
  pack::Gathered gathered;
  pack::Problem problem;
  if (!pack::gather(*source, stored, &gathered, &problem, walk)) return refused(report, problem);
  pack::Unportable unportable;
  if (!pack::plan(&gathered.items, rules, &problem, &unportable)) {
    return refused_unportable(report, problem, unportable);
  }
  const auto warn = [&] {
    for (const pack::Problem& w : gathered.warnings) {
      report.err(Line("warning: ").name(w.name).text(": " + w.reason + "\n"));
    }
  };
  if (gathered.items.empty() && !o.allow_empty) {
    // A find that matched nothing, or folders with no files: OUT is kept.
    warn();
    if (stored.empty() && o.files_from != nullptr) {
      return refused_path(report, o.files_from,
                          "names no PATH; --allow-empty makes a pack of no items");
    }
    report.err("no file to pack in the PATHs given; --allow-empty makes a pack of no items\n");
    return false;
  }
  std::string head, stub;
  pack::append_pack_header(gathered.items.size(), &head);
  if (o.stub != nullptr && !read_stub(o, *source, head, report, &stub)) return false;
  warn();
  return write_pack(o, *source, stub, head, gathered.items, seams, progress.get(), report);
}

}  // namespace

int pack_program(int argc, const PathChar* const* argv) { return pack_program(argc, argv, {}); }

int pack_program(int argc, const PathChar* const* argv, const PackSeams& seams) {
  // Past the file size limit, a write fails with EFBIG and the run says so,
  // OUT kept, rather than ending at once with SIGXFSZ.
  platform::report_file_size_limit();
  return shell(kPacker, [&](pack::Reporter& report) {
    Options options;
    if (const std::optional<int> status = parse(argc, argv, report, &options)) return *status;
    return pack_run(options, seams, report) ? 0 : 1;
  });
}

}  // namespace cli
