// SPDX-License-Identifier: MIT
// The lister's judging of a pack's items against a folder held in memory:
// what earlier items would have made decides for the later ones.
#include "pack/overlay.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/test_doubles.h"

namespace pack {
namespace {

// A folder of a few names, split at '/' and '\\', its keys case folded where
// asked; parts longer than 8 bytes fit nowhere, and "con" takes no folder.
// A link leads from its name to a path of the folder ("" for the folder
// itself), which is followed on the way to a name, and at its end is the
// link itself.
class MemoryFolder : public FolderView {
 public:
  MemoryFolder(std::set<std::string> folders, std::set<std::string> files, bool fold,
               std::map<std::string, std::string> links = {})
      : folders_(std::move(folders)),
        files_(std::move(files)),
        links_(std::move(links)),
        fold_(fold) {}

  std::vector<NamePart> parts(const std::string& name) override {
    std::vector<NamePart> parts;
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
      if (i < name.size() && name[i] != '/' && name[i] != '\\') {
        part += name[i];
        continue;
      }
      if (!part.empty() && part != ".") {
        parts.push_back(NamePart{key_of(part), part, part != "con", part.size() <= 8});
      }
      part.clear();
    }
    return parts;
  }
  Refusal judge(const std::string& name) override {
    ++judged;
    const std::vector<NamePart> p = parts(name);
    if (p.empty()) return Refusal::kNone;
    std::string path;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) path += (i > 0 ? "/" : "") + p[i].real;
    const Standing folder = follow(path);
    if (folder.what != AtName::kFolder) return Refusal::kNoFolder;
    // The last part is not followed: a link there is replaced.
    const std::string leaf = (where_ + (where_.empty() ? "" : "/")) + p.back().key;
    if (folders_.count(leaf) != 0) return Refusal::kNotReplaceable;
    if (!p.back().fits) return Refusal::kInvalidName;
    return Refusal::kNone;
  }
  // Part by part, a link's target walked in its place from the folder
  // itself; each link met is told with the folder that holds it.
  Standing follow(const std::string& path) override {
    Standing s;
    where_.clear();
    std::vector<std::string> left;  // the parts still to walk, the next last
    const auto push = [&left, this](const std::string& to) {
      const std::vector<NamePart> p = parts(to);
      for (auto part = p.rbegin(); part != p.rend(); ++part) left.push_back(part->key);
    };
    push(path);
    for (int hops = 0; !left.empty();) {
      if (!where_.empty() && folders_.count(where_) == 0) {
        s.what = files_.count(where_) != 0 ? AtName::kOther : AtName::kNothing;
        return s;
      }
      const std::string part = left.back();
      left.pop_back();
      const std::string next = (where_.empty() ? "" : where_ + "/") + part;
      if (links_.count(next) != 0 && hops++ < 8) {
        s.links.push_back(LinkEntry{id_of(where_), part});
        where_.clear();
        push(links_.at(next));
        continue;
      }
      where_ = next;
    }
    if (where_.empty() || folders_.count(where_) != 0) {
      s.what = AtName::kFolder;
      s.id = id_of(where_);
    } else if (files_.count(where_) != 0 || links_.count(where_) != 0) {
      s.what = AtName::kOther;
    }
    return s;
  }
  char separator() const override { return '/'; }

  int judged = 0;

 private:
  static FolderId id_of(const std::string& folder) { return {7, std::hash<std::string>{}(folder)}; }
  std::string key_of(std::string text) const {
    for (char& c : text) {
      if (fold_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (c == '\\') c = '/';
    }
    return text;
  }
  std::set<std::string> folders_, files_;
  std::map<std::string, std::string> links_;
  bool fold_;
  std::string where_;  // where the last path followed led
};

struct Expected {
  Refusal why;
  std::uint32_t replaces = 0;
  std::vector<std::string> folders = {};
};

struct OverlayCase {
  const char* what;
  std::vector<std::string> names;
  std::vector<Expected> verdicts;
  bool folders_made = false;
  bool fold = false;
  std::set<std::string> folders = {"d"};
  std::set<std::string> files = {"f"};
  std::map<std::string, std::string> links = {};
};

TEST(OverlayTest, EachItemJudgedAfterTheOnesBeforeIt) {
  constexpr Refusal kOk = Refusal::kNone;
  const OverlayCase cases[] = {
      {"each name replaces the last item of that name",
       {"x", "x", "x", "y", "x"},
       {{kOk}, {kOk, 1}, {kOk, 2}, {kOk}, {kOk, 3}}},
      {"a name that leads to the same place another way",
       {"d/a", "d\\a", "./d//a"},
       {{kOk}, {kOk, 1}, {kOk, 2}}},
      {"case folded where the folder folds it", {"A", "a"}, {{kOk}, {kOk, 1}}, false, true},
      {"case kept where it does not", {"A", "a"}, {{kOk}, {kOk}}},
      {"an earlier file where a folder is needed", {"n", "n/x"}, {{kOk}, {Refusal::kNoFolder}}},
      {"the folder's own file on the way", {"f/x"}, {{Refusal::kNoFolder}}},
      {"the folder's own verdict",
       {"d", "toolongname"},
       {{Refusal::kNotReplaceable}, {Refusal::kInvalidName}}},
      {"the name's own rules first",
       {"../x", "/x", "d/../x"},
       {{Refusal::kDotDot}, {Refusal::kAbsolute}, {Refusal::kDotDot}}},
      {"a missing folder without folders made", {"new/x"}, {{Refusal::kNoFolder}}},
      {"missing folders made, parents first, each once",
       {"p/q/x", "p/q/y", "p/z", "d/r/s"},
       {{kOk, 0, {"p", "p/q"}}, {kOk}, {kOk}, {kOk, 0, {"d/r"}}},
       true},
      {"a file cannot stand where a folder was made",
       {"p/x", "p"},
       {{kOk, 0, {"p"}}, {Refusal::kNotReplaceable}},
       true},
      {"a folder cannot be made where a file was",
       {"p", "p/x"},
       {{kOk}, {Refusal::kNoFolder}},
       true},
      {"no folder over a file that stands", {"f/x"}, {{Refusal::kNoFolder}}, true},
      {"no folder under a name that takes none",
       {"con/x", "q/con/x"},
       {{Refusal::kNoFolder}, {Refusal::kNoFolder}},
       true},
      {"no folders for a name that fits nowhere", {"q/toolongname"}, {{Refusal::kNoFolder}}, true},
      {"a refused item makes nothing",
       {"p/toolongname", "p", "p/x"},
       {{Refusal::kNoFolder}, {kOk}, {Refusal::kNoFolder}},
       true},
      // Names followed to where they lead: a link to the folder itself
      // ("self", "l"), a link to a folder ("l" to "d"); the last part is the
      // name itself, a link there replaced.
      {"a file where a folder is needed, by another way",
       {"self/q", "q/z"},
       {{kOk}, {Refusal::kNoFolder}},
       true,
       false,
       {"d"},
       {"f"},
       {{"self", ""}}},
      {"one place by two ways",
       {"self/q", "q", "./self/self/q"},
       {{kOk}, {kOk, 1}, {kOk, 2}},
       false,
       false,
       {"d"},
       {"f"},
       {{"self", ""}}},
      {"through a link to a folder",
       {"l/x", "d/x/y", "d/x"},
       {{kOk}, {Refusal::kNoFolder}, {kOk, 1}},
       true,
       false,
       {"d"},
       {"f"},
       {{"l", "d"}}},
      {"a folder made first, met by another way",
       {"l/n/x", "n", "n/y", "l/n/x"},
       {{kOk, 0, {"l/n"}}, {Refusal::kNotReplaceable}, {kOk}, {kOk, 1}},
       true,
       false,
       {"d"},
       {"f"},
       {{"l", ""}}},
      {"a link at the end is replaced, not followed",
       {"ln", "ln/x", "d/x"},
       {{kOk}, {Refusal::kNoFolder}, {kOk}},
       true,
       false,
       {"d"},
       {"f"},
       {{"ln", "d"}}},
      {"case folded on the way too",
       {"D/x", "d/X", "L/x"},
       {{kOk}, {kOk, 1}, {kOk, 2}},
       false,
       true,
       {"d"},
       {"f"},
       {{"l", "d"}}},
      // A file made over a link that the way passes through breaks the way
      // there, however many links lead to it.
      {"a file over a link in a chain on the way",
       {"l2", "l1/x", "l1/m/x", "d/x"},
       {{kOk}, {Refusal::kNoFolder}, {Refusal::kNoFolder}, {kOk}},
       true,
       false,
       {"d"},
       {"f"},
       {{"l1", "l2"}, {"l2", "d"}}},
      {"a file over a link in another link's target",
       {"l2", "l1/x", "d/sub/x"},
       {{kOk}, {Refusal::kNoFolder}, {kOk}},
       true,
       false,
       {"d", "d/sub"},
       {"f"},
       {{"l1", "l2/sub"}, {"l2", "d"}}},
  };
  for (const OverlayCase& c : cases) {
    ASSERT_EQ(c.names.size(), c.verdicts.size()) << c.what;
    MemoryFolder folder(c.folders, c.files, c.fold, c.links);
    Overlay overlay(folder, c.folders_made);
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const std::uint32_t k = static_cast<std::uint32_t>(i + 1);
      const Verdict v = overlay.judge(c.names[i]);
      const Expected& want = c.verdicts[i];
      EXPECT_EQ(v.why, want.why) << c.what << ": item " << k;
      EXPECT_EQ(v.replaces, want.replaces) << c.what << ": item " << k;
      if (v.why == Refusal::kNone) {
        EXPECT_EQ(v.folders, want.folders) << c.what << ": item " << k;
        overlay.made(v, k);
      }
    }
  }
}

// A name judged but never made counts for nothing later.
TEST(OverlayTest, OnlyWhatIsMadeCounts) {
  MemoryFolder folder({}, {}, false);
  Overlay overlay(folder, true);
  overlay.judge("a/x");
  EXPECT_EQ(overlay.judge("a").why, Refusal::kNone);
  EXPECT_EQ(overlay.judge("a/x").folders, std::vector<std::string>{"a"});
}

// The table keeps names whole: many names, and names that share a prefix or
// differ only at their end, each find their own number, also across growth.
TEST(NameTableTest, EachNameKeepsItsLastNumber) {
  NameTable table;
  constexpr std::uint32_t kNames = 5000;
  for (std::uint32_t i = 1; i <= kNames; ++i) table.put("n" + std::to_string(i), i);
  for (std::uint32_t i = 1; i <= kNames; i += 2) table.put("n" + std::to_string(i), i + kNames);
  for (std::uint32_t i = 1; i <= kNames; ++i) {
    const std::uint32_t want = i % 2 == 1 ? i + kNames : i;
    ASSERT_EQ(table.find("n" + std::to_string(i)), want) << i;
  }
  EXPECT_EQ(table.find("n0"), 0u);
  EXPECT_EQ(table.find("n"), 0u);
  EXPECT_EQ(table.find(std::string("n1\0", 3)), 0u);
  EXPECT_EQ(NameTable().find("x"), 0u);
}

}  // namespace
}  // namespace pack
