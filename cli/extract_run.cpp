// SPDX-License-Identifier: MIT
#include "cli/extract_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/progress.h"
#include "cli/shell.h"
#include "pack/item_name.h"
#include "pack/messages.h"
#include "pack/name_match.h"
#include "pack/pack_reader.h"
#include "platform/copy_progress.h"
#include "platform/packing.h"
#include "platform/platform.h"

namespace cli {

namespace {

using pack::Line;
using pack::Refusal;
using pack::platform::PathChar;

// The help, its line of "-" telling what this system does with it.
#define ZEDARORAV_EXTRACT_HELP(standard_input)                                         \
  "Usage: zedarorav-extract [-C DIR] [--keep] [-O] [--no-progress] [--]\n"             \
  "                         PACK|- [NAME...]\n"                                        \
  "Unpacks PACK as zedarorav does, making the folders that its items need.\n"          \
  "  -C DIR      unpack into DIR, made if it does not exist (not its parents)\n"       \
  "  --keep      leave whatever stands at an item's name as it is: \"Keeping NAME\"\n" \
  "  -O          the items' data to standard output, one after the other\n"            \
  "  --no-progress\n"                                                                  \
  "              no progress line at a terminal (shown past a second)\n"               \
  "  -           " standard_input                                                      \
  "\n"                                                                                 \
  "  NAME        only the items NAME selects: '*' and '?' within one part of a\n"      \
  "              name, a folder selecting all that it holds\n"                         \
  "  --help      this text\n"                                                          \
  "  --version   the version\n"                                                        \
  "Exit status: 0 when every item selected is unpacked, 1 when one fails or a\n"       \
  "NAME selects none, 2 for a usage error.\n"

const Program kExtractor{
    "zedarorav-extract",
    true,
    Interrupts::kRemoveTemporary,
    Output::kLines,
    "zedarorav-extract [-C DIR] [--keep] [-O] [--no-progress] [--] PACK|- [NAME...]",
    pack::platform::kPackFromStandardInput
        ? ZEDARORAV_EXTRACT_HELP("the pack from standard input")
        : ZEDARORAV_EXTRACT_HELP("refused here: the pack must be a file")};
#undef ZEDARORAV_EXTRACT_HELP

// The unpacker's lines, word for word, without the program's name before
// its error lines; with -O, whose standard output carries the data, all of
// them on the error stream.
class UnpackerLines : public pack::Reporter {
 public:
  UnpackerLines(pack::Reporter& report, bool all_to_err) : report_(report), to_err_(all_to_err) {}
  void out(const Line& line) override {
    if (to_err_) {
      report_.listed(line);
    } else {
      report_.out(line);
    }
  }
  void err(const Line& line) override { report_.listed(line); }
  void before_read(std::uint64_t bytes) override { report_.before_read(bytes); }

 private:
  pack::Reporter& report_;
  bool to_err_;
};

Line keeping(const std::string& name) { return Line("Keeping ").name(name).text("\n"); }

// How long a character of a name is, where NAMEs are matched: the ANSI code
// page's lead bytes where the platform has them, else UTF-8.
bool (*g_lead_byte)(unsigned char) = nullptr;
std::size_t code_page_character(std::string_view text) {
  return text.size() >= 2 && g_lead_byte(static_cast<unsigned char>(text[0])) ? 2 : 1;
}
pack::CharacterLength character_length() {
  g_lead_byte = pack::platform::name_rules().lead_byte;
  return g_lead_byte != nullptr ? code_page_character : pack::utf8_character;
}

// n bytes of data passed by: sought past where the input can seek, else
// read forward through a small buffer. Whether they were all there.
bool pass_by(pack::InputStream& in, std::uint64_t n, std::unique_ptr<char[]>& scratch) {
  if (in.size()) {
    const std::optional<std::uint64_t> left = in.remaining();
    return left && *left >= n && in.seek(in.position() + n);
  }
  constexpr std::size_t kScratch = std::size_t{64} << 10;
  if (!scratch) scratch.reset(new (std::nothrow) char[kScratch]);
  if (!scratch) return false;
  while (n > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, kScratch));
    if (in.read(scratch.get(), want) != want) return false;
    n -= want;
  }
  return true;
}

// An item made into a file of the folder, as the unpacker makes it; its
// "Extracting" line said once the name is taken on, or the item's data is
// read, and in its place "Keeping" for a name that stands already.
class FileSink : public pack::ItemSink {
 public:
  // `keep`: the folder keeps names that stand, whose data is never read.
  // `begun`: called once the "Extracting" line is said.
  FileSink(pack::Reporter& lines, pack::ItemBuffer& buffer, pack::OutputFolder& folder, bool keep,
           std::function<void()> begun)
      : lines_(lines), buffer_(buffer), folder_(folder), keep_(keep), begun_(std::move(begun)) {}

  bool room_for(pack::InputStream& in, std::size_t n) override { return in.room_for(n, buffer_); }
  bool accept(pack::InputStream& in, const pack::ItemHead& head, Refusal* why) override {
    if (judged_) {
      *why = why_;
      return target_ != nullptr;
    }
    judged_ = true;
    target_ = folder_.accept(head.name, in.native_file(), head.header.data_size, &why_);
    *why = why_;
    if (!target_ && why_ == Refusal::kKept && !said_) {
      lines_.out(keeping(head.name));
      said_ = kept_said_ = true;
      return false;
    }
    say(head);
    return target_ != nullptr;
  }
  pack::Fetch take(pack::InputStream& in, const pack::ItemHead& head) override {
    // Where the name was not judged before the data (a pipe), a kept name is
    // judged now, so that its data is only read by; any other refusal keeps
    // its place after a short read, as the unpacker has it.
    if (keep_ && !judged_) {
      Refusal why = Refusal::kNone;
      if (!accept(in, head, &why) && why == Refusal::kKept) return pack::Fetch::kOk;
    }
    say(head);
    lines_.before_read(head.header.data_size);
    return in.fetch(head.header.data_size, buffer_, &data_);
  }
  pack::Written finish(const pack::ItemHead&) override { return folder_.create(*target_, data_); }

  // Whether the "Keeping" line has been said.
  bool kept_said() const { return kept_said_; }

 private:
  void say(const pack::ItemHead& head) {
    if (said_) return;
    said_ = true;
    lines_.out(pack::messages::extracting(head.name, head.header.data_size));
    begun_();
  }

  pack::Reporter& lines_;
  pack::ItemBuffer& buffer_;
  pack::OutputFolder& folder_;
  const bool keep_;
  const std::function<void()> begun_;
  std::unique_ptr<pack::Target> target_;
  pack::ItemData data_;
  bool judged_ = false;
  Refusal why_ = Refusal::kNone;
  bool said_ = false;
  bool kept_said_ = false;
};

// An item's data sent to `out` as it is read, a piece at a time, so that no
// item is held whole. Bytes sent stay sent.
class DataSink : public pack::ItemSink {
 public:
  DataSink(std::FILE* out, std::unique_ptr<char[]>& piece) : out_(out), piece_(piece) {}

  bool room_for(pack::InputStream&, std::size_t) override { return true; }
  bool accept(pack::InputStream&, const pack::ItemHead&, Refusal*) override { return true; }
  pack::Fetch take(pack::InputStream& in, const pack::ItemHead& head) override {
    if (!piece_) piece_.reset(new (std::nothrow) char[kPiece]);
    if (!piece_) return pack::Fetch::kNoMemory;
    std::uint64_t left = head.header.data_size;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
      const std::size_t got = in.read(piece_.get(), want);
      if (got > 0 && std::fwrite(piece_.get(), 1, got, out_) != got) {
        lost_ = true;
        return pack::Fetch::kOk;
      }
      pack::platform::copies::moved(got);
      if (got != want) return pack::Fetch::kShort;
      left -= got;
    }
    // Flushed item by item, so that an output closed meanwhile ends the run
    // at this item, not after every other one has been read and said.
    if (std::fflush(out_) != 0) lost_ = true;
    return pack::Fetch::kOk;
  }
  pack::Written finish(const pack::ItemHead&) override { return pack::Written::kOk; }

  // Whether the output could not take the data.
  bool lost() const { return lost_; }

 private:
  static constexpr std::size_t kPiece = std::size_t{256} << 10;
  std::FILE* out_;
  std::unique_ptr<char[]>& piece_;
  bool lost_ = false;
};

struct Options {
  const PathChar* dir = nullptr;
  bool keep = false;
  bool to_output = false;
  bool no_progress = false;
  const PathChar* pack = nullptr;
  std::vector<const PathChar*> names;
  std::vector<std::string> wanted;  // the NAMEs spelled as stored names are
};

// None to go on, else the exit status.
std::optional<int> parse(int argc, const PathChar* const* argv, pack::Reporter& report,
                         Options* o) {
  CommandLine line(kExtractor, report);
  line.help("-h")
      .value("-C", &o->dir, "a folder", "-C given twice")
      .flag("--keep", &o->keep)
      .flag("-O", &o->to_output)
      .flag("--no-progress", &o->no_progress);
  const auto operand = [o](const PathChar* arg) -> std::optional<Line> {
    if (o->pack == nullptr) {
      o->pack = arg;
    } else {
      o->names.push_back(arg);
    }
    return std::nullopt;
  };
  if (const std::optional<int> status = line.read(argc, argv, operand)) return status;
  if (o->pack == nullptr) return line.usage_error("no pack given\n");
  if (o->to_output && o->keep) return line.usage_error("-O and --keep do not go together\n");
  if (o->to_output && o->dir != nullptr) {
    return line.usage_error("-O and -C do not go together\n");
  }
  return std::nullopt;
}

// One run over an open pack, named `path` in its lines.
class Extraction {
 public:
  Extraction(const Options& o, ExtractStreams& streams, pack::InputStream& in,
             const pack::PackPath& path, pack::OutputFolder* folder, Progress* progress)
      : o_(o),
        streams_(streams),
        lines_(streams.report, o.to_output),
        in_(in),
        path_(path),
        folder_(folder),
        progress_(progress),
        length_(character_length()) {
    for (const PathChar* name : o.names) patterns_.push_back(pack::platform::pack_path(name));
    matched_.assign(patterns_.size(), false);
  }

  int run() {
    pack::PackHeader header;
    if (pack::locate_pack(in_, path_, lines_, &header) != pack::Status::kOk) return 1;
    // The input stands just past the header: where the pack starts.
    pack_offset_ = in_.position() - pack::kHeaderSize;
    if (progress_ != nullptr) {
      if (const std::optional<std::uint64_t> length = in_.size()) {
        progress_->total(*length - pack_offset_);
      }
    }
    lines_.out(pack::messages::contains(path_, header.item_count));
    for (std::uint32_t k = 1; k - 1 < header.item_count; ++k) {
      if (!item(k)) return 1;
    }
    bool all_matched = true;
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
      if (matched_[i]) continue;
      all_matched = false;
      streams_.report.err(Line().path(patterns_[i]).text(": no such item in the pack\n"));
    }
    if (!all_matched) return 1;
    lines_.out(pack::messages::unpacked(path_));
    return 0;
  }

 private:
  // Whether the NAMEs select `name`; each NAME that does is marked.
  bool selected(const std::string& name) {
    if (patterns_.empty()) return true;
    bool any = false;
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
      if (pack::selects(o_.wanted[i], name, length_)) any = matched_[i] = true;
    }
    return any;
  }

  // Item `k`; false where the run ends with it.
  bool item(std::uint32_t k) {
    struct EndOfItem {
      pack::ItemBuffer& buffer;
      ~EndOfItem() { buffer.end_item(); }
    } end_of_item{buffer_};
    pack::ItemHead& head = head_;
    if (const pack::HeadRead read = pack::read_item_head(in_, k, &head);
        read != pack::HeadRead::kOk) {
      lines_.err(pack::head_failure_line(k, read));
      return false;
    }
    const std::uint64_t data_at = in_.position();
    if (!selected(head.name)) {
      if (pass_by(in_, head.header.data_size, scratch_)) return true;
      lines_.err(pack::messages::read_error(head.name));
      return false;
    }
    // Told after the item's line, which would erase a line just drawn; the
    // bytes of the items passed by count as done from then on.
    const auto begun = [this, &head, data_at] {
      if (progress_ != nullptr) progress_->item(head.name, data_at - pack_offset_);
    };
    if (o_.to_output) {
      lines_.out(pack::messages::extracting(head.name, head.header.data_size));
      begun();
      return sent(head);
    }
    FileSink sink(lines_, buffer_, *folder_, o_.keep, begun);
    const pack::ItemOutcome outcome = pack::take_item(in_, head, sink);
    if (outcome.end == pack::ItemEnd::kWritten) return true;
    if (outcome.end == pack::ItemEnd::kRefused && outcome.why == Refusal::kKept) {
      if (!sink.kept_said()) lines_.out(keeping(head.name));
      if (outcome.data_passed || pass_by(in_, head.header.data_size, scratch_)) return true;
      lines_.err(pack::messages::read_error(head.name));
      return false;
    }
    lines_.err(pack::item_end_line(head, outcome));
    return false;
  }

  // The item's data on the output.
  bool sent(const pack::ItemHead& head) {
    DataSink sink(streams_.data, piece_);
    const pack::ItemOutcome outcome = pack::take_item(in_, head, sink);
    // The shell says that standard output was lost, once.
    if (sink.lost()) return false;
    if (outcome.end == pack::ItemEnd::kWritten) return true;
    lines_.err(pack::item_end_line(head, outcome));
    return false;
  }

  const Options& o_;
  ExtractStreams& streams_;
  UnpackerLines lines_;
  pack::InputStream& in_;
  const pack::PackPath& path_;
  pack::OutputFolder* folder_;
  Progress* progress_;
  std::uint64_t pack_offset_ = 0;
  const pack::CharacterLength length_;
  std::vector<pack::PackPath> patterns_;  // as lines print them
  std::vector<bool> matched_;
  pack::ItemBuffer buffer_;
  pack::ItemHead head_;
  std::unique_ptr<char[]> scratch_;
  std::unique_ptr<char[]> piece_;
};

}  // namespace

int extract_run(int argc, const PathChar* const* argv, ExtractStreams& streams) {
  pack::Reporter& report = streams.report;
  Options o;
  if (const std::optional<int> status = parse(argc, argv, report, &o)) return *status;
  // A NAME that the ANSI code page cannot hold would have a '?' for each
  // character it lacks, a wildcard that selects what the user never named.
  for (const PathChar* name : o.names) {
    std::string bytes;
    if (!pack::platform::stored_form(name, &bytes)) {
      report.err(Line()
                     .path(pack::platform::pack_path(name))
                     .text(": a NAME that this system's ANSI code page cannot hold\n"));
      return 1;
    }
    o.wanted.push_back(std::move(bytes));
  }
  const bool standard_input = is_arg(o.pack, "-");
  if (standard_input && !pack::platform::kPackFromStandardInput) {
    report.err("the pack cannot come from standard input here: name its file\n");
    return 1;
  }
  if (o.to_output) {
    if (pack::platform::is_terminal(streams.data)) {
      report.err(
          "-O sends the items' bytes to standard output, which is a terminal: "
          "send it to a file or a pipe\n");
      return 1;
    }
    if (streams.data == stdout && standard_output_closed()) {
      report.err("-O sends the items' bytes to standard output, which is closed\n");
      return 1;
    }
    // A closed pipe ends the run with its status.
    pack::platform::survive_broken_pipe();
    if (streams.data == stdout) pack::platform::standard_output_as_bytes();
  }
  UnpackerLines lines(report, o.to_output);
  // Opened from the starting folder, whatever -C names.
  const pack::PackPath path = pack::platform::pack_path(o.pack);
  std::unique_ptr<pack::InputStream> in =
      standard_input ? streams.standard_input() : streams.open_pack(o.pack);
  if (!in) {
    lines.err(pack::messages::cannot_open(path));
    return 1;
  }
  std::unique_ptr<pack::OutputFolder> folder;
  if (!o.to_output) {
    pack::platform::FolderTrouble trouble = pack::platform::FolderTrouble::kNone;
    std::string reason;
    folder = pack::platform::chosen_folder(
        o.dir, o.keep ? pack::platform::Existing::kKeep : pack::platform::Existing::kReplace,
        &trouble, &reason, streams.seams);
    if (!folder) {
      static const PathChar kHere[] = {'.', 0};
      report.err(Line(trouble == pack::platform::FolderTrouble::kCannotMake
                          ? "cannot make the folder "
                          : "cannot enter the folder ")
                     .path(pack::platform::pack_path(o.dir != nullptr ? o.dir : kHere))
                     .text(": " + reason + "\n"));
      return 1;
    }
  }
  const std::unique_ptr<Progress> progress = terminal_progress(report, !o.no_progress);
  return Extraction(o, streams, *in, path, folder.get(), progress.get()).run();
}

int extract_program(int argc, const PathChar* const* argv) {
  return extract_program(argc, argv, [](ExtractStreams&) {});
}

int extract_program(int argc, const PathChar* const* argv,
                    const std::function<void(ExtractStreams&)>& arrange) {
  // As typed: no wildcard of a NAME expanded before the run sees it.
  const std::vector<std::basic_string<PathChar>> typed =
      pack::platform::typed_arguments(argc, argv);
  std::vector<const PathChar*> args;
  for (const std::basic_string<PathChar>& arg : typed) args.push_back(arg.c_str());
  args.push_back(nullptr);
  return shell(kExtractor, [&](pack::Reporter& report) {
    ExtractStreams streams{report};
    arrange(streams);
    return extract_run(static_cast<int>(typed.size()), args.data(), streams);
  });
}

}  // namespace cli
