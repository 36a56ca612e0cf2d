// SPDX-License-Identifier: MIT
// A chosen folder on Windows: had, made or refused; the folders on an item's
// way opened relative to their parents and never through a link or over a
// file; what it keeps and what it replaces.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pack/output_folder.h"
#include "platform/platform.h"
#include "platform/windows/handle.h"
#include "platform/windows/names.h"
#include "platform/windows/test_ansi.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

namespace fs = std::filesystem;
using platform::ChosenFolderSeams;
using platform::Existing;
using platform::FolderTrouble;
using platform::Step;

class WindowsChosenFolderTest : public test::ScratchTest {
 protected:
  // The folder `dir` (relative to the test's folder) as a chosen folder,
  // which the test needs had.
  std::unique_ptr<OutputFolder> chosen(const std::wstring& dir, Existing existing,
                                       ChosenFolderSeams seams = {}) {
    FolderTrouble trouble = FolderTrouble::kNone;
    std::string reason;
    std::unique_ptr<OutputFolder> folder =
        platform::chosen_folder(dir.c_str(), existing, &trouble, &reason, std::move(seams));
    EXPECT_NE(folder, nullptr) << reason;
    EXPECT_EQ(trouble, FolderTrouble::kNone);
    return folder;
  }
};

// What became of one item put into a folder: refused by accept() (`why`), or
// what create() gave.
struct Put {
  Refusal why = Refusal::kNone;
  std::optional<Written> written;
};
Put put(OutputFolder& folder, const std::string& name, const std::string& data = "ours",
        NativeFile pack = kNoFile) {
  Put p;
  const std::unique_ptr<Target> target = folder.accept(name, pack, &p.why);
  if (!target) return p;
  ItemData item;
  item.size = data.size();
  item.bytes = data.data();
  p.written = folder.create(*target, item);
  return p;
}

// The folders below the working directory, in generic form.
std::vector<std::string> folders() {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(".")) {
    if (e.is_directory()) found.push_back(e.path().lexically_relative(".").generic_string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Whether this runs under wine, which names the host's files.
bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name") != nullptr;
}

// Whether `path` stands as a reparse point, as a link made should.
bool is_reparse_point(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// How many handles the process holds: Windows and wine both hand out handles
// as the lowest free multiples of 4, so the held ones are counted up to a
// long run of free ones. (GetProcessHandleCount says 0 under wine.)
int held_handles() {
  int held = 0;
  int free_run = 0;
  for (std::uintptr_t value = 4; free_run < 1024; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++held;
      free_run = 0;
    } else {
      ++free_run;
    }
  }
  return held;
}

// `relative`, a name below the working directory with '/' between its
// parts, as a full path in the long-path form, which no MAX_PATH binds.
std::wstring long_form(const std::string& relative) {
  std::wstring path = L"\\\\?\\" + fs::current_path().wstring() + L"\\";
  for (const char c : relative) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

// What the file at `path` (see long_form) holds; empty where it cannot be read.
std::string read_long(const std::wstring& path) {
  const platform::Handle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  char buffer[64];
  DWORD got = 0;
  if (!file || !ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return "";
  return std::string(buffer, got);
}

// DIR had, made (not its parents), or refused with the system's words, and
// the items of the folder had there.
TEST_F(WindowsChosenFolderTest, FolderHadMadeOrRefused) {
  struct Case {
    const char* what;
    const wchar_t* dir;  // null: none given
    FolderTrouble trouble;
    DWORD error;                  // whose words the reason is
    const char* lands;            // where item "x" lands, for a folder had
    Step failed = Step::kLookUp;  // with ERROR_ACCESS_DENIED; kLookUp: none
  };
  const Case cases[] = {
      {"existing", L"there", FolderTrouble::kNone, 0, "there/x"},
      {"existing, a separator after it", L"there\\", FolderTrouble::kNone, 0, "there/x"},
      {"missing", L"new", FolderTrouble::kNone, 0, "new/x"},
      {"missing, through an existing one", L"there/new", FolderTrouble::kNone, 0, "there/new/x"},
      {"none given: the working folder", nullptr, FolderTrouble::kNone, 0, "x"},
      {"its parent missing", L"gone/new", FolderTrouble::kCannotMake, ERROR_PATH_NOT_FOUND, ""},
      {"a file", L"file", FolderTrouble::kCannotEnter, ERROR_DIRECTORY, ""},
      {"through a file", L"file/new", FolderTrouble::kCannotMake, ERROR_PATH_NOT_FOUND, ""},
      {"not made", L"new", FolderTrouble::kCannotMake, ERROR_ACCESS_DENIED, "", Step::kMakeFolder},
      {"not entered", L"there", FolderTrouble::kCannotEnter, ERROR_ACCESS_DENIED, "",
       Step::kOpenFolder},
  };
  for (const Case& c : cases) {
    clear();
    fs::create_directory("there");
    write("file", "theirs");
    FolderTrouble trouble = FolderTrouble::kNone;
    std::string reason = "unchanged";
    ChosenFolderSeams seams;
    seams.fault = [&](Step step) {
      return c.failed != Step::kLookUp && step == c.failed ? ERROR_ACCESS_DENIED : 0;
    };
    const std::unique_ptr<OutputFolder> folder =
        platform::chosen_folder(c.dir, Existing::kReplace, &trouble, &reason, seams);
    EXPECT_EQ(trouble, c.trouble) << c.what;
    std::map<std::string, std::string> expected = {{"file", "theirs"}};
    if (c.trouble == FolderTrouble::kNone) {
      ASSERT_NE(folder, nullptr) << c.what << ": " << reason;
      EXPECT_EQ(reason, "") << c.what;
      const Put p = put(*folder, "x");
      EXPECT_EQ(p.written, Written::kOk) << c.what;
      expected[c.lands] = "ours";
    } else {
      EXPECT_EQ(folder, nullptr) << c.what;
      EXPECT_EQ(reason, platform::windows::error_text(c.error)) << c.what;
      EXPECT_FALSE(fs::exists("gone")) << c.what;
      EXPECT_FALSE(fs::exists("new")) << c.what;
    }
    EXPECT_EQ(files(), expected) << c.what;
  }
}

// The folders an item's name needs are made, each where its parent is, and
// entered where they stand; a folder made stays when the item then fails.
TEST_F(WindowsChosenFolderTest, WaysMadeAndEntered) {
  fs::create_directories("out/a/old");
  const std::unique_ptr<OutputFolder> folder = chosen(L"out", Existing::kReplace);
  ASSERT_NE(folder, nullptr);
  for (const char* name :
       {"a/b/c", "a/b/d", "a/old/e", "a\\f\\g", "a/./h", "a//i", "A/B/j", "k/l/m/n/o/p"}) {
    EXPECT_EQ(put(*folder, name, name).written, Written::kOk) << name;
  }
  std::map<std::string, std::string> expected = {
      {"out/a/b/c", "a/b/c"},     {"out/a/b/d", "a/b/d"},
      {"out/a/old/e", "a/old/e"}, {"out/a/f/g", "a\\f\\g"},
      {"out/a/h", "a/./h"},       {"out/a/i", "a//i"},
      {"out/a/b/j", "A/B/j"},     {"out/k/l/m/n/o/p", "k/l/m/n/o/p"}};
  EXPECT_EQ(files(), expected);

  // The file fails; its folders stay.
  ChosenFolderSeams seams;
  seams.fault = [](Step step) { return step == Step::kOpenNamed ? ERROR_ACCESS_DENIED : 0; };
  const std::unique_ptr<OutputFolder> failing = chosen(L"out", Existing::kReplace, seams);
  ASSERT_NE(failing, nullptr);
  EXPECT_EQ(put(*failing, "q/r/x").written, Written::kCannotCreate);
  EXPECT_TRUE(fs::is_directory("out/q/r"));
  EXPECT_EQ(files(), expected);
}

// Where a folder is needed and a file stands there, the item is refused
// with no-folder; a name that the Windows rules refuse makes no folder at
// all.
TEST_F(WindowsChosenFolderTest, NoFolderWhereNeeded) {
  struct Case {
    const char* what;
    std::string name;
    Refusal why;
  };
  const Case cases[] = {
      {"a file where the first folder is needed", "file/x", Refusal::kNoFolder},
      {"a file where a deeper folder is needed", "sub/file/x", Refusal::kNoFolder},
      {"a file there, in another case", "FILE/x", Refusal::kNoFolder},
      {"a device last", "new/deeper/aux", Refusal::kInvalidName},
      {"a device last, with an extension", "new/deeper/COM1.txt", Refusal::kInvalidName},
      {"a colon in a folder", "new/a:b/x", Refusal::kInvalidName},
      {"a folder ending in a dot", "new/a./x", Refusal::kInvalidName},
      {"a folder ending in a space", "new/a /x", Refusal::kInvalidName},
      {"a reserved character", "new/a|b/x", Refusal::kInvalidName},
      {"a folder as the last part", "new/deeper/", Refusal::kInvalidName},
  };
  for (const Case& c : cases) {
    clear();
    fs::create_directories("out/sub");
    write("out/file", "theirs");
    write("out/sub/file", "theirs");
    const std::unique_ptr<OutputFolder> folder = chosen(L"out", Existing::kReplace);
    ASSERT_NE(folder, nullptr);
    const Put p = put(*folder, c.name);
    EXPECT_EQ(p.why, c.why) << c.what;
    EXPECT_EQ(p.written, std::nullopt) << c.what;
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"out/file", "theirs"},
                                                           {"out/sub/file", "theirs"}}))
        << c.what;
    EXPECT_EQ(folders(), (std::vector<std::string>{"out", "out/sub"})) << c.what;
  }
}

// Each folder step failed, or met by another program at the last moment,
// through the fault seam: the item is refused with no-folder, and the
// folders made before stay; a folder made meanwhile is entered, a file made
// meanwhile is refused. The first call of each step is the chosen folder's.
TEST_F(WindowsChosenFolderTest, FolderStepsFailed) {
  struct Case {
    const char* what;
    Step step;
    int call;               // the step's call that fails or meets another program
    DWORD error;            // 0: the call goes ahead, after `meanwhile`
    const char* meanwhile;  // made at the name just before the call: "dir", "file", ""
    bool written;
    std::vector<std::string> folders;  // what stands in out/ then
  };
  const Case cases[] = {
      {"a folder not made", Step::kMakeFolder, 2, ERROR_ACCESS_DENIED, "", false, {}},
      {"a deeper folder not made", Step::kMakeFolder, 3, ERROR_DISK_FULL, "", false, {"d"}},
      {"a folder made, not opened",
       Step::kOpenFolder,
       3,
       ERROR_TOO_MANY_OPEN_FILES,
       "",
       false,
       {"d"}},
      {"a deeper folder made, not opened",
       Step::kOpenFolder,
       5,
       ERROR_ACCESS_DENIED,
       "",
       false,
       {"d", "d/e"}},
      {"a folder not opened", Step::kOpenFolder, 2, ERROR_ACCESS_DENIED, "", false, {}},
      {"a folder made meanwhile is entered", Step::kMakeFolder, 2, 0, "dir", true, {"d", "d/e"}},
      {"a file made meanwhile is refused", Step::kMakeFolder, 2, 0, "file", false, {}},
  };
  for (const Case& c : cases) {
    clear();
    std::map<Step, int> calls;
    ChosenFolderSeams seams;
    seams.fault = [&](Step step) {
      if (step != c.step || ++calls[step] != c.call) return 0;
      if (std::strcmp(c.meanwhile, "dir") == 0) fs::create_directories("out/d");
      if (std::strcmp(c.meanwhile, "file") == 0) write("out/d", "theirs");
      return static_cast<int>(c.error);
    };
    const std::unique_ptr<OutputFolder> folder = chosen(L"out", Existing::kReplace, seams);
    ASSERT_NE(folder, nullptr);
    const Put p = put(*folder, "d/e/x");
    EXPECT_EQ(p.why, c.written ? Refusal::kNone : Refusal::kNoFolder) << c.what;
    EXPECT_EQ(p.written, c.written ? std::optional(Written::kOk) : std::nullopt) << c.what;
    std::vector<std::string> made;
    for (const auto& e : fs::recursive_directory_iterator("out")) {
      if (e.is_directory()) made.push_back(e.path().lexically_relative("out").generic_string());
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, c.folders) << c.what;
    EXPECT_EQ(fs::exists("out/d/e/x"), c.written) << c.what;
  }
}

// A name is judged as the working folder judges it, in the same folder,
// before any folder of its way is made; but where a folder on the way is
// missing, the chosen folder makes it. (A file on the way is a case of
// NoFolderWhereNeeded: under wine the working folder finds that name not
// replaceable.)
TEST_F(WindowsChosenFolderTest, NamesJudgedAsTheWorkingFolderJudges) {
  struct Case {
    std::string name;
    Refusal why;        // by the chosen folder
    bool made = false;  // the working folder finds a folder missing
  };
  constexpr Refusal kNone = Refusal::kNone;
  constexpr Refusal kInvalid = Refusal::kInvalidName;
  const Case cases[] = {
      {"x", kNone},
      {"sub/x", kNone},
      {"new/x", kNone, true},
      {"new/deeper/x", kNone, true},
      {"COM10/x", kNone, true},
      {"x.", kInvalid},
      {"new/x ", kInvalid},
      {"new/CON", kInvalid},
      {"new/nul.txt", kInvalid},
      {"new/a<b", kInvalid},
      {"new/a?", kInvalid},
      {"new/file:stream", kInvalid},
      {"new/tab\tx", kInvalid},
      {"new/" + std::string(256, 'l'), kInvalid},
      {"new/" + std::string(256, 'l') + "/x", kInvalid},
      {"new./x", kInvalid},
      {"new /x", kInvalid},
      {"CON/x", Refusal::kNoFolder},
      {"sub/aux.txt/x", Refusal::kNoFolder},
      {"sub", Refusal::kNotReplaceable},
      {"", kInvalid},
      {".", kInvalid},
      {"new/", kInvalid},
      {"new/.", kInvalid},
      {absolute("x"), Refusal::kAbsolute},
      {on_this_drive("C:x"), Refusal::kAbsolute},
      {"new/../x", Refusal::kDotDot},
  };
  for (const Case& c : cases) {
    clear();
    fs::create_directory("sub");
    write("file", "theirs");
    const std::unique_ptr<OutputFolder> working = platform::working_folder();
    Refusal working_why = Refusal::kNone;
    const bool working_takes = working->accept(c.name, kNoFile, &working_why) != nullptr;
    EXPECT_EQ(working_why, c.made ? Refusal::kNoFolder : c.why) << c.name;
    EXPECT_EQ(working_takes, !c.made && c.why == kNone) << c.name;
    const std::unique_ptr<OutputFolder> folder = chosen(L".", Existing::kReplace);
    ASSERT_NE(folder, nullptr);
    Refusal why = Refusal::kNone;
    const bool takes = folder->accept(c.name, kNoFile, &why) != nullptr;
    EXPECT_EQ(why, c.why) << c.name;
    EXPECT_EQ(takes, c.why == kNone) << c.name;
    // Only the way of a name taken is made; nothing else is written.
    std::vector<std::string> expected = {"sub"};
    if (c.made) {
      const std::string way = c.name.substr(0, c.name.rfind('/'));
      for (std::size_t slash = way.find('/'); slash != std::string::npos;
           slash = way.find('/', slash + 1)) {
        expected.push_back(way.substr(0, slash));
      }
      expected.push_back(way);
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(folders(), expected) << c.name;
    EXPECT_EQ(files(), (std::map<std::string, std::string>{{"file", "theirs"}})) << c.name;
    // The folders of the name's way removed in the long-path form, which
    // takes "CON" for a name, not the console: a folder made where none
    // should be fails the case, and does not stall the removal after it.
    for (std::size_t end = c.name.rfind('/'); end != std::string::npos && end > 0;
         end = c.name.rfind('/', end - 1)) {
      RemoveDirectoryW(long_form(c.name.substr(0, end)).c_str());
    }
  }
}

// A name's folders are its characters' in the ANSI code page: where a
// double-byte letter's trail byte is '\\' (U+8868 is 0x95 0x5C in code page
// 932), it is no separator, and the folder is named with the letter.
TEST_F(WindowsChosenFolderTest, FoldersOfTheCodePagesCharacters) {
  // CTest runs it as windows_chosen_folder_code_page_932 where it applies.
  if (std::getenv("ZEDARORAV_CODE_PAGE") != nullptr) {
    ASSERT_EQ(GetACP(), 932u) << "the locale did not give code page 932";
  }
  const std::string letter = test::ansi(L"\u8868");
  if (letter.size() != 2 || letter[1] != '\\') {
    GTEST_SKIP() << "code page " << GetACP() << " has no letter whose trail byte is '\\'";
  }
  struct Case {
    std::string name;
    std::wstring lands;  // below out
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {letter + "/x", L"\u8868\\x", {"|" + letter}},
      {letter + "x", L"\u8868x", {}},
      {"d/" + letter, L"d\\\u8868", {"|d"}},
      {letter + letter + "/" + letter + "/y",
       L"\u8868\u8868\\\u8868\\y",
       {"|" + letter + letter, letter + letter + "|" + letter}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    ChosenFolderSeams seams;
    seams.opening = [&](const std::string& parent, const std::string& part) {
      seen.push_back(parent + "|" + part);
    };
    const std::unique_ptr<OutputFolder> folder = chosen(L"out", Existing::kReplace, seams);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(put(*folder, c.name).written, Written::kOk) << c.name;
    EXPECT_EQ(seen, c.opened) << c.name;
    const DWORD attributes = GetFileAttributesW((L"out\\" + c.lands).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        << c.name;
  }
}

// Another program changes the way just before a folder on it is opened,
// through the seam: a folder swapped for a file is refused; a folder removed
// is made afresh.
TEST_F(WindowsChosenFolderTest, WaySwappedBetweenParts) {
  struct Case {
    const char* what;
    std::function<void()> swap;  // just before "b" is opened in "a"
    Refusal why;
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {"the folder swapped for a file",
       [] {
         fs::remove("out/a/b");
         write("out/a/b", "theirs");
       },
       Refusal::kNoFolder,
       {{"out/a/b", "theirs"}}},
      {"the folder removed",
       [] { fs::remove("out/a/b"); },
       Refusal::kNone,
       {{"out/a/b/x", "ours"}}},
  };
  for (const Case& c : cases) {
    clear();
    fs::create_directories("out/a/b");
    std::vector<std::string> seen;
    ChosenFolderSeams seams;
    seams.opening = [&](const std::string& parent, const std::string& part) {
      seen.push_back(parent + "|" + part);
      if (parent == "a" && part == "b") c.swap();
    };
    const std::unique_ptr<OutputFolder> folder = chosen(L"out", Existing::kReplace, seams);
    ASSERT_NE(folder, nullptr);
    const Put p = put(*folder, "a/b/x");
    EXPECT_EQ(p.why, c.why) << c.what;
    EXPECT_EQ(p.written, c.why == Refusal::kNone ? std::optional(Written::kOk) : std::nullopt)
        << c.what;
    EXPECT_EQ(seen, (std::vector<std::string>{"|a", "a|b"})) << c.what;
    EXPECT_EQ(files(), c.after) << c.what;
  }
}

// The way of an item goes on from the nearest folder that a recent item went
// to, in any case of its letters: only the parts past it are opened, each
// once; one not among the last few is walked from the chosen folder again.
TEST_F(WindowsChosenFolderTest, WalkedOnFromRecentFolders) {
  std::vector<std::string> seen;
  ChosenFolderSeams seams;
  seams.opening = [&](const std::string& parent, const std::string& part) {
    seen.push_back(parent + "|" + part);
  };
  const std::unique_ptr<OutputFolder> folder = chosen(L"out", Existing::kReplace, seams);
  ASSERT_NE(folder, nullptr);
  struct Item {
    const char* name;
    std::vector<std::string> opened;
  };
  const Item items[] = {
      {"a/b/x", {"|a", "a|b"}},
      {"a/b/c/y", {"a/b|c"}},
      {"A/B/z", {}},
      {"a/d/w", {"|a", "a|d"}},  // "a" itself was never an item's folder
      {"e/v", {"|e"}},
      {"f/v", {"|f"}},
      {"g/v", {"|g"}},
      {"h/v", {"|h"}},
      {"a/b/c/u", {"|a", "a|b", "a/b|c"}},  // no longer among the last four
  };
  for (const Item& item : items) {
    seen.clear();
    EXPECT_EQ(put(*folder, item.name, item.name).written, Written::kOk) << item.name;
    EXPECT_EQ(seen, item.opened) << item.name;
  }
}

// A folder on the way already entered, renamed away and a file put in its
// place, is still the folder the item goes to: its handle is held, and no
// name is looked up again from the chosen folder.
TEST_F(WindowsChosenFolderTest, FolderEnteredStaysTheWay) {
  fs::create_directories("out/a/b");
  ChosenFolderSeams seams;
  seams.opening = [&](const std::string& parent, const std::string& part) {
    if (parent != "a" || part != "b") return;
    fs::rename("out/a", "out/moved");
    write("out/a", "theirs");
  };
  const std::unique_ptr<OutputFolder> folder = chosen(L"out", Existing::kReplace, seams);
  ASSERT_NE(folder, nullptr);
  const Put p = put(*folder, "a/b/x");
  EXPECT_EQ(files()["out/a"], "theirs");
  if (under_wine()) {
    // wine renames a file, and deletes one marked for deletion, by the path
    // its folder was opened by, which now leads to the file put there: the
    // item fails there, where Windows goes by the folder itself.
    GTEST_SKIP() << "wine renames by the path the folder was opened by";
  }
  EXPECT_EQ(p.written, Written::kOk);
  EXPECT_EQ(files(),
            (std::map<std::string, std::string>{{"out/a", "theirs"}, {"out/moved/b/x", "ours"}}));
}

// A name of many parts, longer than MAX_PATH, is walked holding its parent's
// handle only: the handles held do not grow with the depth.
TEST_F(WindowsChosenFolderTest, DeepNamesHoldFewHandles) {
  constexpr int kDepth = 300;
  std::vector<std::string> ways = {"out"};
  for (int i = 0; i < kDepth; ++i) ways.push_back(ways.back() + "/d");
  const std::string file = ways.back() + "/x";
  // Removed from the deepest up whatever the test finds, for the tests'
  // own removal takes no path this long.
  struct Removal {
    const std::vector<std::string>& ways;
    const std::string& file;
    ~Removal() {
      DeleteFileW(long_form(file).c_str());
      for (auto way = ways.rbegin(); way != ways.rend(); ++way) {
        RemoveDirectoryW(long_form(*way).c_str());
      }
    }
  } removal{ways, file};
  // Counted as the first and the last part are opened.
  int parts = 0;
  std::vector<int> held;
  ChosenFolderSeams seams;
  seams.opening = [&](const std::string&, const std::string&) {
    if (++parts == 1 || parts == kDepth) held.push_back(held_handles());
  };
  const std::unique_ptr<OutputFolder> folder = chosen(L"out", Existing::kReplace, seams);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(put(*folder, file.substr(4), "deep").written, Written::kOk);
  EXPECT_EQ(parts, kDepth);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_LE(held.back() - held.front(), 2) << "from " << held.front() << " to " << held.back();
  EXPECT_EQ(read_long(long_form(file)), "deep");
}

// The lookups of names that each item takes, which under wine read the whole
// folder where the name is not there, as in the working folder: the
// folder's listing once, through its handle, then none for a name that it
// lacked, and one look at a name that it has; a folder that cannot be
// listed has each name looked at once. With either way of meeting what
// stands there.
TEST_F(WindowsChosenFolderTest, LookUpsPerItem) {
  struct Sequence {
    const char* what;
    bool listable;
    std::vector<std::string> items;  // in "out/d"; "old" is there before
    std::vector<int> lookups;        // for each item
  };
  const Sequence sequences[] = {
      {"new", true, {"n0", "n1", "n2", "n3"}, {1, 0, 0, 0}},
      {"new and replacing", true, {"n0", "old", "n1", "n0"}, {1, 1, 0, 1}},
      {"unlisted", false, {"n0", "n1", "old", "n2"}, {2, 1, 1, 1}},
  };
  for (const Sequence& s : sequences) {
    for (const Existing existing : {Existing::kReplace, Existing::kKeep}) {
      const bool keep = existing == Existing::kKeep;
      const std::string what = std::string(s.what) + (keep ? ", kept" : ", replaced");
      clear();
      fs::create_directories("out/d");
      write("out/d/old", "old");
      int lookups = 0;
      bool listed = false;
      ChosenFolderSeams seams;
      seams.fault = [&](Step step) {
        if (step != Step::kLookUp) return 0;
        ++lookups;
        // The first lookup in a folder is its listing.
        if (!s.listable && !listed) {
          listed = true;
          return static_cast<int>(ERROR_ACCESS_DENIED);
        }
        return 0;
      };
      const std::unique_ptr<OutputFolder> folder = chosen(L"out", existing, seams);
      ASSERT_NE(folder, nullptr);
      std::vector<int> counted;
      std::map<std::string, std::string> expected = {{"out/d/old", "old"}};
      for (const std::string& name : s.items) {
        const int before = lookups;
        const Put p = put(*folder, "d/" + name, name);
        const bool kept = keep && expected.count("out/d/" + name) != 0;
        EXPECT_EQ(p.why, kept ? Refusal::kKept : Refusal::kNone) << what << " " << name;
        if (!kept) expected["out/d/" + name] = name;
        counted.push_back(lookups - before);
      }
      EXPECT_EQ(counted, s.lookups) << what;
      EXPECT_EQ(files(), expected) << what;
    }
  }
}

// A folder that keeps what stands at a name keeps anything there, found by
// accept() or taken between accept() and create(), and leaves nothing of the
// attempt; one that replaces, replaces as the working folder does.
TEST_F(WindowsChosenFolderTest, KeptOrReplaced) {
  struct Mode {
    Refusal why;
    std::optional<Written> written;
    const char* left;  // what out/d/x holds after, as a file; "": no file
  };
  struct Case {
    const char* what;
    std::function<void()> before;     // before accept()
    std::function<void()> meanwhile;  // between accept() and the rename
    Mode kept;                        // with Existing::kKeep
    Mode replaced;                    // with Existing::kReplace
  };
  const auto theirs = [] { write("out/d/x", "theirs"); };
  const auto folder_there = [] { fs::create_directory("out/d/x"); };
  const auto read_only = [] {
    write("out/d/x", "theirs");
    SetFileAttributesW(L"out\\d\\x", FILE_ATTRIBUTE_READONLY);
  };
  const Case cases[] = {
      {"nothing",
       {},
       {},
       {Refusal::kNone, Written::kOk, "ours"},
       {Refusal::kNone, Written::kOk, "ours"}},
      {"a file",
       theirs,
       {},
       {Refusal::kKept, std::nullopt, "theirs"},
       {Refusal::kNone, Written::kOk, "ours"}},
      {"a folder",
       folder_there,
       {},
       {Refusal::kKept, std::nullopt, ""},
       {Refusal::kNotReplaceable, std::nullopt, ""}},
      {"a read-only file",
       read_only,
       {},
       {Refusal::kKept, std::nullopt, "theirs"},
       {Refusal::kNotReplaceable, std::nullopt, "theirs"}},
      {"a file made meanwhile",
       {},
       theirs,
       {Refusal::kNone, Written::kKept, "theirs"},
       {Refusal::kNone, Written::kOk, "ours"}},
      {"a folder made meanwhile",
       {},
       folder_there,
       {Refusal::kNone, Written::kKept, ""},
       {Refusal::kNone, Written::kCannotCreate, ""}},
  };
  for (const Case& c : cases) {
    for (const Existing existing : {Existing::kKeep, Existing::kReplace}) {
      const Mode& mode = existing == Existing::kKeep ? c.kept : c.replaced;
      const std::string what =
          std::string(c.what) + (existing == Existing::kKeep ? ", kept" : ", replaced");
      clear();
      fs::create_directories("out/d");
      if (c.before) c.before();
      ChosenFolderSeams seams;
      seams.fault = [&](Step step) {
        const bool renaming = step == Step::kRenameNew || step == Step::kRenameOver;
        if (renaming && c.meanwhile && !fs::exists("out/d/x")) c.meanwhile();
        return 0;
      };
      const std::unique_ptr<OutputFolder> folder = chosen(L"out", existing, seams);
      ASSERT_NE(folder, nullptr);
      const Put p = put(*folder, "d/x");
      EXPECT_EQ(p.why, mode.why) << what;
      EXPECT_EQ(p.written, mode.written) << what;
      SetFileAttributesW(L"out\\d\\x", FILE_ATTRIBUTE_NORMAL);
      std::map<std::string, std::string> expected;
      if (*mode.left != '\0') expected["out/d/x"] = mode.left;
      EXPECT_EQ(files(), expected) << what;
      // Nothing else in the folder: no temporary file left.
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator("out/d")) {
        names.push_back(e.path().filename().string());
      }
      EXPECT_EQ(names, std::vector<std::string>{"x"}) << what;
    }
  }
}

// What the working folder keeps of a file it replaces, and what it refuses
// to replace, a chosen folder keeps and refuses: its hidden and system
// attributes; the open pack itself, at the name in another case too.
TEST_F(WindowsChosenFolderTest, ReplacedAsTheWorkingFolderReplaces) {
  fs::create_directories("out/d");
  write("out/d/hidden", "theirs");
  SetFileAttributesW(L"out\\d\\hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  write("out/d/in.pack", "the pack");
  const std::unique_ptr<InputStream> pack = platform::open_input(fs::path("out/d/in.pack").c_str());
  ASSERT_NE(pack, nullptr);
  const std::unique_ptr<OutputFolder> folder = chosen(L"out", Existing::kReplace);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(put(*folder, "d/hidden", "ours", pack->native_file()).written, Written::kOk);
  EXPECT_EQ(GetFileAttributesW(L"out\\d\\hidden") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  SetFileAttributesW(L"out\\d\\hidden", FILE_ATTRIBUTE_NORMAL);
  for (const char* name : {"d/in.pack", "D/IN.PACK"}) {
    const Put p = put(*folder, name, "ours", pack->native_file());
    EXPECT_EQ(p.why, Refusal::kNotReplaceable) << name;
  }
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"out/d/hidden", "ours"},
                                                         {"out/d/in.pack", "the pack"}}));
}

// A file that answers to an item's name only by its 8.3 short name is not
// the item's, as in the working folder.
TEST_F(WindowsChosenFolderTest, ShortNameNotTheItems) {
  fs::create_directories("out/d");
  write("out/d/Quarterly Report 2024.docx", "theirs");
  wchar_t short_name[MAX_PATH];
  if (GetShortPathNameW(L"out\\d\\Quarterly Report 2024.docx", short_name, MAX_PATH) == 0 ||
      fs::path(short_name).filename() == L"Quarterly Report 2024.docx") {
    GTEST_SKIP() << "this file system gives no short names";
  }
  const std::unique_ptr<OutputFolder> folder = chosen(L"out", Existing::kReplace);
  ASSERT_NE(folder, nullptr);
  const std::string name = "d/" + fs::path(short_name).filename().string();
  EXPECT_EQ(put(*folder, name).why, Refusal::kInvalidName) << name;
  EXPECT_EQ(files(),
            (std::map<std::string, std::string>{{"out/d/Quarterly Report 2024.docx", "theirs"}}));
}

// A symbolic link at `link` to `target`; "" if made, else why not. (wine 8
// says it made one and makes nothing: what stands there is asked.)
std::string symbolic_link(const wchar_t* link, const std::wstring& target, DWORD flags) {
  if (!CreateSymbolicLinkW(link, target.c_str(),
                           flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return "no symbolic link can be made: " + platform::windows::error_text(GetLastError());
  }
  return is_reparse_point(link) ? "" : "CreateSymbolicLinkW made no symbolic link";
}

// A junction at `link`, a new folder, to `target`, a full path; "" if made,
// else why not.
std::string junction(const wchar_t* link, const std::wstring& target) {
  if (!CreateDirectoryW(link, nullptr)) return "no folder for a junction";
  // REPARSE_DATA_BUFFER for a mount point: the tag, the data's length, the
  // substitute name's offset and length, the print name's, then both names.
  const std::wstring nt = L"\\??\\" + target;
  const std::size_t names = (nt.size() + 1 + 1) * sizeof(wchar_t);
  std::vector<unsigned char> data(16 + names);
  const std::uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  const std::uint16_t fields[6] = {static_cast<std::uint16_t>(data.size() - 8),
                                   0,
                                   0,
                                   static_cast<std::uint16_t>(nt.size() * sizeof(wchar_t)),
                                   static_cast<std::uint16_t>((nt.size() + 1) * sizeof(wchar_t)),
                                   0};
  std::memcpy(data.data(), &tag, sizeof tag);
  std::memcpy(data.data() + 4, fields, sizeof fields);
  std::memcpy(data.data() + 16, nt.c_str(), (nt.size() + 1) * sizeof(wchar_t));
  const platform::Handle folder(
      CreateFileW(link, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  DWORD returned = 0;
  if (!folder ||
      !DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data.data(),
                       static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr)) {
    const DWORD error = GetLastError();
    RemoveDirectoryW(link);
    return "no junction can be made: " + platform::windows::error_text(error);
  }
  return is_reparse_point(link) ? "" : "FSCTL_SET_REPARSE_POINT made no junction";
}

// A link, a symbolic link or a junction, where a folder is needed is never
// followed, whether it leads to a folder or nowhere; at the name itself, a
// folder that keeps what it finds keeps it, a dangling one too. Each kind of
// link that cannot be made here (under wine, or without the right) is
// skipped, with the reason.
TEST_F(WindowsChosenFolderTest, LinksNeverFollowed) {
  fs::create_directories("out");
  fs::create_directories("elsewhere");
  const std::wstring elsewhere = fs::absolute("elsewhere").wstring();
  const std::wstring nowhere = fs::absolute("nowhere").wstring();
  struct Link {
    const char* name;
    std::string not_made;
  };
  const Link links[] = {
      {"symlink", symbolic_link(L"out\\symlink", elsewhere, SYMBOLIC_LINK_FLAG_DIRECTORY)},
      {"dangling", symbolic_link(L"out\\dangling", nowhere, SYMBOLIC_LINK_FLAG_DIRECTORY)},
      {"file-link", symbolic_link(L"out\\file-link", nowhere, 0)},
      {"junction", junction(L"out\\junction", elsewhere)},
  };
  std::string skipped;
  for (const Link& link : links) {
    if (!link.not_made.empty()) {
      skipped += std::string(link.name) + ": " + link.not_made + "; ";
      continue;
    }
    const std::string name = link.name;
    for (const Existing existing : {Existing::kKeep, Existing::kReplace}) {
      const std::unique_ptr<OutputFolder> folder = chosen(L"out", existing);
      ASSERT_NE(folder, nullptr);
      EXPECT_EQ(put(*folder, name + "/x").why, Refusal::kNoFolder) << name;
      EXPECT_EQ(put(*folder, name + "/deeper/x").why, Refusal::kNoFolder) << name;
      if (existing == Existing::kKeep) {
        EXPECT_EQ(put(*folder, name).why, Refusal::kKept) << name;
      }
    }
  }
  EXPECT_TRUE(fs::is_empty("elsewhere"));
  EXPECT_FALSE(fs::exists("nowhere"));
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace pack
