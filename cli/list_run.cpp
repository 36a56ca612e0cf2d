// SPDX-License-Identifier: MIT
#include "cli/list_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/list_json.h"
#include "cli/shell.h"
#include "pack/item_name.h"
#include "pack/messages.h"
#include "pack/overlay.h"
#include "pack/pack_reader.h"
#include "platform/platform.h"

namespace cli {

namespace {

using pack::Line;
using pack::Refusal;
using pack::platform::PathChar;

const Program kLister{
    "zedarorav-list",
    true,
    Interrupts::kSurviveBrokenPipe,
    Output::kLines,
    "zedarorav-list [--json] [--folders [-0]] PACK",
    "Usage: zedarorav-list [--json] [--folders [-0]] PACK\n"
    "Lists a pack's items and whether zedarorav would unpack each here, without writing.\n"
    "  --json      JSON Lines: a \"pack\" object, one \"item\" each, an \"end\"\n"
    "  --folders   the folders the items need that do not exist yet, parents first\n"
    "  -0          with --folders: each folder ended by a NUL, not a newline\n"
    "  -           the pack from standard input\n"
    "Exit status: 0 if zedarorav would unpack the whole pack here (with --folders:\n"
    "once the folders exist), 1 if not, 2 for a usage error or a pack not opened.\n"};

#ifdef _WIN32
constexpr bool kOnePiece = false;
#else
constexpr bool kOnePiece = true;
#endif

// The words that name damage, as stable as the refusals' words.
constexpr char kEmpty[] = "empty";                     // not a byte could be read
constexpr char kNotAPack[] = "not-a-pack";             // no pack header anywhere
constexpr char kUnsearchable[] = "unsearchable";       // not searched: length unknown, or unread
constexpr char kNotAnItem[] = "not-an-item";           // an item header short or wrong
constexpr char kUnreadableName[] = "unreadable-name";  // a name of length 0, too long, or short
constexpr char kShortData[] = "short-data";            // an item's data cut short

// A line of UTF-8 that a Windows console draws as UTF-8 too. `text` holds no
// control character; the newline is added.
Line utf8_line(const std::string& text) {
  return Line().path(pack::PackPath{text, text}).text("\n");
}

// --- The walk ---

// The pack as the listing reads it. Where items lie close, their headers are
// read out of pieces of kPiece bytes, many items to a read; past an item
// whose data is larger the input seeks, and reads no more than it is asked
// until items lie close again, so that a pack of large items costs a read
// of little more than each header.
class ListInput : public pack::InputStream {
 public:
  static constexpr std::size_t kPiece = std::size_t{256} << 10;
  // Data no longer than this, between the piece and the next header, is
  // read with the next piece rather than sought past.
  static constexpr std::uint64_t kReadThrough = kPiece / 4;

  explicit ListInput(pack::InputStream& in) : in_(in), pos_(in.position()), start_(pos_) {}

  std::size_t read(void* buffer, std::size_t n) override {
    char* out = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < n) {
      if (pos_ < end()) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(n - got, end() - pos_));
        std::memcpy(out + got, piece_.get() + (pos_ - start_), take);
        got += take;
        pos_ += take;
      } else if (!ahead_ || n - got >= kPiece) {
        const std::size_t direct = in_.read(out + got, n - got);
        got += direct;
        pos_ += direct;
        start_ = pos_;
        have_ = 0;
        break;
      } else if (!fill()) {
        break;
      }
    }
    return got;
  }
  bool seek(std::uint64_t offset) override {
    if (offset >= start_ && offset <= end()) {
      pos_ = offset;
      return true;
    }
    if (!in_.seek(offset)) return false;
    pos_ = start_ = offset;
    have_ = 0;
    ahead_ = false;
    return true;
  }
  std::optional<std::uint64_t> size() override { return in_.size(); }
  std::uint64_t position() const override { return pos_; }
  std::uint64_t data_from(std::uint64_t offset) override { return in_.data_from(offset); }
  pack::NativeFile native_file() const override { return in_.native_file(); }

  // Moves n bytes on, where the input can seek: within the piece, by reading
  // the next piece where the bytes end close behind this one, else by a seek.
  bool pass(std::uint64_t n) {
    const std::uint64_t to = pos_ + n;
    if (to <= end()) {
      pos_ = to;
      return true;
    }
    if (to - end() > kReadThrough) return seek(to);
    pos_ = end();
    ahead_ = true;
    if (!fill() || to > end()) return false;
    pos_ = to;
    return true;
  }

 private:
  std::uint64_t end() const { return start_ + have_; }
  // The next piece, from where the input stands, which is end().
  bool fill() {
    if (!piece_) piece_.reset(new char[kPiece]);
    start_ = end();
    have_ = in_.read(piece_.get(), kPiece);
    return have_ > 0;
  }

  pack::InputStream& in_;
  std::unique_ptr<char[]> piece_;
  std::uint64_t pos_;     // the position read from next
  std::uint64_t start_;   // the offset of piece_[0]
  std::size_t have_ = 0;  // the bytes of the piece, behind which the input stands
  bool ahead_ = false;    // items lie close: read whole pieces
};

// n bytes of data passed by: without reading them where the input can seek,
// else read forward into a small buffer.
pack::Fetch pass_by(ListInput& in, std::uint64_t n, std::unique_ptr<char[]>& scratch) {
  if (in.size()) {
    const std::optional<std::uint64_t> left = in.remaining();
    if (!left || *left < n) return pack::Fetch::kShort;
    return in.pass(n) ? pack::Fetch::kOk : pack::Fetch::kShort;
  }
  constexpr std::size_t kScratch = std::size_t{64} << 10;
  if (!scratch) scratch.reset(new char[kScratch]);
  while (n > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, kScratch));
    if (in.read(scratch.get(), want) != want) return pack::Fetch::kShort;
    n -= want;
  }
  return pack::Fetch::kOk;
}

// The folder as it stands, as the overlay asks it.
class StandingFolder : public pack::FolderView {
 public:
  StandingFolder(pack::OutputFolder& folder, pack::NativeFile pack, std::uint32_t items)
      : judge_(folder, pack, items) {}
  std::vector<pack::NamePart> parts(const std::string& name) override {
    return pack::platform::name_parts(name);
  }
  Refusal judge(const std::string& name) override { return judge_.judge(name); }
  // Asked once for each folder of the items: the folder does not change
  // for the listing, and most items share theirs.
  pack::Standing follow(const std::string& path) override {
    if (const std::uint32_t known = followed_.find(path); known != 0) return standing_[known - 1];
    standing_.push_back(pack::platform::follow(path));
    followed_.put(path, static_cast<std::uint32_t>(standing_.size()));
    return standing_.back();
  }
  char separator() const override { return pack::platform::kFolderSeparator; }

 private:
  pack::platform::ListingJudge judge_;
  pack::NameTable followed_;
  std::vector<pack::Standing> standing_;
};

// The lister's part of an item: its name judged, its data passed by.
class ListSink : public pack::ItemSink {
 public:
  ListSink(ListInput& in, pack::Overlay& overlay, std::unique_ptr<char[]>& scratch)
      : in_(in), overlay_(overlay), scratch_(scratch) {}

  // Memory is not judged: where it decides, the docs say so.
  bool room_for(pack::InputStream&, std::size_t) override { return true; }
  bool accept(pack::InputStream&, const pack::ItemHead& head, Refusal* why) override {
    verdict_ = overlay_.judge(head.name);
    *why = verdict_.why;
    return verdict_.why == Refusal::kNone;
  }
  pack::Fetch take(pack::InputStream&, const pack::ItemHead& head) override {
    return pass_by(in_, head.header.data_size, scratch_);
  }
  pack::Written finish(const pack::ItemHead&) override { return pack::Written::kOk; }

  // The verdict of the judging, where the name was judged.
  const pack::Verdict& verdict() const { return verdict_; }

 private:
  ListInput& in_;
  pack::Overlay& overlay_;
  std::unique_ptr<char[]>& scratch_;
  pack::Verdict verdict_;
};

struct Options {
  ListMode mode = ListMode::kPeople;
  bool nul = false;
  const PathChar* pack = nullptr;
};

// None to go on, else the exit status.
std::optional<int> parse(int argc, const PathChar* const* argv, pack::Reporter& report,
                         Options* o) {
  bool json = false, folders = false;
  CommandLine line(kLister, report);
  line.help("-h").flag("--json", &json).flag("--folders", &folders).flag("-0", &o->nul);
  const auto operand = [o](const PathChar* arg) -> std::optional<Line> {
    if (o->pack == nullptr) {
      o->pack = arg;
      return std::nullopt;
    }
    return Line("one pack at a time: ")
        .path(pack::platform::pack_path(o->pack))
        .text(" and ")
        .path(pack::platform::pack_path(arg))
        .text(" were given\n");
  };
  if (const std::optional<int> status = line.read(argc, argv, operand)) return status;
  if (o->pack == nullptr) return line.usage_error("no pack given\n");
  if (json && folders) return line.usage_error("--json and --folders do not go together\n");
  if (o->nul && !folders) return line.usage_error("-0 goes with --folders only\n");
  o->mode = json ? ListMode::kJson : folders ? ListMode::kFolders : ListMode::kPeople;
  return std::nullopt;
}

std::string json_end(bool ok, const char* damage, std::uint32_t item) {
  std::string end = std::string("{\"type\":\"end\",\"ok\":") + (ok ? "true" : "false");
  if (damage != nullptr) {
    end += std::string(",\"damage\":\"") + damage + "\"";
    if (item > 0) end += ",\"item\":" + std::to_string(item);
  }
  return end + "}";
}

// One listing of an open pack, item by item, from what the reader tells of
// each: its head, then how it would end.
class Listing {
 public:
  Listing(pack::InputStream& in, const pack::PackPath& path, ListMode mode, bool nul,
          pack::Reporter& report, pack::OutputFolder& folder)
      : in_(in),
        path_(path),
        json_(mode == ListMode::kJson),
        people_(mode == ListMode::kPeople),
        nul_(nul),
        report_(report),
        folders_made_(mode == ListMode::kFolders),
        out_folder_(folder) {}

  int run() {
    const pack::Location found = pack::find_pack(in_);
    if (!located(found)) return 1;
    folder_ =
        std::make_unique<StandingFolder>(out_folder_, in_.native_file(), found.header.item_count);
    overlay_ = std::make_unique<pack::Overlay>(*folder_, folders_made_);
    for (std::uint32_t k = 1; k - 1 < found.header.item_count; ++k) {
      if (!item(k)) break;
    }
    if (json_) report_.out(utf8_line(json_end(ok_, damage_, damaged_item_)));
    return ok_ ? 0 : 1;
  }

 private:
  // The pack's own lines, or why there is none; whether it was found.
  bool located(const pack::Location& found) {
    // Where the unpacker would say it.
    if (people_ &&
        (found.where == pack::Located::kBehind || found.where == pack::Located::kNotReached)) {
      report_.out(pack::messages::pack_found_at(found.offset));
    }
    if (found.found()) {
      if (people_) report_.out(pack::messages::contains(path_, found.header.item_count));
      if (json_) {
        report_.out(utf8_line("{\"type\":\"pack\",\"offset\":" + std::to_string(found.offset) +
                              ",\"items\":" + std::to_string(found.header.item_count) + "}"));
      }
      return true;
    }
    const char* damage = kUnsearchable;
    if (found.where == pack::Located::kEmpty) {
      damage = kEmpty;
      report_.err(pack::messages::unreadable_pack(path_));
    } else if (found.where == pack::Located::kNotAPack) {
      damage = kNotAPack;
      report_.err(pack::messages::not_a_pack(path_));
    } else {
      report_.err(Line().path(path_).text(
          " was not searched for pack data: its length is unknown, or it could not be read\n"));
    }
    if (json_) report_.out(utf8_line(json_end(false, damage, 0)));
    return false;
  }

  // Item `k`, listed; false where the listing ends with it.
  bool item(std::uint32_t k) {
    pack::ItemHead& head = head_;  // its name's room kept from item to item
    const pack::HeadRead read = pack::read_item_head(in_, k, &head);
    if (read != pack::HeadRead::kOk) {
      damaged(k, read == pack::HeadRead::kNotAnItem ? kNotAnItem : kUnreadableName);
      say(pack::head_failure_line(k, read));
      return false;
    }
    ListSink sink(in_, *overlay_, scratch_);
    const pack::ItemOutcome outcome = pack::take_item(in_, head, sink);
    const pack::Verdict& v = sink.verdict();
    // Only the data can be short here: room is never asked for, nothing is written.
    const bool short_data =
        outcome.end != pack::ItemEnd::kWritten && outcome.end != pack::ItemEnd::kRefused;
    if (short_data) damaged(k, kShortData);
    const std::string refused = outcome.end == pack::ItemEnd::kRefused
                                    ? std::string(pack::refusal_word(outcome.why))
                                    : std::string();
    print_item(head, refused, v.replaces);
    if (outcome.end == pack::ItemEnd::kWritten) {
      if (print_folders(k, v.folders)) {
        overlay_->made(v, k);
      } else {
        ok_ = false;
      }
      return true;
    }
    say(pack::item_end_line(head, outcome));
    if (short_data) return false;
    ok_ = false;
    // Refused before its data was read: the next item starts behind it.
    return outcome.data_passed || pass_by(in_, head.header.data_size, scratch_) == pack::Fetch::kOk;
  }

  // The error stream carries one line: the first reason the answer is no,
  // which is the line the unpacker would stop with. Later ones are told in
  // the listing alone.
  void say(const Line& line) {
    if (said_) return;
    said_ = true;
    report_.err(line);
  }

  void damaged(std::uint32_t k, const char* damage) {
    ok_ = false;
    damage_ = damage;
    damaged_item_ = k;
  }

  void print_item(const pack::ItemHead& head, const std::string& refused, std::uint32_t replaces) {
    if (people_) {
      // One buffer for every line. Where a line's bytes are all there is to
      // it (not at a Windows console, which draws a name apart from our
      // words), the line is that one piece, the name shown() in it.
      line_.clear();
      line_ += std::to_string(head.number) + '\t';
      line_ += std::to_string(head.data_offset) + '\t';
      line_ += std::to_string(head.header.data_size) + '\t';
      Line line;
      if (kOnePiece) {
        line_ += pack::shown(head.name, pack::platform::printed_c1());
      } else {
        line.text(line_).name(head.name);
        line_.clear();
      }
      if (damage_ != nullptr) {
        line_ += std::string("\t") + damage_;
      } else if (!refused.empty()) {
        line_ += "\t" + refused;
      } else if (replaces > 0) {
        line_ += "\treplaces #" + std::to_string(replaces);
      }
      report_.out(line.text(line_ += '\n'));
      return;
    }
    const std::string k = std::to_string(head.number);
    if (json_) {
      std::string object =
          "{\"type\":\"item\",\"number\":" + k + ",\"offset\":" + std::to_string(head.data_offset) +
          ",\"size\":" + std::to_string(head.header.data_size) +
          ",\"name\":" + json::name(head.name, pack::platform::name_in_utf8(head.name));
      if (damage_ != nullptr) {
        object += std::string(",\"damage\":\"") + damage_ + "\"";
      } else if (!refused.empty()) {
        object += ",\"refused\":\"" + refused + "\"";
      } else if (replaces > 0) {
        object += ",\"replaces\":" + std::to_string(replaces);
      }
      report_.out(utf8_line(object + "}"));
    }
  }

  // The folders that item `k` needs, one a line (or NUL-ended), for other
  // tools; whether each could be written so that they read it whole.
  bool print_folders(std::uint32_t k, const std::vector<std::string>& folders) {
    bool printable = true;
    std::vector<std::string> lines;
    for (const std::string& made : folders) {
      const std::optional<std::string> bytes = pack::platform::name_for_tools(made);
      if (!nul_ && made.find('\n') != std::string::npos) {
        say(Line("The folder ")
                .name(made)
                .text(" that file #" + std::to_string(k) +
                      " needs holds a newline: list folders with -0\n"));
        printable = false;
      } else if (!bytes) {
        say(Line("The folder ")
                .name(made)
                .text(" that file #" + std::to_string(k) +
                      " needs cannot be written in the console's code page: run chcp "
                      "65001 first\n"));
        printable = false;
      } else {
        // A folder that begins with '-' would be an option to the command
        // that makes it; one that begins with ';', a comment to cmd's for /f.
        const std::string lead = !bytes->empty() && ((*bytes)[0] == '-' || (*bytes)[0] == ';')
                                     ? std::string(".") + pack::platform::kFolderSeparator
                                     : "";
        lines.push_back(lead + *bytes + (nul_ ? std::string(1, '\0') : std::string("\n")));
      }
    }
    if (!printable) return false;
    for (const std::string& line : lines) report_.out(Line().text(line));
    return true;
  }

  ListInput in_;
  const pack::PackPath& path_;
  const bool json_, people_, nul_;
  pack::Reporter& report_;
  const bool folders_made_;
  pack::OutputFolder& out_folder_;
  std::unique_ptr<StandingFolder> folder_;
  std::unique_ptr<pack::Overlay> overlay_;
  std::unique_ptr<char[]> scratch_;
  pack::ItemHead head_;
  std::string line_;
  bool ok_ = true;
  bool said_ = false;
  const char* damage_ = nullptr;
  std::uint32_t damaged_item_ = 0;
};

}  // namespace

int list_run(int argc, const PathChar* const* argv, pack::Reporter& report,
             pack::OutputFolder& folder) {
  Options o;
  if (const std::optional<int> status = parse(argc, argv, report, &o)) return *status;
  const bool standard_input = is_arg(o.pack, "-");
  const pack::PackPath path = pack::platform::pack_path(o.pack);
  std::unique_ptr<pack::InputStream> in =
      standard_input ? pack::platform::open_standard_input()
                     // Read ahead by the listing itself, where items lie close.
                     : pack::platform::open_input(o.pack, nullptr, 0);
  if (!in) {
    report.err(Line("Couldn't open ").path(path).text("\n"));
    return 2;
  }
  return list_input(*in, path, o.mode, o.nul, report, folder);
}

int list_input(pack::InputStream& in, const pack::PackPath& path, ListMode mode, bool nul,
               pack::Reporter& report, pack::OutputFolder& folder) {
  return Listing(in, path, mode, nul, report, folder).run();
}

int list_program(int argc, const PathChar* const* argv, pack::OutputFolder& folder) {
  return shell(kLister,
               [&](pack::Reporter& report) { return list_run(argc, argv, report, folder); });
}

}  // namespace cli
