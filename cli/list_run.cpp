// SPDX-License-Identifier: MIT
#include "cli/list_run.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/shell.h"
#include "pack/item_name.h"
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

// --- JSON ---

void append_json_string(std::string& out, std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned code = c;
    // U+0080 to U+009F, C2 80 to C2 9F, are control characters too; the
    // same bytes elsewhere are trail bytes of other letters, kept.
    bool c1 = false;
    if (c == 0xc2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9f) {
      code = static_cast<unsigned char>(utf8[++i]);
      c1 = true;
    }
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code < 0x20 || code == 0x7f || c1) {
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xf];
    } else {
      out += utf8[i];
    }
  }
  out += '"';
}

std::string base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[group >> 18 & 63];
    out += kDigits[group >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

// The name as the file would be named: as text where it reads as UTF-8 (on
// Windows, from the ANSI code page), else its bytes.
std::string json_name(const std::string& name) {
  const std::optional<std::string> utf8 = pack::platform::name_in_utf8(name);
  std::string out;
  if (utf8) {
    out = "{\"text\":";
    append_json_string(out, *utf8);
  } else {
    out = "{\"bytes\":\"" + base64(name) + "\"";
  }
  return out + "}";
}

// --- What earlier items would have made ---

// The answer for one item: whether zedarorav would create it here, after the
// items before it.
struct Verdict {
  Refusal why = Refusal::kNone;
  std::uint32_t replaces = 0;  // the earlier item whose file this one replaces
  bool keyed = false;          // the name has a key (it names a file at all)
  std::string key;
  // Folders to be made first, parents first: their names and keys.
  std::vector<std::string> folders;
  std::vector<std::string> folder_keys;
};

// Names to item numbers, in flat tables: the names one after the other in
// one string, and a table of their hashes that leads to them, so that a
// million items take some tens of MiB and a lookup a cache line or two. A
// hash only finds a name; the name itself decides.
class NameTable {
 public:
  // 0 where the name is not there.
  std::uint32_t find(std::string_view name) const {
    if (slots_.empty()) return 0;
    const std::uint64_t hash = hash_of(name);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.value == 0) return 0;
      if (slot.hash == hash && name_at(slot) == name) return slot.value;
    }
  }
  // `value` is never 0.
  void put(std::string_view name, std::uint32_t value) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    const std::uint64_t hash = hash_of(name);
    std::size_t i = hash & mask_;
    while (slots_[i].value != 0 && !(slots_[i].hash == hash && name_at(slots_[i]) == name)) {
      i = (i + 1) & mask_;
    }
    Slot& slot = slots_[i];
    if (slot.value == 0) {
      ++used_;
      slot.hash = hash;
      slot.at = names_.size();
      slot.size = static_cast<std::uint32_t>(name.size());
      names_.append(name);
    }
    slot.value = value;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t at = 0;  // where the name starts in names_
    std::uint32_t size = 0;
    std::uint32_t value = 0;  // 0: a free slot
  };

  static std::uint64_t hash_of(std::string_view name) {
    return std::hash<std::string_view>{}(name);
  }
  std::string_view name_at(const Slot& slot) const {
    return std::string_view(names_).substr(slot.at, slot.size);
  }
  void grow() {
    std::vector<Slot> slots(slots_.empty() ? 1024 : 2 * slots_.size());
    slots.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : slots) {
      if (slot.value == 0) continue;
      std::size_t i = slot.hash & mask_;
      while (slots_[i].value != 0) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::string names_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

// The folder's judging of each name, seen through what the earlier items of
// the pack would have made: their files and, for --folders, the folders
// printed for them.
class Overlay {
 public:
  Overlay(pack::OutputFolder& folder, bool folders_made)
      : folder_(folder), folders_made_(folders_made) {}

  Verdict judge(const std::string& name, pack::NativeFile pack) {
    Verdict v;
    v.why = pack::judge_name(name);
    if (v.why != Refusal::kNone) return v;
    const std::vector<pack::platform::NamePart> parts = pack::platform::name_parts(name);
    // The key of each folder on the way, and last of the name itself.
    std::vector<std::string> keys;
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) joined += '/';
      joined += parts[i].key;
      keys.push_back(joined);
    }
    if (!parts.empty()) {
      // An earlier item's file where this one needs a folder, or a folder
      // made for an earlier item where this one would be a file.
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (files_.find(keys[i]) != 0) {
          v.why = Refusal::kNoFolder;
          return v;
        }
      }
      if (folders_.find(keys.back()) != 0) {
        v.why = Refusal::kNotReplaceable;
        return v;
      }
    }
    folder_.accept(name, pack, &v.why);
    if (v.why == Refusal::kNoFolder && folders_made_ && parts.size() > 1) {
      missing_folders(parts, keys, &v);
    }
    if (v.why == Refusal::kNone && !parts.empty()) {
      v.keyed = true;
      v.key = keys.back();
      v.replaces = files_.find(v.key);
    }
    return v;
  }

  // Item `k` would be made as judged.
  void made(const Verdict& v, std::uint32_t k) {
    if (v.keyed) files_.put(v.key, k);
    for (const std::string& key : v.folder_keys) folders_.put(key, 1);
  }

 private:
  // The folders on the way that do not exist yet, where each of them can be
  // made: then the name would be accepted once they are.
  void missing_folders(const std::vector<pack::platform::NamePart>& parts,
                       const std::vector<std::string>& keys, Verdict* v) {
    // Refused as it is, folders or not.
    if (!parts.back().fits) return;
    std::string real;
    bool missing = false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (i > 0) real += pack::platform::kFolderSeparator;
      real += parts[i].real;
      const bool planned = folders_.find(keys[i]) != 0;
      if (!missing && !planned) {
        switch (pack::platform::what_is_at(real)) {
          case pack::platform::AtName::kFolder:
            continue;
          case pack::platform::AtName::kNothing:
            break;
          case pack::platform::AtName::kOther:
            return;  // a file or a device stands there
        }
      }
      missing = true;
      if (!parts[i].folder_ok) return;
      if (!planned) {
        v->folders.push_back(real);
        v->folder_keys.push_back(keys[i]);
      }
    }
    if (missing) v->why = Refusal::kNone;
  }

  pack::OutputFolder& folder_;
  bool folders_made_;
  NameTable files_;
  NameTable folders_;
};

// --- The walk ---

// Data this small lies within what the stream has read already, or ends in
// the piece it reads next: it is passed by in memory, which a seek of the C
// stream would not save a read of, only add a system call to.
constexpr std::uint64_t kPassedInMemory = 4096;

// n bytes of data passed by: by seeking where the input can seek and they are
// more than a few, else read forward into a small buffer.
pack::Fetch pass_by(pack::InputStream& in, std::uint64_t n, std::unique_ptr<char[]>& scratch) {
  if (in.size() && n > kPassedInMemory) {
    const std::optional<std::uint64_t> left = in.remaining();
    if (!left || *left < n) return pack::Fetch::kShort;
    return in.seek(in.position() + n) ? pack::Fetch::kOk : pack::Fetch::kShort;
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

// The lister's part of the walk: a name judged, its data passed by.
class ListSink : public pack::ItemSink {
 public:
  explicit ListSink(Overlay& overlay) : overlay_(overlay) {}

  void begin(const pack::ItemHead& head) override {
    head_ = head;
    have_head_ = true;
    judged_ = false;
    passed_ = false;
  }
  // Memory is not judged: where it decides, the docs say so.
  bool room_for(pack::InputStream&, std::size_t) override { return true; }
  bool accept(pack::InputStream& in, const pack::ItemHead& head) override {
    verdict_ = overlay_.judge(head.name, in.native_file());
    judged_ = true;
    return verdict_.why == Refusal::kNone;
  }
  pack::Fetch take(pack::InputStream& in, const pack::ItemHead& head) override {
    passed_ = true;
    return pass_by(in, head.header.data_size, scratch_);
  }
  pack::Written finish(const pack::ItemHead&) override { return pack::Written::kOk; }

  void start() { have_head_ = judged_ = passed_ = false; }
  bool have_head() const { return have_head_; }
  bool refused() const { return judged_ && verdict_.why != Refusal::kNone; }
  bool passed() const { return passed_; }
  const pack::ItemHead& head() const { return head_; }
  const Verdict& verdict() const { return verdict_; }
  std::unique_ptr<char[]>& scratch() { return scratch_; }

 private:
  Overlay& overlay_;
  pack::ItemHead head_;
  bool have_head_ = false;
  bool judged_ = false;
  bool passed_ = false;
  Verdict verdict_;
  std::unique_ptr<char[]> scratch_;
};

// The reader's lines as the lister passes them on: its progress only where
// the listing is for people, its error line kept for the lister to print.
class Relay : public pack::Reporter {
 public:
  Relay(pack::Reporter& to, bool pass_out) : to_(to), pass_out_(pass_out) {}
  void out(const Line& line) override {
    if (pass_out_) to_.out(line);
  }
  void err(const Line& line) override { error_ = line; }
  std::optional<Line> take_error() {
    std::optional<Line> e = std::move(error_);
    error_.reset();
    return e;
  }

 private:
  pack::Reporter& to_;
  bool pass_out_;
  std::optional<Line> error_;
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

}  // namespace

int list_run(int argc, const PathChar* const* argv, pack::Reporter& report,
             pack::OutputFolder& folder) {
  Options o;
  if (const std::optional<int> status = parse(argc, argv, report, &o)) return *status;
  const bool standard_input = is_arg(o.pack, "-");
  const pack::PackPath path = pack::platform::pack_path(o.pack);
  std::unique_ptr<pack::InputStream> in =
      standard_input ? pack::platform::open_standard_input() : pack::platform::open_input(o.pack);
  if (!in) {
    report.err(Line("Couldn't open ").path(path).text("\n"));
    return 2;
  }
  return list_input(*in, path, o.mode, o.nul, report, folder);
}

int list_input(pack::InputStream& in, const pack::PackPath& path, ListMode mode, bool nul,
               pack::Reporter& report, pack::OutputFolder& folder) {
  const bool json = mode == ListMode::kJson, people = mode == ListMode::kPeople;
  Relay relay(report, people);

  pack::PackHeader header;
  if (pack::locate_pack(in, path, relay, &header) != pack::Status::kOk) {
    const std::optional<Line> error = relay.take_error();
    const char* damage = kUnsearchable;
    if (!error) {
      report.err(Line().path(path).text(
          " was not searched for pack data: its length is unknown, or it could not be read\n"));
    } else {
      const bool empty =
          error->bytes(pack::C1::kControls) ==
          Line("Unable to open ").path(path).text(": read error\n").bytes(pack::C1::kControls);
      damage = empty ? kEmpty : kNotAPack;
      report.err(*error);
    }
    if (json) report.out(utf8_line(json_end(false, damage, 0)));
    return 1;
  }
  const std::uint64_t pack_offset = in.position() - pack::kHeaderSize;
  if (people) {
    if (pack_offset == 0) relay.out("Pack data found at offset 0\n");
    report.out(
        Line().path(path).text(" contains " + std::to_string(header.item_count) + " files.\n"));
  } else if (json) {
    report.out(utf8_line("{\"type\":\"pack\",\"offset\":" + std::to_string(pack_offset) +
                         ",\"items\":" + std::to_string(header.item_count) + "}"));
  }

  Overlay overlay(folder, mode == ListMode::kFolders);
  ListSink sink(overlay);
  bool ok = true;
  const char* damage = nullptr;
  std::uint32_t damaged_item = 0;
  for (std::uint32_t k = 1; k - 1 < header.item_count; ++k) {
    sink.start();
    const bool walked = pack::walk_item(in, k, relay, sink) == pack::Status::kOk;
    const std::optional<Line> error = relay.take_error();
    if (!walked && !sink.refused()) {
      // Damage: the listing ends here.
      ok = false;
      damaged_item = k;
      if (!sink.have_head()) {
        const std::string not_an_item =
            "Problem extracting file #" + std::to_string(k) + ": not a pack file item\n";
        damage = error && error->bytes(pack::C1::kControls) == not_an_item ? kNotAnItem
                                                                           : kUnreadableName;
      } else {
        damage = kShortData;
      }
    }
    if (sink.have_head()) {
      const pack::ItemHead& head = sink.head();
      const Verdict& v = sink.verdict();
      const std::string refused =
          sink.refused() ? std::string(pack::refusal_word(v.why)) : std::string();
      if (people) {
        Line line(std::to_string(k) + "\t" + std::to_string(head.data_offset) + "\t" +
                  std::to_string(head.header.data_size) + "\t");
        line.name(head.name);
        if (damage != nullptr) {
          line.text(std::string("\t") + damage);
        } else if (!refused.empty()) {
          line.text("\t" + refused);
        } else if (v.replaces > 0) {
          line.text("\treplaces #" + std::to_string(v.replaces));
        }
        report.out(line.text("\n"));
      } else if (json) {
        std::string object = "{\"type\":\"item\",\"number\":" + std::to_string(k) +
                             ",\"offset\":" + std::to_string(head.data_offset) +
                             ",\"size\":" + std::to_string(head.header.data_size) +
                             ",\"name\":" + json_name(head.name);
        if (damage != nullptr) {
          object += std::string(",\"damage\":\"") + damage + "\"";
        } else if (!refused.empty()) {
          object += ",\"refused\":\"" + refused + "\"";
        } else if (v.replaces > 0) {
          object += ",\"replaces\":" + std::to_string(v.replaces);
        }
        report.out(utf8_line(object + "}"));
      }
      if (walked) {
        bool printable = true;
        std::vector<std::string> lines;
        for (const std::string& made : v.folders) {
          const std::optional<std::string> bytes = pack::platform::name_for_tools(made);
          if (!nul && made.find('\n') != std::string::npos) {
            report.err(Line("The folder ")
                           .name(made)
                           .text(" that file #" + std::to_string(k) +
                                 " needs holds a newline: list folders with -0\n"));
            printable = false;
          } else if (!bytes) {
            report.err(Line("The folder ")
                           .name(made)
                           .text(" that file #" + std::to_string(k) +
                                 " needs cannot be written in the console's code page: run chcp "
                                 "65001 first\n"));
            printable = false;
          } else {
            lines.push_back(*bytes + (nul ? std::string(1, '\0') : std::string("\n")));
          }
        }
        if (printable) {
          for (const std::string& line : lines) report.out(Line().text(line));
          overlay.made(v, k);
        } else {
          ok = false;
        }
      }
    }
    if (error) report.err(*error);
    if (damage != nullptr) break;
    if (!walked) {
      ok = false;
      // Refused before its data was read: the next item starts behind it.
      if (!sink.passed() &&
          pass_by(in, sink.head().header.data_size, sink.scratch()) != pack::Fetch::kOk) {
        break;  // cannot be: the data was seen to be all there
      }
    }
  }
  if (json) report.out(utf8_line(json_end(ok, damage, damaged_item)));
  return ok ? 0 : 1;
}

int list_program(int argc, const PathChar* const* argv, pack::OutputFolder& folder) {
  return shell(kLister,
               [&](pack::Reporter& report) { return list_run(argc, argv, report, folder); });
}

}  // namespace cli
