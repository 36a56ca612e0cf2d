// SPDX-License-Identifier: MIT
// zedarorav-list as its users run it: a table of packs with their listing,
// JSON Lines, folders and status; the command line; and the lister's verdict
// against the unpacker's on the same packs, from the table and at random.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/e2e_harness.h"
#include "tests/json.h"
#include "tests/random_pack.h"

namespace e2e {
namespace {

const std::string kList = fs::absolute(ZEDARORAV_LIST_EXE).make_preferred().string();
const std::string kPrefix = "zedarorav-list: ";

Result list_pack(const fs::path& root, const fs::path& work, const std::vector<std::string>& args) {
  return run_program(kList, root, work, args);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif
std::string native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = kSep;
  }
  return path;
}

void make_files(const fs::path& work, const Files& files) {
  for (const auto& [name, content] : files) {
    if (name.back() == '/') {
      fs::create_directories(work / fs::u8path(name));
    } else {
      write_file(work / fs::u8path(name), content);
    }
  }
}

// Everything in `work` but the scratch files of a run.
Files contents(const fs::path& work) {
  Files found = list(work, work);
  found.erase("./");
  return found;
}

// Folder names as --folders -0 printed them, as paths this test can make.
std::vector<fs::path> folder_paths(const std::string& out) {
  std::vector<fs::path> paths;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\0', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a folder without its NUL";
      break;
    }
    const std::string bytes = out.substr(start, end - start);
#ifdef _WIN32
    // In the code page that the lister wrote for other tools.
    const UINT console = GetConsoleOutputCP();
    const UINT code_page = console == 0 ? CP_ACP : console;
    std::wstring wide(bytes.size() + 1, L'\0');
    const int n = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()),
                                      wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    paths.emplace_back(wide);
#else
    paths.emplace_back(bytes);
#endif
    start = end + 1;
  }
  return paths;
}

// A case's folder: fresh, of its own, and removed when the case ends,
// however it ends.
class CaseRoot {
 public:
  explicit CaseRoot(const std::string& name) : root_(fresh_root(name)) {}
  ~CaseRoot() {
    std::error_code error;
    fs::remove_all(root_, error);
  }
  CaseRoot(const CaseRoot&) = delete;
  CaseRoot& operator=(const CaseRoot&) = delete;
  const fs::path& path() const { return root_; }

 private:
  fs::path root_;
};

// Each line of `out` as a JSON object.
std::vector<json::Value> json_objects(const std::string& out) {
  std::vector<json::Value> objects;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without its newline";
      break;
    }
    const std::optional<json::Value> v = json::parse(out.substr(start, end - start));
    if (!v || v->kind != json::Value::Kind::kObject) {
      ADD_FAILURE() << "not a JSON object: " << out.substr(start, end - start);
    } else {
      objects.push_back(*v);
    }
    start = end + 1;
  }
  return objects;
}

// Each line of `out` is one JSON object, "pack" first where there is one,
// then items numbered from 1, then "end", whose "ok" is the status.
void expect_json_lines(const std::string& out, int status) {
  const std::vector<json::Value> objects = json_objects(out);
  ASSERT_FALSE(objects.empty());
  const json::Value* type = objects.back().get("type");
  ASSERT_TRUE(type != nullptr && type->string == "end");
  const json::Value* ok = objects.back().get("ok");
  ASSERT_TRUE(ok != nullptr && ok->kind == json::Value::Kind::kBool);
  EXPECT_EQ(ok->boolean, status == 0);
  for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
    const json::Value* t = objects[i].get("type");
    ASSERT_TRUE(t != nullptr);
    EXPECT_EQ(t->string, i == 0 ? "pack" : "item");
    if (i == 0) continue;
    const json::Value* number = objects[i].get("number");
    ASSERT_TRUE(number != nullptr && number->kind == json::Value::Kind::kNumber);
    EXPECT_EQ(number->number, std::to_string(i));
    const json::Value* name = objects[i].get("name");
    ASSERT_TRUE(name != nullptr && name->kind == json::Value::Kind::kObject);
    ASSERT_EQ(name->object.size(), 1u);
    const json::Value* bytes = name->get("bytes");
    if (bytes != nullptr) {
      EXPECT_TRUE(json::base64_decode(bytes->string)) << bytes->string;
    }
  }
}

// An item as the JSON listing tells it.
struct Listed {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string name;  // its bytes, from "text" or "bytes" alike
  bool text = false;
  std::string refused;
  std::string damage;
  std::uint32_t replaces = 0;
};

struct Listing {
  std::vector<Listed> items;  // item k at k - 1
  std::string damage;         // the end's
  std::uint32_t damage_item = 0;
};

std::uint64_t number_of(const json::Value* v) {
  return v != nullptr && v->kind == json::Value::Kind::kNumber ? std::stoull(v->number) : 0;
}
std::string string_of(const json::Value* v) {
  return v != nullptr && v->kind == json::Value::Kind::kString ? v->string : "";
}

Listing read_listing(const std::string& out) {
  Listing listing;
  for (const json::Value& o : json_objects(out)) {
    const std::string type = string_of(o.get("type"));
    if (type == "end") {
      listing.damage = string_of(o.get("damage"));
      listing.damage_item = static_cast<std::uint32_t>(number_of(o.get("item")));
    }
    if (type != "item") continue;
    Listed item;
    item.offset = number_of(o.get("offset"));
    item.size = number_of(o.get("size"));
    if (const json::Value* name = o.get("name"); name != nullptr) {
      item.text = name->get("text") != nullptr;
      item.name = item.text ? string_of(name->get("text"))
                            : json::base64_decode(string_of(name->get("bytes"))).value_or("");
    }
    item.refused = string_of(o.get("refused"));
    item.damage = string_of(o.get("damage"));
    item.replaces = static_cast<std::uint32_t>(number_of(o.get("replaces")));
    listing.items.push_back(item);
  }
  return listing;
}

// Where a run stops: at item `item` (0: at the pack, before any item),
// refused or on damage; or nowhere.
struct Stop {
  enum Kind { kNone, kRefused, kDamage } kind = kNone;
  std::uint32_t item = 0;
  bool operator==(const Stop& o) const { return kind == o.kind && item == o.item; }
};

void PrintTo(const Stop& s, std::ostream* os) {
  *os << (s.kind == Stop::kNone ? "no stop" : s.kind == Stop::kRefused ? "refused" : "damage");
  if (s.kind != Stop::kNone) *os << " at item " << s.item;
}

// The first item that the listing marks refused or damaged, or else its
// end's damage.
Stop listing_stop(const Listing& listing) {
  for (std::size_t i = 0; i < listing.items.size(); ++i) {
    const Listed& item = listing.items[i];
    if (!item.refused.empty() || !item.damage.empty()) {
      return {item.refused.empty() ? Stop::kDamage : Stop::kRefused,
              static_cast<std::uint32_t>(i + 1)};
    }
  }
  if (!listing.damage.empty()) return {Stop::kDamage, listing.damage_item};
  return {};
}

// Where the unpacker stopped, from its error line and the number of items it
// began (each with its "Extracting" line, printed once the name is read).
Stop unpacker_stop(const Result& u, std::size_t begun) {
  if (u.status == 0) return {};
  const std::string line = first_line(u.err);
  const std::string problem = "Problem extracting file #";
  if (line.rfind(problem, 0) == 0) {
    return {Stop::kDamage, static_cast<std::uint32_t>(std::stoul(line.substr(problem.size())))};
  }
  const auto item = static_cast<std::uint32_t>(begun);
  if (line.rfind("Unable to extract and create ", 0) == 0) return {Stop::kRefused, item};
  if (line.rfind("Unable to extract ", 0) == 0) return {Stop::kDamage, item};
  return {Stop::kDamage, 0};  // the pack's own: not one, or not read
}

std::vector<std::string> extracting_lines(const std::string& out) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = std::min(out.find('\n', start), out.size());
    const std::string line = out.substr(start, end - start);
    if (line.rfind("Extracting ", 0) == 0) found.push_back(line);
    start = end + 1;
  }
  return found;
}

bool printable_ascii(const std::string& s) {
  for (const char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Where a written item's file stands, from the name the listing gives it.
fs::path item_path(const Listed& item) {
#ifdef _WIN32
  EXPECT_TRUE(item.text) << "a written item whose name the code page cannot read";
  return fs::u8path(item.name);
#else
  std::string name = item.name;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return fs::path(name);
#endif
}

// The lister and the unpacker on the same pack, each in a folder of its own
// that holds `before`: the lister exits 0 exactly when the unpacker unpacks
// the whole pack, and where it does not, its one error line after the prefix
// is the unpacker's. Item by item, the first that the JSON listing
// marks refused or damaged is where the unpacker stopped, each item before it
// was begun and written, and the files left are what its "replaces" foretell.
// Once the folders that --folders prints are made, parents first and each
// once, the lister's verdict is again the unpacker's.
//
// `prepare`, where given, makes what `before` cannot (links, files held open)
// in each folder after `before`; what it returns is held until the case ends.
using Prepare = std::function<std::shared_ptr<void>(const fs::path& work)>;

void expect_agreement(const std::string& what, const std::string& pack, const Files& before,
                      const Prepare& prepare = nullptr) {
  SCOPED_TRACE(what);
  const CaseRoot root("list-agree-" + what);
  std::vector<std::shared_ptr<void>> held;  // let go before the root goes
  const fs::path listed = root.path() / "work", unpacked = root.path() / "unpacked";
  fs::create_directories(unpacked);
  for (const fs::path& work : {listed, unpacked}) {
    write_file(work / "in.pack", pack);
    make_files(work, before);
    if (prepare) held.push_back(prepare(work));
  }
  const Files untouched = contents(listed);
  const Result l = list_pack(root.path(), listed, {"--json", "in.pack"});
  EXPECT_EQ(contents(listed), untouched) << "the lister wrote";
  const Result u = run(root.path(), unpacked, kArgs);
  const std::string both = l.out + l.err + u.out + u.err;
  EXPECT_EQ(l.status == 0, u.status == 0) << both;
  EXPECT_NE(l.status, 2);
  if (u.status != 0 && !u.err.empty()) {
    EXPECT_EQ(l.err, kPrefix + u.err);
  }
  if (l.status != 0) {
    EXPECT_FALSE(l.err.empty()) << "a verdict without its line";
  }
  expect_json_lines(l.out, l.status);

  const Listing listing = read_listing(l.out);
  const std::vector<std::string> begun = extracting_lines(u.out);
  const Stop stop = unpacker_stop(u, begun.size());
  EXPECT_EQ(listing_stop(listing), stop) << both;
  // The items before the stop were written; the one it stopped at was begun
  // where the listing has it, its name read.
  const std::size_t written = stop.kind == Stop::kNone ? listing.items.size()
                              : stop.item == 0         ? 0
                                                       : stop.item - 1;
  const bool stop_begun =
      stop.kind != Stop::kNone && stop.item > 0 && stop.item <= listing.items.size();
  EXPECT_EQ(begun.size(), written + (stop_begun ? 1 : 0)) << both;
  ASSERT_LE(written, listing.items.size()) << both;
  for (std::size_t i = 0; i < begun.size() && i < listing.items.size(); ++i) {
    const Listed& item = listing.items[i];
    const std::string size = " (" + std::to_string(item.size) + " bytes)";
    if (item.text && printable_ascii(item.name)) {
      EXPECT_EQ(begun[i], "Extracting " + item.name + size) << both;
    } else {
      EXPECT_EQ(begun[i].substr(begun[i].size() - std::min(begun[i].size(), size.size())), size)
          << both;
    }
  }

  // "replaces #j" against the files: every name of a chain of replacements
  // holds the data of its last item, every other written item's name its
  // own, and nothing else is new.
  std::vector<std::size_t> holder(written);
  std::vector<bool> replaced(written, false);
  for (std::size_t i = 0; i < written; ++i) {
    holder[i] = i;
    const std::uint32_t r = listing.items[i].replaces;
    if (r == 0) continue;
    EXPECT_LE(r, i) << "item " << i + 1 << " replaces a later one";
    if (r > i) continue;
    replaced[r - 1] = true;
    for (std::size_t j = 0; j < i; ++j) {
      if (holder[j] == r - 1) holder[j] = i;
    }
  }
  std::size_t expected_entries = untouched.size();
  for (std::size_t i = 0; i < written; ++i) {
    const Listed& last = listing.items[holder[i]];
    const fs::path path = item_path(listing.items[i]);
    ASSERT_LE(last.offset + last.size, pack.size());
    EXPECT_TRUE(fs::is_regular_file(unpacked / path)) << "item " << i + 1 << ": " << both;
    EXPECT_EQ(read_file(unpacked / path), pack.substr(last.offset, last.size))
        << "item " << i + 1 << "'s name holds the data of item " << holder[i] + 1 << "? " << both;
    if (!replaced[i] && !fs::exists(listed / path)) ++expected_entries;
  }
  EXPECT_EQ(contents(unpacked).size(), expected_entries) << both;

  // Once the folders exist.
  const fs::path made = root.path() / "made";
  fs::create_directories(made);
  write_file(made / "in.pack", pack);
  make_files(made, before);
  if (prepare) held.push_back(prepare(made));
  const Result f = list_pack(root.path(), made, {"--folders", "-0", "in.pack"});
  EXPECT_EQ(contents(made), untouched) << "the lister wrote";
  const std::vector<fs::path> folders = folder_paths(f.out);
  for (const fs::path& folder : folders) {
    // Fails for a folder printed twice, or before its parent.
    std::error_code error;
    EXPECT_TRUE(fs::create_directory(made / folder, error)) << folder.string();
  }
  // With no folder made, the unpacker would meet what it met above.
  const Result fu = folders.empty() ? u : run(root.path(), made, kArgs);
  EXPECT_EQ(f.status == 0, fu.status == 0) << f.out << f.err << fu.out << fu.err;
  if (fu.status != 0 && !fu.err.empty()) {
    EXPECT_EQ(f.err, kPrefix + fu.err);
  }
}

struct ListCase {
  const char* name;
  std::string pack;  // written to work/in.pack
  Files before;      // made in work/ first; a name ending in '/' is a folder
  std::string out;   // the listing
  std::string json;  // --json
  int status;
  std::string err;      // the error stream: one line, the unpacker's, or none
  std::string folders;  // --folders
  int folders_status;
  const char* skip = nullptr;  // why the case is not for this platform
};

// A case of the other platform's, which every build lists, skipped with its
// reason, so that each build runs the same tests.
ListCase other_platforms(const char* name, const char* why) {
  ListCase c{name, "", {}, "", "", 0, "", "", 0};
  c.skip = why;
  return c;
}

const std::string kEndOk = R"({"type":"end","ok":true})";
const std::string kEndNotOk = R"({"type":"end","ok":false})";

std::string pack_json(int offset, int items) {
  return R"({"type":"pack","offset":)" + std::to_string(offset) +
         ",\"items\":" + std::to_string(items) + "}";
}
std::string item_json(int number, int offset, int size, const std::string& name,
                      const std::string& extra = "") {
  return R"({"type":"item","number":)" + std::to_string(number) +
         ",\"offset\":" + std::to_string(offset) + ",\"size\":" + std::to_string(size) +
         ",\"name\":" + name + extra + "}";
}
std::string text(const std::string& name) { return R"({"text":")" + name + "\"}"; }
std::string refused(const std::string& word) { return R"(,"refused":")" + word + "\""; }
std::string cannot_create(const std::string& name) {
  return kPrefix + "Unable to extract and create " + name + ".\n";
}

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// An absolute name into the process's own folder, and a drive letter of its
// drive, so that the unpacker of expect_agreement() writes nowhere else; the
// offsets after the absolute name move with its length.
const std::string kAbs = absolute_name("abs");
const std::string kDrive = on_our_drive("C:x");
int after_abs(int offset) { return offset + static_cast<int>(kAbs.size()) - 4; }

const ListCase kCases[] = {
    {"AtOffsetZero",
     kTwo,
     {},
     lines({kContains2, "1\t37\t5\ta.txt", "2\t63\t5\tb.bin"}),
     lines({pack_json(0, 2), item_json(1, 37, 5, text("a.txt")), item_json(2, 63, 5, text("b.bin")),
            kEndOk}),
     0,
     "",
     "",
     0},
    {"BehindAStub",
     kJunk + pack({{"x", "1"}}),
     {},
     lines({"Pack data found at offset 100", "in.pack contains 1 files.", "1\t133\t1\tx"}),
     lines({pack_json(100, 1), item_json(1, 133, 1, text("x")), kEndOk}),
     0,
     "",
     "",
     0},
    {"NoItems",
     pack_header(0),
     {},
     lines({"in.pack contains 0 files."}),
     lines({pack_json(0, 0), kEndOk}),
     0,
     "",
     "",
     0},
    {"MoreItemsCountedThanStored",
     pack_header(3) + item({"a", "1"}),
     {},
     lines({"in.pack contains 3 files.", "1\t33\t1\ta"}),
     lines({pack_json(0, 3), item_json(1, 33, 1, text("a")),
            R"({"type":"end","ok":false,"damage":"not-an-item","item":2})"}),
     1,
     kPrefix + "Problem extracting file #2: not a pack file item\n",
     "",
     1},
    {"CutInItsName",
     pack_header(1) + item_header(10, 0) + "abc",
     {},
     lines({"in.pack contains 1 files."}),
     lines({pack_json(0, 1), R"({"type":"end","ok":false,"damage":"unreadable-name","item":1})"}),
     1,
     kPrefix + "Problem extracting file #1: unable to extract file name\n",
     "",
     1},
    {"CutInItsData",
     pack_header(2) + item({"a", ""}) + item_header(1, 10) + "b" + "123",
     {},
     lines({"in.pack contains 2 files.", "1\t33\t0\ta", "2\t50\t10\tb\tshort-data"}),
     lines({pack_json(0, 2), item_json(1, 33, 0, text("a")),
            item_json(2, 50, 10, text("b"), R"(,"damage":"short-data")"),
            R"({"type":"end","ok":false,"damage":"short-data","item":2})"}),
     1,
     kPrefix + "Unable to extract b: read error\n",
     "",
     1},
    {"NoPackData",
     std::string(40, 'x'),
     {},
     "",
     R"({"type":"end","ok":false,"damage":"not-a-pack"})"
     "\n",
     1,
     kPrefix + "in.pack isn't a pack file\n",
     "",
     1},
    {"EmptyFile",
     "",
     {},
     "",
     R"({"type":"end","ok":false,"damage":"empty"})"
     "\n",
     1,
     kPrefix + "Unable to open in.pack: read error\n",
     "",
     1},
    {"DotDotAndAbsolute",
     pack({{"../up", "1"}, {kAbs, "2"}, {kDrive, ""}, {"a\\..\\b", ""}, {"ok", ""}}),
     {},
     lines({"in.pack contains 5 files.", "1\t37\t1\t../up\tdot-dot",
            "2\t" + std::to_string(after_abs(58)) + "\t1\t" + kAbs + "\tabsolute",
            "3\t" + std::to_string(after_abs(78)) + "\t0\t" + kDrive + "\tabsolute",
            "4\t" + std::to_string(after_abs(100)) + "\t0\ta\\..\\b\tdot-dot",
            "5\t" + std::to_string(after_abs(118)) + "\t0\tok"}),
     lines({pack_json(0, 5), item_json(1, 37, 1, text("../up"), refused("dot-dot")),
            item_json(2, after_abs(58), 1, text(kAbs), refused("absolute")),
            item_json(3, after_abs(78), 0, text(kDrive), refused("absolute")),
            item_json(4, after_abs(100), 0, text("a\\\\..\\\\b"), refused("dot-dot")),
            item_json(5, after_abs(118), 0, text("ok")), kEndNotOk}),
     1,
     cannot_create("../up"),
     "",
     1},
    // Damage after a refusal still ends the listing.
    {"RefusedThenDamaged",
     pack_header(9) + item({"../x", ""}) + "SFPV" + std::string(12, '\0'),
     {},
     lines({"in.pack contains 9 files.", "1\t36\t0\t../x\tdot-dot"}),
     lines({pack_json(0, 9), item_json(1, 36, 0, text("../x"), refused("dot-dot")),
            R"({"type":"end","ok":false,"damage":"not-an-item","item":2})"}),
     1,
     cannot_create("../x"),
     "",
     1},
    // Names that Windows refuses, and Linux takes.
    {"WindowsDeviceNames",
     pack({{"CON", ""}, {"d/aux.txt", "1"}, {"trail.", ""}}),
     {{"d/", ""}},
     kWindows ? lines({"in.pack contains 3 files.", "1\t35\t0\tCON\tinvalid-name",
                       "2\t60\t1\td/aux.txt\tinvalid-name", "3\t83\t0\ttrail.\tinvalid-name"})
              : lines({"in.pack contains 3 files.", "1\t35\t0\tCON", "2\t60\t1\td/aux.txt",
                       "3\t83\t0\ttrail."}),
     kWindows ? lines({pack_json(0, 3), item_json(1, 35, 0, text("CON"), refused("invalid-name")),
                       item_json(2, 60, 1, text("d/aux.txt"), refused("invalid-name")),
                       item_json(3, 83, 0, text("trail."), refused("invalid-name")), kEndNotOk})
              : lines({pack_json(0, 3), item_json(1, 35, 0, text("CON")),
                       item_json(2, 60, 1, text("d/aux.txt")), item_json(3, 83, 0, text("trail.")),
                       kEndOk}),
     kWindows ? 1 : 0,
     kWindows ? cannot_create("CON") : "",
     "",
     kWindows ? 1 : 0},
    {"NestedFoldersSomeThere",
     pack({{"bin/a", "1"}, {"doc/b", "2"}, {"doc/en/c", "3"}, {"lib/d", ""}, {"doc\\en\\e", ""}}),
     {{"doc/", ""}},
     lines({"in.pack contains 5 files.", "1\t37\t1\tbin/a\tno-folder", "2\t59\t1\tdoc/b",
            "3\t84\t1\tdoc/en/c\tno-folder", "4\t106\t0\tlib/d\tno-folder",
            "5\t130\t0\tdoc\\en\\e\tno-folder"}),
     lines({pack_json(0, 5), item_json(1, 37, 1, text("bin/a"), refused("no-folder")),
            item_json(2, 59, 1, text("doc/b")),
            item_json(3, 84, 1, text("doc/en/c"), refused("no-folder")),
            item_json(4, 106, 0, text("lib/d"), refused("no-folder")),
            item_json(5, 130, 0, text("doc\\\\en\\\\e"), refused("no-folder")), kEndNotOk}),
     1,
     cannot_create("bin/a"),
     lines({"bin", native("doc/en"), "lib"}),
     0},
    // Folders that a command would take for options, or cmd's for /f for a
    // comment, are printed as paths.
    {"FoldersLikeOptions",
     pack({{"-m/x", "1"}, {"--help/y", "2"}, {"d/-x/z", ""}, {";x/f", ""}}),
     {{"d/", ""}},
     lines({"in.pack contains 4 files.", "1\t36\t1\t-m/x\tno-folder",
            "2\t61\t1\t--help/y\tno-folder", "3\t84\t0\td/-x/z\tno-folder",
            "4\t104\t0\t;x/f\tno-folder"}),
     lines({pack_json(0, 4), item_json(1, 36, 1, text("-m/x"), refused("no-folder")),
            item_json(2, 61, 1, text("--help/y"), refused("no-folder")),
            item_json(3, 84, 0, text("d/-x/z"), refused("no-folder")),
            item_json(4, 104, 0, text(";x/f"), refused("no-folder")), kEndNotOk}),
     1,
     cannot_create("-m/x"),
     lines({native("./-m"), native("./--help"), native("d/-x"), native("./;x")}),
     0},
    {"DeepFolderMissing",
     pack({{"a/b/c/f", ""}, {"a/b/g", ""}}),
     {},
     lines({"in.pack contains 2 files.", "1\t39\t0\ta/b/c/f\tno-folder",
            "2\t60\t0\ta/b/g\tno-folder"}),
     lines({pack_json(0, 2), item_json(1, 39, 0, text("a/b/c/f"), refused("no-folder")),
            item_json(2, 60, 0, text("a/b/g"), refused("no-folder")), kEndNotOk}),
     1,
     cannot_create("a/b/c/f"),
     lines({"a", native("a/b"), native("a/b/c")}),
     0},
    {"AFolderAtTheName",
     pack({{"d", "x"}, {"f", ""}}),
     {{"d/", ""}},
     lines({"in.pack contains 2 files.", "1\t33\t1\td\tnot-replaceable", "2\t51\t0\tf"}),
     lines({pack_json(0, 2), item_json(1, 33, 1, text("d"), refused("not-replaceable")),
            item_json(2, 51, 0, text("f")), kEndNotOk}),
     1,
     cannot_create("d"),
     "",
     1},
    // Windows' folder answers for a file on the way as for a file it cannot
    // replace.
    {"AFileOnTheWay",
     pack({{"f/x", ""}}),
     {{"f", "file"}},
     lines({"in.pack contains 1 files.",
            kWindows ? "1\t35\t0\tf/x\tnot-replaceable" : "1\t35\t0\tf/x\tno-folder"}),
     lines({pack_json(0, 1),
            item_json(1, 35, 0, text("f/x"), refused(kWindows ? "not-replaceable" : "no-folder")),
            kEndNotOk}),
     1,
     cannot_create("f/x"),
     "",
     1},
    // Earlier items count: a file where a later one needs a folder, and a
    // name taken again.
    {"EarlierItemsCount",
     pack({{"d", "1"}, {"d/x", "2"}, {"d", "3"}}),
     {},
     lines({"in.pack contains 3 files.", "1\t33\t1\td", "2\t53\t1\td/x\tno-folder",
            "3\t71\t1\td\treplaces #1"}),
     lines({pack_json(0, 3), item_json(1, 33, 1, text("d")),
            item_json(2, 53, 1, text("d/x"), refused("no-folder")),
            item_json(3, 71, 1, text("d"), R"(,"replaces":1)"), kEndNotOk}),
     1,
     cannot_create("d/x"),
     "",
     1},
    {"AFolderForAnEarlierItem",
     pack({{"e/x", ""}, {"e", ""}, {"./e/x", ""}}),
     {},
     lines({"in.pack contains 3 files.", "1\t35\t0\te/x\tno-folder", "2\t52\t0\te",
            "3\t73\t0\t./e/x\tno-folder"}),
     lines({pack_json(0, 3), item_json(1, 35, 0, text("e/x"), refused("no-folder")),
            item_json(2, 52, 0, text("e")),
            item_json(3, 73, 0, text("./e/x"), refused("no-folder")), kEndNotOk}),
     1,
     cannot_create("e/x"),
     "e\n",
     1},
    // On Windows the names are the ANSI code page's, which spells every byte
    // of these but those that Windows refuses in names.
    {"ControlCharactersAndNoUtf8",
     pack({{"t\x01\tb", ""}, {"\xff\xfeq", ""}}),
     {},
     lines({"in.pack contains 2 files.",
            kWindows ? "1\t36\t0\tt??b\tinvalid-name" : "1\t36\t0\tt??b", "2\t55\t0\t\xff\xfeq"}),
     lines({pack_json(0, 2),
            item_json(1, 36, 0, text("t\\u0001\\tb"), kWindows ? refused("invalid-name") : ""),
            item_json(2, 55, 0, kWindows ? text("\xc3\xbf\xc3\xbeq") : R"({"bytes":"//5x"})"),
            kWindows ? kEndNotOk : kEndOk}),
     kWindows ? 1 : 0,
     kWindows ? cannot_create("t??b") : "",
     "",
     kWindows ? 1 : 0},
#ifdef _WIN32
    {"ThePackItself",
     pack({{"IN.PACK", ""}}),
     {},
     lines({"in.pack contains 1 files.", "1\t39\t0\tIN.PACK\tnot-replaceable"}),
     lines({pack_json(0, 1), item_json(1, 39, 0, text("IN.PACK"), refused("not-replaceable")),
            kEndNotOk}),
     1,
     cannot_create("IN.PACK"),
     "",
     1},
    // No folder can be made under a device's name.
    {"ADeviceOnTheWay",
     pack({{"d/aux/f", ""}}),
     {},
     lines({"in.pack contains 1 files.", "1\t39\t0\td/aux/f\tno-folder"}),
     lines(
         {pack_json(0, 1), item_json(1, 39, 0, text("d/aux/f"), refused("no-folder")), kEndNotOk}),
     1,
     cannot_create("d/aux/f"),
     "",
     1},
    {"CaseBlindNames",
     pack({{"Dup", "1"}, {"DUP", "2"}, {"sub/a", ""}, {"SUB/b", ""}}),
     {},
     lines({"in.pack contains 4 files.", "1\t35\t1\tDup", "2\t55\t1\tDUP\treplaces #1",
            "3\t77\t0\tsub/a\tno-folder", "4\t98\t0\tSUB/b\tno-folder"}),
     lines({pack_json(0, 4), item_json(1, 35, 1, text("Dup")),
            item_json(2, 55, 1, text("DUP"), R"(,"replaces":1)"),
            item_json(3, 77, 0, text("sub/a"), refused("no-folder")),
            item_json(4, 98, 0, text("SUB/b"), refused("no-folder")), kEndNotOk}),
     1,
     cannot_create("sub/a"),
     "sub\n",
     0},
    other_platforms("C1Controls", "bytes 0x80 to 0x9F are letters of the ANSI code pages"),
    other_platforms("TrailBytesOfLetters", "names are read in the ANSI code page, not in UTF-8"),
    other_platforms("NewlineInAFolder", "Windows refuses control characters in every name"),
    other_platforms("MarksThatDrawNothing", "names are read in the ANSI code page, not in UTF-8"),
#else
    // Linux replaces the pack itself, as the unpacker does.
    {"ThePackItself",
     pack({{"in.pack", ""}}),
     {},
     lines({"in.pack contains 1 files.", "1\t39\t0\tin.pack"}),
     lines({pack_json(0, 1), item_json(1, 39, 0, text("in.pack")), kEndOk}),
     0,
     "",
     "",
     0},
    {"C1Controls",
     pack({{"c\xc2\x85"
            "d",
            ""}}),
     {},
     lines({"in.pack contains 1 files.", "1\t36\t0\tc?d"}),
     lines({pack_json(0, 1), item_json(1, 36, 0, text("c\\u0085d")), kEndOk}),
     0,
     "",
     "",
     0},
    // Letters whose trail bytes are 0x80 to 0x9F, which only after C2 are
    // control characters: kept whole, in the listing and in the JSON.
    {"TrailBytesOfLetters",
     pack({{"\xe2\x82\xac\xc3\x80\xe2\x80\x94", ""}}),
     {},
     lines({"in.pack contains 1 files.", "1\t40\t0\t\xe2\x82\xac\xc3\x80\xe2\x80\x94"}),
     lines(
         {pack_json(0, 1), item_json(1, 40, 0, text("\xe2\x82\xac\xc3\x80\xe2\x80\x94")), kEndOk}),
     0,
     "",
     "",
     0},
    // Marks that draw nothing or turn the text around: '?' for people, the
    // real characters in JSON, escaped.
    {"MarksThatDrawNothing",
     pack({{"\xe2\x80\xaex", "1"}, {"\xef\xbb\xbfy\xe2\x80\x8b", ""}}),
     {},
     lines({"in.pack contains 2 files.", "1\t36\t1\t?x", "2\t60\t0\t?y?"}),
     lines({pack_json(0, 2), item_json(1, 36, 1, text("\\u202ex")),
            item_json(2, 60, 0, text("\\ufeffy\\u200b")), kEndOk}),
     0,
     "",
     "",
     0},
    // A folder with a newline in its name: only -0 can print it.
    {"NewlineInAFolder",
     pack({{"new\nline/f", ""}}),
     {},
     lines({"in.pack contains 1 files.", "1\t42\t0\tnew?line/f\tno-folder"}),
     lines({pack_json(0, 1), item_json(1, 42, 0, text("new\\nline/f"), refused("no-folder")),
            kEndNotOk}),
     1,
     cannot_create("new?line/f"),
     "",
     1},
    other_platforms("ADeviceOnTheWay", "device names are Windows'"),
    other_platforms("CaseBlindNames", "POSIX names are case-sensitive"),
#endif
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class EndToEndList : public ::testing::TestWithParam<ListCase> {};

TEST_P(EndToEndList, Case) {
  const ListCase& c = GetParam();
  if (c.skip != nullptr) GTEST_SKIP() << c.skip;
  const fs::path root = fresh_root(std::string("list-") + c.name), work = root / "work";
  write_file(work / "in.pack", c.pack);
  make_files(work, c.before);
  const Files before = contents(work);

  const Result people = list_pack(root, work, kArgs);
  EXPECT_EQ(people.out, c.out);
  EXPECT_EQ(people.status, c.status);
  EXPECT_EQ(people.err, c.err);

  const Result json = list_pack(root, work, {"--json", "in.pack"});
  EXPECT_EQ(json.out, c.json);
  EXPECT_EQ(json.status, c.status);
  EXPECT_EQ(json.err, c.err);
  expect_json_lines(json.out, json.status);

  const Result folders = list_pack(root, work, {"in.pack", "--folders"});
  EXPECT_EQ(folders.out, c.folders);
  EXPECT_EQ(folders.status, c.folders_status);

  EXPECT_EQ(contents(work), before) << "the lister wrote";
  fs::remove_all(root);
  expect_agreement(c.name, c.pack, c.before);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndList, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The lister against the unpacker on random packs, in shards that CTest runs
// side by side. Under an emulator, a Linux of another byte order or scan,
// each pack meets the same rules as natively: a quarter of them shows what
// the emulated build alone can get wrong, at a quarter of the emulator's time.
#ifdef ZEDARORAV_EMULATOR
constexpr std::uint32_t kRandomPacks = 100;
#else
constexpr std::uint32_t kRandomPacks = 400;
#endif
constexpr std::uint32_t kShards = 8;

class ListAgreement : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ListAgreement, RandomPacks) {
  for (std::uint32_t seed = GetParam(); seed < kRandomPacks; seed += kShards) {
    const random_pack::Case c = random_pack::make(seed);
    Files before;
    for (const std::string& folder : c.folders) before[folder + "/"] = "";
    expect_agreement("seed" + std::to_string(seed), c.pack, before);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, ListAgreement, ::testing::Range(0u, kShards));

// Names that reach one place by more than one way, and files that cannot be
// replaced for what holds them: the lister against the unpacker, each case
// in folders of its own that hold the links, or the file held open.
struct WayCase {
  const char* name;
  std::vector<pack_writer::Item> items;
  Files before;
  // Symbolic links, name to target (a folder's where the name ends in '/').
  std::vector<std::pair<std::string, std::string>> links = {};
  // Hard links, new name to an existing file.
  std::vector<std::pair<std::string, std::string>> hard_links = {};
  // Files held open without sharing their deletion while both programs run.
  std::vector<std::string> held = {};
};

#ifdef _WIN32
// The file opened as another program would, without FILE_SHARE_DELETE.
std::shared_ptr<void> hold(const fs::path& path) {
  const HANDLE h =
      CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << path.string();
  return std::shared_ptr<void>(h, [](void* handle) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  });
}
#else
// Held open, which no rename on POSIX minds.
std::shared_ptr<void> hold(const fs::path& path) {
  auto f = std::shared_ptr<std::FILE>(std::fopen(path.string().c_str(), "rb"), [](std::FILE* file) {
    if (file != nullptr) std::fclose(file);
  });
  EXPECT_TRUE(f) << path.string();
  return f;
}
#endif

const WayCase kWays[] = {
    {"ASelfLinkThenAFolderThere", {{"self/q", "1"}, {"q/z", "2"}}, {}, {{"self/", "."}}},
    {"ASelfLinkThenTheSameName",
     {{"self/q", "1"}, {"q", "2"}, {"self/self/q", "3"}},
     {},
     {{"self/", "."}}},
    {"ALinkToAFolderThenAFolderThere", {{"l/x", "1"}, {"d/x/y", "2"}}, {{"d/", ""}}, {{"l/", "d"}}},
    {"AFolderMadeFirstThenAFileThere", {{"l/d/x", "1"}, {"d", "2"}}, {}, {{"l/", "."}}},
    {"AFolderMadeFirstByTwoWays", {{"l/n/x", "1"}, {"n/y", "2"}, {"n/x", "3"}}, {}, {{"l/", "."}}},
    {"ALinkAtTheEndIsReplaced", {{"l", "1"}, {"l/x", "2"}}, {{"d/", ""}}, {{"l/", "d"}}},
    // A file made over a link that a later item's way passes through.
    {"AFileOverALinkInAChain",
     {{"l2", "1"}, {"l1/x", "2"}, {"l1/m/x", "3"}, {"self/d/x", "4"}},
     {{"d/", ""}},
     {{"l2/", "d"}, {"l1/", "l2"}, {"self/", "."}}},
    {"AFileOverALinkInALinksTarget",
     {{"l2", "1"}, {"l1/x", "2"}, {"d/sub/x", "3"}},
     {{"d/sub/", ""}},
     {{"l2/", "d"}, {"l1/", "l2/sub"}}},
    {"ALinkToAFileIsReplaced", {{"lf", "1"}, {"f", "2"}}, {{"f", "0"}}, {{"lf", "f"}}},
    {"AHardLinkIsReplaced", {{"f", "1"}, {"g", "2"}, {"g", "3"}}, {{"f", "0"}}, {}, {{"g", "f"}}},
    {"AFileHeldOpen", {{"a", "1"}, {"held.txt", "2"}}, {{"held.txt", "0"}}, {}, {}, {"held.txt"}},
    // More items than the folders hold names, so that each folder's names are
    // read once and every name judged against them: a file, a folder, a
    // link at a name and one on the way, a name longer than any the folder
    // holds, and last a folder where a file would go.
    {"AFolderReadOnce",
     {{"f", "1"},
      {"new", "2"},
      {"a-name-longer-than-most.txt", "3"},
      {"d/g", "4"},
      {"d/new", "5"},
      {"sub/x", "6"},
      {"sub/x", "7"},
      {"f", "8"},
      {"d/sub2/y", "9"},
      {"d/sub2", "10"}},
     {{"f", "0"}, {"d/", ""}, {"d/g", "0"}, {"d/sub2/", ""}, {"sub/", ""}}},
    {"AFolderReadOnceWithLinks",
     {{"f", "1"},
      {"lf", "2"},
      {"ld", "3"},
      {"ld2/g", "4"},
      {"d/g", "5"},
      {"new", "6"},
      {"ld2/new", "7"},
      {"a", "8"},
      {"b", "9"},
      {"d", "10"}},
     {{"f", "0"}, {"d/", ""}, {"d/g", "0"}},
     {{"lf", "f"}, {"ld/", "d"}, {"ld2/", "d"}}},
    {"AFileHeldOpenInAFolder",
     {{"d/held.txt", "2"}, {"d/b", "3"}},
     {{"d/", ""}, {"d/held.txt", "0"}},
     {},
     {},
     {"d/held.txt"}},
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class EndToEndListWays : public ::testing::TestWithParam<WayCase> {};

TEST_P(EndToEndListWays, AgreesWithTheUnpacker) {
  const WayCase& c = GetParam();
  {
    // Whether this system makes such links, in a folder of the case's own.
    const CaseRoot probe(std::string("list-way-probe-") + c.name);
    std::error_code error;
    write_file(probe.path() / "f", "");
    if (!c.links.empty()) fs::create_directory_symlink(".", probe.path() / "l", error);
    if (!error && !c.hard_links.empty())
      fs::create_hard_link(probe.path() / "f", probe.path() / "h", error);
    if (error && kWindows) {
      GTEST_SKIP()
          << "no such link can be made here (wine makes no symbolic links, and no junctions): "
          << error.message();
    }
  }
  const Prepare prepare = [&c](const fs::path& work) -> std::shared_ptr<void> {
    for (const auto& [name, target] : c.links) {
      if (name.back() == '/') {
        fs::create_directory_symlink(fs::u8path(target),
                                     work / fs::u8path(name.substr(0, name.size() - 1)));
      } else {
        fs::create_symlink(fs::u8path(target), work / fs::u8path(name));
      }
    }
    for (const auto& [name, target] : c.hard_links) {
      fs::create_hard_link(work / fs::u8path(target), work / fs::u8path(name));
    }
    auto holders = std::make_shared<std::vector<std::shared_ptr<void>>>();
    for (const std::string& name : c.held) holders->push_back(hold(work / fs::u8path(name)));
    return holders;
  };
  expect_agreement(c.name, pack(c.items), c.before, prepare);
}

INSTANTIATE_TEST_SUITE_P(Ways, EndToEndListWays, ::testing::ValuesIn(kWays),
                         [](const auto& test) { return std::string(test.param.name); });

// Its command line: options before or after the pack, "--", and usage errors.
struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;  // empty: checked only where `err` is empty
  std::string err;  // the first line on the error stream
  int status;
};

const CommandCase kCommands[] = {
    {"NoPack", {}, "", kPrefix + "no pack given\n", 2},
    {"TwoPacks",
     {"in.pack", "in.pack"},
     "",
     kPrefix + "one pack at a time: in.pack and in.pack were given\n",
     2},
    {"NulWithoutFolders", {"-0", "in.pack"}, "", kPrefix + "-0 goes with --folders only\n", 2},
    {"JsonWithFolders",
     {"--json", "--folders", "in.pack"},
     "",
     kPrefix + "--json and --folders do not go together\n",
     2},
    {"UnknownOption", {"--jsn", "in.pack"}, "", kPrefix + "unknown option --jsn\n", 2},
    {"MissingPack", {"nope.pack"}, "", kPrefix + "Couldn't open nope.pack\n", 2},
    {"AFolderAsThePack", {"."}, "", kPrefix + "Couldn't open .\n", 2},
    {"OptionAfterThePack",
     {"in.pack", "--json"},
     lines({pack_json(0, 2), item_json(1, 37, 5, text("a.txt")), item_json(2, 63, 5, text("b.bin")),
            kEndOk}),
     "",
     0},
    {"OptionsEnd",
     {"--", "-in.pack"},
     lines({"-in.pack contains 2 files.", "1\t37\t5\ta.txt", "2\t63\t5\tb.bin"}),
     "",
     0},
    {"Version", {"--version"}, "zedarorav-list 1.0.0\n", "", 0},
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class EndToEndListCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(EndToEndListCommand, Case) {
  const CommandCase& c = GetParam();
  const fs::path root = fresh_root(std::string("list-command-") + c.name), work = root / "work";
  write_file(work / "in.pack", kTwo);
  write_file(work / "-in.pack", kTwo);
  const Result r = list_pack(root, work, c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(first_line(r.err), c.err);
  if (c.err.empty()) {
    EXPECT_EQ(r.out, c.out);
  }
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Commands, EndToEndListCommand, ::testing::ValuesIn(kCommands),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(EndToEndListCommand, HelpOnStandardOutput) {
  const fs::path root = fresh_root("list-help"), work = root / "work";
  const Result r = list_pack(root, work, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(first_line(r.out), "Usage: zedarorav-list [--json] [--folders [-0]] PACK\n");
  EXPECT_EQ(r.err, "");
  fs::remove_all(root);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

const std::string kUnpacker = fs::absolute(ZEDARORAV_EXE).make_preferred().string();

// The README's recipes: the folders made from the listing, then one run of the
// unpacker, with names outside ASCII and, on Linux, a newline; and nothing
// made at all where the lister says no.
TEST(EndToEndListRecipe, FoldersThenOneRun) {
#ifdef _WIN32
  // cmd's for /f reads the lister's output in the code page that it writes.
  const std::string folder = shown("Dossier\xc3\xa9");
  if (folder.find('?') != std::string::npos) GTEST_SKIP() << "no \xc3\xa9 in this code page";
  const std::string good =
      pack({{folder + "/sub/f.txt", "1"}, {folder + "\\g.txt", "2"}, {"-m/h.txt", "3"}});
#else
  const std::string good = pack({{"Dossier\xc3\xa9/new\nline/f.txt", "1"},
                                 {"Dossier\xc3\xa9/g.txt", "2"},
                                 {"-m/h.txt", "3"}});
#endif
  // The files each recipe leaves, by their UTF-8 names, and how many entries
  // the working folder then holds, the pack and the folders included.
  const struct {
    const char* what;
    std::string pack;
    int status;
    Files files;
    int entries;
  } cases[] = {
#ifdef _WIN32
      {"folders made",
       good,
       0,
       {{"Dossier\xc3\xa9/sub/f.txt", "1"}, {"Dossier\xc3\xa9/g.txt", "2"}, {"-m/h.txt", "3"}},
       7},
#else
      {"folders made",
       good,
       0,
       {{"Dossier\xc3\xa9/new\nline/f.txt", "1"},
        {"Dossier\xc3\xa9/g.txt", "2"},
        {"-m/h.txt", "3"}},
       7},
#endif
      {"the lister says no", pack({{"d/a", "1"}, {"../evil", "2"}}), 1, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = fresh_root("list-recipe"), work = root / "work";
    write_file(work / "in.pack", c.pack);
#ifdef _WIN32
    // Not cmd's "&&": under wine it ignores the lister's status.
    write_file(root / "recipe.cmd",
               "@echo off\r\n\"" + kList +
                   "\" --folders in.pack > ..\\folders.lst & if not errorlevel 1 ((for /f "
                   "\"usebackq delims=\" %%d in (\"..\\folders.lst\") do @mkdir \"%%d\") & \"" +
                   kUnpacker + "\" in.pack)\r\n");
    const Result r = run_program((root / "recipe.cmd").string(), root, work, {});
#else
    RunOptions shell;
    shell.host_program = true;
    const Result r =
        run_program("sh", root, work,
                    {"-c", kEmulator + quote(kList) + " --folders -0 in.pack > ../folders.lst && " +
                               "xargs -0 -r mkdir -p < ../folders.lst && " + kEmulator +
                               quote(kUnpacker) + " in.pack"},
                    shell);
#endif
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const auto& [name, content] : c.files) {
      EXPECT_EQ(read_file(work / fs::u8path(name)), content) << name;
    }
    const auto entries = std::distance(fs::recursive_directory_iterator(work), {});
    EXPECT_EQ(entries, c.entries);
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// From standard input the pack is read forward: one at offset 0 is listed,
// one behind other content cannot be searched for, as with the unpacker.
TEST(EndToEndListStreams, StandardInput) {
  const fs::path root = fresh_root("list-stdin"), work = root / "work";
  write_file(work / "in.pack", kTwo);
  write_file(work / "stub.pack", kJunk + kTwo);
#ifdef _WIN32
  write_file(root / "stdin.cmd", "@\"" + kList + "\" --json - < in.pack\r\n");
  write_file(root / "stub.cmd", "@type stub.pack | \"" + kList + "\" -\r\n");
  const Result listed = run_program((root / "stdin.cmd").string(), root, work, {});
  const Result stub = run_program((root / "stub.cmd").string(), root, work, {});
#else
  RunOptions shell;
  shell.host_program = true;
  const Result listed = run_program(
      "sh", root, work, {"-c", kEmulator + quote(kList) + " --json - < in.pack"}, shell);
  const Result stub = run_program(
      "sh", root, work, {"-c", "cat stub.pack | " + kEmulator + quote(kList) + " -"}, shell);
#endif
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, lines({pack_json(0, 2), item_json(1, 37, 5, text("a.txt")),
                               item_json(2, 63, 5, text("b.bin")), kEndOk}));
  EXPECT_EQ(stub.status, 1);
  EXPECT_EQ(stub.out, "");
  EXPECT_EQ(stub.err, kPrefix +
                          "- was not searched for pack data: its length is unknown, or it could "
                          "not be read\n");
  fs::remove_all(root);
}

// A listing that cannot be written fails, with its line.
TEST(EndToEndListStreams, FullDisk) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full";
#else
  const fs::path root = fresh_root("list-full"), work = root / "work";
  write_file(work / "in.pack", kTwo);
  const Result r = run_program(kList, root, work, kArgs, {}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kPrefix + "Unable to write to standard output\n");
  fs::remove_all(root);
#endif
}

// Names that no folder made first lets through: --folders says so, as the
// unpacker would after the folders it prints are made.
TEST(EndToEndListFolders, WhatNoFolderMends) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links and POSIX's longest name; Windows judges a name whole first";
#else
  const struct {
    const char* what;
    std::string name;
    const char* link;  // a link to nowhere, made at this name first
  } cases[] = {
      {"a link to nowhere on the way", "dang/x", "dang"},
      {"a link to nowhere deeper", "real/dang/x", "real/dang"},
      {"a last part too long for any folder", "d/" + std::string(256, 'a'), nullptr},
      {"a folder part too long", std::string(256, 'b') + "/x", nullptr},
  };
  for (const auto& c : cases) {
    const fs::path root = fresh_root("list-unmended"), work = root / "work";
    write_file(work / "in.pack", pack({{c.name, "1"}}));
    fs::create_directory(work / "real");
    if (c.link != nullptr) fs::create_symlink("nowhere", work / c.link);
    const Result folders = run_program(kList, root, work, {"--folders", "in.pack"});
    EXPECT_EQ(folders.status, 1) << c.what << ": " << folders.out;
    const Result unpacked = run(root, work, {"in.pack"});
    EXPECT_EQ(unpacked.status, 1) << c.what;
    fs::remove_all(root);
  }
#endif
}

}  // namespace
}  // namespace e2e
