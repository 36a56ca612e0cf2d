// SPDX-License-Identifier: MIT
#include "cli/pack_run.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_plan.h"
#include "pack/report.h"
#include "platform/packing.h"

#ifndef ZEDARORAV_VERSION
#define ZEDARORAV_VERSION "unknown"
#endif

namespace cli {

namespace {

using pack::Line;
using pack::platform::PathChar;

constexpr char kUsage[] =
    "usage: zedarorav-pack [--stub FILE] [--allow-unportable] [-C DIR] [--files-from FILE [-0]] "
    "OUT [PATH...]\n";

constexpr char kHelp[] =
    "Usage: zedarorav-pack [OPTION...] OUT [PATH...]\n"
    "Writes the pack OUT of the files PATH names, and of the files in the folders\n"
    "it names, each named by its path. The items go in byte order of their names.\n"
    "\n"
    "  -C DIR                the PATHs are relative to DIR, not the working folder\n"
    "  --files-from FILE     more PATHs, one a line, from FILE ('-': standard input)\n"
    "  -0, --null            the PATHs of --files-from end in a zero byte, not a line end\n"
    "  --stub FILE           the pack goes behind FILE's bytes, as a self-extracting\n"
    "                        file has it\n"
    "  --allow-unportable    packs names that Windows refuses or writes over each other\n"
    "  --help                this text\n"
    "  --version             the version\n"
    "\n"
    "A pack keeps no folders, modes, times, owners or links: empty folders are\n"
    "skipped with a warning, and a link, device, FIFO or socket in a folder is refused.\n"
    "Exit status: 0 when the pack is made, 1 when it is refused or fails, 2 for a\n"
    "usage error.\n";

#ifdef _WIN32
#define ARG(s) L##s
#else
#define ARG(s) s
#endif

bool is(const PathChar* arg, const PathChar* option) {
  return std::char_traits<PathChar>::compare(arg, option,
                                             std::char_traits<PathChar>::length(option) + 1) == 0;
}

// The value of "--name=VALUE", or null.
const PathChar* joined_value(const PathChar* arg, const PathChar* option) {
  const std::size_t n = std::char_traits<PathChar>::length(option);
  if (std::char_traits<PathChar>::compare(arg, option, n) != 0 || arg[n] != ARG('=')) {
    return nullptr;
  }
  return arg + n + 1;
}

void say(const Line& line) {
  std::fflush(stdout);
  pack::platform::write_line(stderr, line);
  std::fflush(stderr);
}

int usage_error(const std::string& what) {
  say(Line("zedarorav-pack: " + what + "\n"));
  say(Line(std::string("zedarorav-pack: ") + kUsage));
  return 2;
}

int refused(const pack::Problem& problem) {
  // A zero byte is a control character too, which shown() leaves to the end
  // of a C string.
  std::string name = problem.name;
  for (char& c : name) {
    if (c == '\0') c = '?';
  }
  say(Line("zedarorav-pack: ").name(name).text(": " + problem.reason + "\n"));
  return 1;
}

int refused_path(const PathChar* path, const std::string& reason) {
  say(Line("zedarorav-pack: ").path(pack::platform::pack_path(path)).text(": " + reason + "\n"));
  return 1;
}

struct Options {
  const PathChar* out = nullptr;
  const PathChar* stub = nullptr;
  const PathChar* folder = nullptr;
  const PathChar* files_from = nullptr;
  bool null_ended = false;
  bool allow_unportable = false;
  std::vector<const PathChar*> paths;
};

// 0 to go on, else the exit status.
int parse(int argc, const PathChar* const* argv, Options* o, bool* done) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const PathChar* a = argv[i];
    const bool option = !options_end && a[0] == ARG('-') && a[1] != ARG('\0');
    if (!option) {
      if (o->out == nullptr) {
        o->out = a;
      } else {
        o->paths.push_back(a);
      }
      continue;
    }
    const PathChar* value = nullptr;
    // An option's value: the next argument, or after '=' in the same one. An
    // option given twice would leave one of its values unused, unseen.
    bool twice = false;
    const auto takes = [&](const PathChar* name, const PathChar** to) {
      if (is(a, name)) {
        if (i + 1 >= argc) return false;
        value = argv[++i];
      } else {
        value = joined_value(a, name);
        if (value == nullptr) return false;
      }
      twice = *to != nullptr;
      *to = value;
      return true;
    };
    if (is(a, ARG("--"))) {
      options_end = true;
    } else if (is(a, ARG("--help"))) {
      std::fputs(kHelp, stdout);
      *done = true;
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (is(a, ARG("--version"))) {
      std::fputs("zedarorav-pack " ZEDARORAV_VERSION "\n", stdout);
      *done = true;
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (is(a, ARG("--allow-unportable"))) {
      o->allow_unportable = true;
    } else if (is(a, ARG("-0")) || is(a, ARG("--null"))) {
      o->null_ended = true;
    } else if (takes(ARG("--stub"), &o->stub) || takes(ARG("--files-from"), &o->files_from) ||
               takes(ARG("--directory"), &o->folder)) {
      if (twice) return usage_error("--stub, --files-from and -C are each given once");
    } else if (is(a, ARG("-C")) || a[1] == ARG('C')) {
      if (is(a, ARG("-C")) && i + 1 >= argc) return usage_error("-C needs a folder");
      if (o->folder != nullptr) {
        return usage_error("-C is given once: every PATH is relative to it");
      }
      o->folder = is(a, ARG("-C")) ? argv[++i] : a + 2;
    } else {
      const bool lacks_value =
          is(a, ARG("--stub")) || is(a, ARG("--files-from")) || is(a, ARG("--directory"));
      const pack::PackPath shown = pack::platform::pack_path(a);
      return usage_error(lacks_value ? shown.bytes + " needs a file"
                                     : "unknown option " +
                                           pack::shown(shown.bytes, pack::platform::printed_c1()));
    }
  }
  if (o->out == nullptr) return usage_error("no OUT given");
  if (o->null_ended && o->files_from == nullptr) return usage_error("-0 goes with --files-from");
  return 0;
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

int run(const Options& o) {
  namespace platform = pack::platform;
  std::vector<std::string> given;
  for (const PathChar* p : o.paths) {
    std::string bytes;
    if (!platform::stored_form(p, &bytes)) {
      return refused_path(p, "a name that this system's ANSI code page cannot hold");
    }
    given.push_back(std::move(bytes));
  }
  if (o.files_from != nullptr) {
    const bool standard_input = is(o.files_from, ARG("-"));
    std::string all, error;
    if (!platform::read_whole(standard_input ? nullptr : o.files_from, &all, &error)) {
      return refused_path(o.files_from, "cannot be read: " + error);
    }
    split_names(all, o.null_ended, &given);
  }
  pack::Rules rules = platform::name_rules();
  rules.allow_unportable = o.allow_unportable;
  pack::Problem problem;
  std::vector<std::string> stored;
  for (const std::string& g : given) {
    std::string s;
    if (!pack::normalise_path(g, !rules.backslash_is_a_character, &s, &problem)) {
      return refused(problem);
    }
    stored.push_back(std::move(s));
  }
  std::string error;
  const std::unique_ptr<platform::PackSource> source =
      platform::open_source(o.folder, o.out, &error);
  if (!source)
    return refused_path(o.folder != nullptr ? o.folder : ARG("."), "cannot be read: " + error);
  pack::Gathered gathered;
  if (!pack::gather(*source, stored, &gathered, &problem)) return refused(problem);
  if (!pack::plan(&gathered.items, rules, &problem)) return refused(problem);

  std::string head;
  pack::append_pack_header(gathered.items.size(), &head);
  std::string stub;
  if (o.stub != nullptr) {
    if (source->names_out(o.stub)) {
      return refused_path(o.stub, "the pack being written cannot be its own stub");
    }
    if (!platform::read_whole(o.stub, &stub, &error)) {
      return refused_path(o.stub, "cannot be read: " + error);
    }
    if (!pack::stub_fits(stub, head, gathered.items.size(), &error)) {
      return refused_path(o.stub, "refused as the stub: " + error);
    }
  }
  for (const pack::Problem& w : gathered.warnings) {
    say(Line("zedarorav-pack: warning: ").name(w.name).text(": " + w.reason + "\n"));
  }

  const std::unique_ptr<platform::PackOut> out = platform::create_pack_out(o.out, &error);
  if (!out) return refused_path(o.out, error);
  if (!out->write(stub, &error) || !out->write(head, &error)) return refused_path(o.out, error);
  for (const pack::PlannedItem& item : gathered.items) {
    head.clear();
    pack::append_item_head(item, &head);
    if (!out->write(head, &error)) return refused_path(o.out, error);
    switch (out->copy(*source, item, &error)) {
      case platform::PackOut::Copied::kOk:
        break;
      case platform::PackOut::Copied::kCannotRead:
        return refused(pack::Problem{item.name, "cannot be read: " + error});
      case platform::PackOut::Copied::kChanged:
        return refused(pack::Problem{item.name, error});
      case platform::PackOut::Copied::kCannotWrite:
        return refused_path(o.out, error);
    }
  }
  if (!out->commit(&error)) return refused_path(o.out, error);
  return 0;
}

}  // namespace

int pack_program(int argc, const PathChar* const* argv) {
  pack::platform::occupy_closed_standard_streams();
  pack::platform::remove_temporary_on_interrupt();
  Options options;
  bool done = false;
  const int status = parse(argc, argv, &options, &done);
  if (status != 0 || done) return status;
  return run(options);
}

}  // namespace cli
