// SPDX-License-Identifier: MIT
#include "pack/output_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/handle.h"
#include "platform/windows/test_ansi.h"
#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

class WindowsOutputFolderTest : public test::ScratchTest {};

// A name is judged as the characters of the ANSI code page it is stored in:
// the superscript ports are devices where the code page spells them, and so
// is a port named in another case.
TEST_F(WindowsOutputFolderTest, NamesJudgedInTheCodePage) {
  const std::unique_ptr<OutputFolder> folder = platform::working_folder();
  int judged = 0;
  for (const std::wstring port : {L"COM", L"LPT", L"com", L"Lpt"}) {
    for (const wchar_t digit : std::wstring(L"\u00b9\u00b2\u00b3")) {
      for (const std::wstring& form : {port + digit, port + digit + L".txt", port + digit + L" "}) {
        const std::string name = test::ansi(form);
        if (name.empty()) continue;  // not in this code page
        Refusal why = Refusal::kNone;
        EXPECT_EQ(folder->accept(name, kNoFile, &why), nullptr) << name;
        EXPECT_EQ(why, Refusal::kInvalidName) << name;
        ++judged;
      }
    }
  }
  // A port with a letter that is only like a digit is a file.
  const std::string acute = test::ansi(L"COM\u00b4");
  if (!acute.empty()) {
    EXPECT_NE(folder->accept(acute, kNoFile), nullptr);
  }
  if (judged == 0) GTEST_SKIP() << "code page " << GetACP() << " spells no superscript digit";
}

// The lookups of names in an item's folder that each item of a run takes,
// which under wine read the whole folder where the name is not there: the
// folder's listing once, then none for a name that the folder lacks, and for
// a name that it has, the look at what stands there and whether it is the
// pack. A folder that cannot be listed, as one too large to keep in mind, has
// each name looked at once.
TEST_F(WindowsOutputFolderTest, LookUpsPerItem) {
  using pack_writer::item;
  struct Sequence {
    const char* what;
    bool listable;
    std::vector<std::string> items;  // in "out"; "old" is there before
    std::vector<int> lookups;        // for each item
  };
  const Sequence sequences[] = {
      {"new", true, {"n0", "n1", "n2", "n3", "n4", "n5"}, {1, 0, 0, 0, 0, 0}},
      {"new and replacing", true, {"n0", "old", "n1", "n0", "n2"}, {1, 2, 0, 2, 0}},
      {"unlisted", false, {"n0", "n1", "n2", "old", "n3"}, {2, 1, 1, 2, 1}},
  };
  for (const Sequence& s : sequences) {
    clear();
    fs::create_directory("out");
    write("out/old", "old");
    std::string bytes;
    for (const std::string& name : s.items) bytes += item({"out/" + name, name});
    std::ofstream("in.pack", std::ios::binary) << bytes;
    int lookups = 0;
    bool listed = false;
    const std::unique_ptr<OutputFolder> folder = platform::working_folder([&](platform::Step step) {
      if (step != platform::Step::kLookUp) return 0;
      ++lookups;
      // The first lookup in a folder is its listing.
      if (!s.listable && !listed) {
        listed = true;
        return static_cast<int>(ERROR_ACCESS_DENIED);
      }
      return 0;
    });
    const std::unique_ptr<InputStream> in = test::open_in_pack();
    ASSERT_NE(in, nullptr);
    test::CapturingReporter report;
    ItemBuffer buffer;
    std::vector<int> counted;
    for (std::uint32_t k = 1; k <= s.items.size(); ++k) {
      const int before = lookups;
      EXPECT_EQ(extract_item(*in, k, report, buffer, *folder), Status::kOk) << s.what << " " << k;
      counted.push_back(lookups - before);
    }
    EXPECT_EQ(counted, s.lookups) << s.what;
    EXPECT_EQ(report.err_text, "") << s.what;
    std::map<std::string, std::string> expected = {{"in.pack", bytes}, {"out/old", "old"}};
    for (const std::string& name : s.items) expected["out/" + name] = name;
    EXPECT_TRUE(files() == expected) << s.what;
  }
}

// What another program makes or removes in a folder after the run has read
// its names is judged as if it had been there: a file replaced, keeping its
// hidden and system attributes; a folder and a read-only file left alone; a
// file removed no longer in the way.
TEST_F(WindowsOutputFolderTest, AnotherProgramsChangesSeen) {
  using pack_writer::item;
  write("gone", "old");
  const std::unique_ptr<OutputFolder> folder = platform::working_folder();
  test::CapturingReporter report;
  ItemBuffer buffer;
  MemoryStream first(item({"first", "1"}));
  ASSERT_EQ(extract_item(first, 1, report, buffer, *folder), Status::kOk);
  write("plain", "theirs");
  write("hidden", "theirs");
  SetFileAttributesW(L"hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  write("read-only", "theirs");
  SetFileAttributesW(L"read-only", FILE_ATTRIBUTE_READONLY);
  fs::create_directory("folder");
  fs::remove("gone");
  struct Change {
    const char* name;
    bool replaced;
  };
  for (const Change& c : {Change{"plain", true}, Change{"hidden", true}, Change{"read-only", false},
                          Change{"folder", false}, Change{"gone", true}}) {
    report.err_text.clear();
    MemoryStream in(item({c.name, "ours"}));
    EXPECT_EQ(extract_item(in, 1, report, buffer, *folder),
              c.replaced ? Status::kOk : Status::kFailed)
        << c.name;
    EXPECT_EQ(report.err_text,
              c.replaced ? "" : "Unable to extract and create " + std::string(c.name) + ".\n")
        << c.name;
  }
  EXPECT_EQ(GetFileAttributesW(L"hidden") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  SetFileAttributesW(L"hidden", FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(L"read-only", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"first", "1"},
                                                         {"gone", "ours"},
                                                         {"hidden", "ours"},
                                                         {"plain", "ours"},
                                                         {"read-only", "theirs"}}));
}

// An input whose item data is handed on as a range of a file that is then cut
// short, as a pack truncated between the read of an item's header and the
// write of its data.
class ShrunkRange : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  Fetch fetch(std::size_t n, ItemBuffer&, ItemData* data) override {
    file_.reset(CreateFileW(L"mapped", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                            FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file_) return Fetch::kShort;
    const HANDLE file = file_.get();
    const std::string bytes(n, 'm');
    DWORD written = 0;
    LARGE_INTEGER start{};
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(n), &written, nullptr) || written != n ||
        !SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file) ||
        !seek(position() + n)) {
      return Fetch::kShort;
    }
    *data = ItemData{};
    data->size = n;
    data->file = platform::native_file_of(file);
    data->offset = 0;
    return Fetch::kOk;
  }

 private:
  platform::Handle file_;
};

// Data handed on as a range of a file that can no longer be read when it is
// written is a read error, not the target's fault; the name keeps what it
// held.
TEST_F(WindowsOutputFolderTest, MappedDataGoneIsAReadError) {
  using pack_writer::item;
  using test::CapturingReporter;
  const std::size_t size = std::size_t{2} << 20;
  // Windows lets no one cut a mapped file short: the range is gone before
  // its first view. (A view the kernel cannot read is a case of WriteFailures.)
  for (const bool existing : {false, true}) {
    clear();
    if (existing) write("x", "old");
    const std::unique_ptr<OutputFolder> folder = platform::working_folder();
    ShrunkRange in(item({"x", std::string(size, 'm')}));
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, *folder), Status::kFailed);
    EXPECT_EQ(report.err_text, "Unable to extract x: read error\n") << existing;
    std::map<std::string, std::string> expected;
    if (existing) expected["x"] = "old";
    std::map<std::string, std::string> found = files();
    found.erase("mapped");
    EXPECT_EQ(found, expected) << existing;
  }
}

// A file that answers to the item's name only as its 8.3 short name is not
// the item's, and is refused before the data is fetched and before any step
// of the write: an item "QUARTE~1.DOC" would otherwise replace "Quarterly
// Report 2024.docx", a file the pack never names.
TEST_F(WindowsOutputFolderTest, ShortNameJudgedFirst) {
  using pack_writer::item;
  write("Quarterly Report 2024.docx", "old");
  wchar_t short_name[MAX_PATH];
  if (GetShortPathNameW(L"Quarterly Report 2024.docx", short_name, MAX_PATH) == 0 ||
      std::wstring(short_name) == L"Quarterly Report 2024.docx") {
    GTEST_SKIP() << "this file system gives no short names";
  }
  const std::string name = fs::path(short_name).string();
  std::ofstream("in.pack", std::ios::binary) << item({name, std::string(1 << 20, 'd')});
  const std::map<std::string, std::string> before = files();
  std::map<platform::Step, int> steps;
  const std::unique_ptr<OutputFolder> folder = platform::working_folder([&](platform::Step step) {
    if (step != platform::Step::kLookUp) ++steps[step];
    return 0;
  });
  const std::unique_ptr<InputStream> in = test::open_in_pack();
  ASSERT_NE(in, nullptr);
  test::CapturingReporter report;
  ItemBuffer buffer;
  EXPECT_EQ(extract_item(*in, 1, report, buffer, *folder), Status::kFailed);
  EXPECT_EQ(report.err_text, "Unable to extract and create " + name + ".\n");
  EXPECT_TRUE(steps.empty()) << "a step was taken";
  EXPECT_EQ(in->position(), 16 + name.size()) << "the data was read";
  EXPECT_TRUE(files() == before);
}

}  // namespace
}  // namespace pack
