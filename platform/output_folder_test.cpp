// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>

#include "platform/windows/handle.h"
#include "platform/windows/interrupts.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

#include "tests/ending_signals.h"
#include "tests/pack_writer.h"
#include "tests/test_doubles.h"

namespace pack {
namespace {

using namespace test;  // NOLINT: the doubles are this file's vocabulary
using pack_writer::item;
using pack_writer::item_header;

// The write path: each test runs in a scratch folder of its own, through the
// seam that lets a test fail any step.
class OutputFolderTest : public ScratchTest {};

using platform::Step;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

struct Fault {
  Step step;
  int error;
  int times = 1;  // the first calls of the step that fail
};

// Has the working folder fail the steps named, and counts the calls of every
// step.
struct Faults {
  std::vector<Fault> fail;
  std::map<Step, int> calls;
  std::function<void(Step)> at;  // runs before each step
  std::unique_ptr<OutputFolder> folder() {
    return platform::working_folder([this](Step step) {
      ++calls[step];
      if (at) at(step);
      for (Fault& f : fail) {
        if (f.step == step && f.times > 0) {
          --f.times;
          return f.error;
        }
      }
      return 0;
    });
  }
};

#ifdef _WIN32
DWORD attributes_of(const fs::path& path) {
  return GetFileAttributesW(path.wstring().c_str()) &
         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
}
#else
mode_t mode_of(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

// The item "x" with `data`, as a pack file of its own: from a file, an item of
// kCopyAtLeast or more comes as a range of it.
std::unique_ptr<InputStream> pack_file_with(const std::string& data) {
  std::ofstream("in.pack", std::ios::binary) << item({"x", data});
  return open_in_pack();
}

// Each failure the write path can meet, injected at its step: the line it
// gives, the name left as it was (or holding the whole new file), nothing of
// ours left behind, and the data written once at most.
TEST_F(OutputFolderTest, WriteFailures) {
  const std::string created = "Unable to extract and create x.\n";
  const std::string read_error = "Unable to extract x: read error\n";
  enum Runs { kBoth, kReplacing, kNew };
  struct FaultCase {
    const char* what;
    std::vector<Fault> fail;
    std::string err;  // empty: the new file is in place
    Runs runs = kBoth;
    bool stays = false;   // the new file is in place all the same
    bool ranged = false;  // the data comes as a range of the pack file
  };
#ifdef _WIN32
  const Fault no_view = {Step::kMapping, ERROR_NOT_ENOUGH_MEMORY, 1000};
  const FaultCase cases[] = {
      {"as usual", {}, ""},
      {"no temporary name free", {{Step::kOpenNamed, ERROR_FILE_EXISTS, 1000}}, created},
      {"temporary name taken", {{Step::kOpenNamed, ERROR_FILE_EXISTS}}, ""},
      {"temporary refused", {{Step::kOpenNamed, ERROR_ACCESS_DENIED}}, created},
      {"deletion mark refused", {{Step::kMark, ERROR_ACCESS_DENIED}}, created},
      {"attributes refused", {{Step::kAttributes, ERROR_ACCESS_DENIED}}, created, kReplacing},
      {"no space", {{Step::kWrite, ERROR_DISK_FULL}}, created},
      // Only a view can be unreadable: bytes in memory are the program's own.
      {"write refused", {{Step::kWrite, ERROR_NOACCESS}}, created},
      {"mark not cleared", {{Step::kUnmark, ERROR_ACCESS_DENIED}}, created},
      {"name taken at the last moment", {{Step::kRenameNew, ERROR_ALREADY_EXISTS}}, "", kNew},
      {"put in place fails", {{Step::kRenameNew, ERROR_ACCESS_DENIED}}, created, kNew},
      {"held elsewhere for a moment",
       {{Step::kRenameOver, ERROR_SHARING_VIOLATION, 2}},
       "",
       kReplacing},
      {"rename fails", {{Step::kRenameOver, ERROR_WRITE_PROTECT}}, created, kReplacing},
      {"close fails", {{Step::kClose, ERROR_INVALID_HANDLE}}, created, kBoth, true},
      {"from views", {}, "", kBoth, false, true},
      {"no view, read instead", {no_view}, "", kBoth, false, true},
      {"no view, read fails",
       {no_view, {Step::kRead, ERROR_READ_FAULT}},
       read_error,
       kBoth,
       false,
       true},
      {"view unreadable", {{Step::kWrite, ERROR_NOACCESS}}, read_error, kBoth, false, true},
      {"no space, from a view", {{Step::kWrite, ERROR_DISK_FULL}}, created, kBoth, false, true},
  };
#else
  const Fault no_unnamed = {Step::kOpenUnnamed, EOPNOTSUPP};
  const FaultCase cases[] = {
      {"as usual", {}, ""},
      {"no unnamed files", {no_unnamed}, ""},
      {"cannot link a descriptor in", {{Step::kProbeLink, ENOENT, 2}}, ""},
      {"no AT_EMPTY_PATH, /proc serves", {{Step::kProbeLink, ENOENT}}, ""},
      {"name taken at the last moment", {{Step::kLink, EEXIST}}, "", kNew},
      {"no temporary name free", {no_unnamed, {Step::kOpenNamed, EEXIST, 1000}}, created},
      {"temporary name taken", {no_unnamed, {Step::kOpenNamed, EEXIST}}, ""},
      {"temporary link name taken", {{Step::kLinkTemporary, EEXIST}}, "", kReplacing},
      {"no space", {{Step::kWrite, ENOSPC}}, created},
      {"no space, named", {no_unnamed, {Step::kWrite, ENOSPC}}, created},
      {"file too large", {{Step::kWrite, EFBIG}}, created},
      {"data unreadable", {{Step::kWrite, EFAULT}}, read_error},
      {"data unreadable, named", {no_unnamed, {Step::kWrite, EFAULT}}, read_error},
      {"link fails", {{Step::kLink, EMLINK}}, created, kNew},
      {"name too long at the link", {{Step::kLink, ENAMETOOLONG}}, created, kNew},
      {"temporary link fails", {{Step::kLinkTemporary, ENOSPC}}, created, kReplacing},
      {"named temporary refused", {no_unnamed, {Step::kOpenNamed, EACCES}}, created},
      {"mode refused", {no_unnamed, {Step::kMode, EPERM}}, created},
      // The file is closed once in place, after the link or the rename (so
      // that nothing but the rename stands between the two), and the name
      // may be another run's by then: it is not removed.
      {"close fails", {{Step::kClose, EIO}}, created, kBoth, true},
      {"close fails, named", {no_unnamed, {Step::kClose, EIO}}, created, kBoth, true},
      {"rename fails", {{Step::kRename, EIO}}, created, kReplacing},
      {"rename fails, named", {no_unnamed, {Step::kRename, EBUSY}}, created},
  };
  const mode_t old_umask = umask(022);
#endif
  // Exactly one piece of every way the data goes: a view, a read, a write.
  const std::string large(platform::kCopyAtLeast, 'L');
  for (const FaultCase& c : cases) {
    for (const bool existing : {true, false}) {
      if ((existing && c.runs == kNew) || (!existing && c.runs == kReplacing)) continue;
      const std::string what = std::string(c.what) + (existing ? ", replacing" : ", new");
      clear();
      // The old file's mode, or its attributes, which the new file keeps.
      if (existing) {
        write("x", "old");
#ifdef _WIN32
        SetFileAttributesW(L"x", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
#else
        chmod("x", 0604);
#endif
      }
      Faults faults{c.fail, {}, {}};
      const std::unique_ptr<OutputFolder> folder = faults.folder();
      const std::string data = c.ranged ? large : "new data";
      MemoryStream bytes(item({"x", data}));
      const std::unique_ptr<InputStream> file = c.ranged ? pack_file_with(data) : nullptr;
      ASSERT_TRUE(!c.ranged || file) << what;
      InputStream& in = c.ranged ? *file : bytes;
      CapturingReporter report;
      ItemBuffer buffer;
      EXPECT_EQ(extract_item(in, 1, report, buffer, *folder),
                c.err.empty() ? Status::kOk : Status::kFailed)
          << what;
      EXPECT_EQ(report.err_text, c.err) << what;
      std::map<std::string, std::string> expected;
      if (c.err.empty() || c.stays) {
        expected["x"] = data;
#ifdef _WIN32
        EXPECT_EQ(attributes_of("x"),
                  existing ? DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM} : DWORD{0})
            << what;
#else
        EXPECT_EQ(mode_of("x"), existing ? 0604u : 0644u) << what;
#endif
      } else if (existing) {
        expected["x"] = "old";
      }
      std::map<std::string, std::string> found = files();
      found.erase("in.pack");
      // Not printed where they differ: they may hold the whole large item.
      EXPECT_TRUE(found == expected) << what << ": " << found.size() << " files";
      EXPECT_LE(faults.calls[Step::kWrite], 1) << what;
    }
  }
#ifndef _WIN32
  umask(old_umask);
#endif
}

// What stands at a name and cannot be replaced is refused before the data is
// fetched and before any step of the write: a folder; on Windows also a
// read-only file and the open pack itself, known as the same file, at once
// (and a file that answers to the name only as its 8.3 short name: see
// platform/windows). POSIX replaces a read-only file and the open pack.
TEST_F(OutputFolderTest, WhatStandsAtTheNameJudgedFirst) {
  struct Standing {
    const char* what;
    std::string name;  // the item's
    bool refused;
  };
  std::vector<Standing> cases = {
      {"a folder", "x", true},
      {"a read-only file", "x", kWindows},
      {"the open pack", "in.pack", kWindows},
  };
  for (const Standing& c : cases) {
    clear();
    const std::string what = c.what;
    if (what == "a folder") fs::create_directory("x");
    if (what == "a read-only file") {
      write("x", "old");
      fs::permissions("x", fs::perms::owner_read);
    }
    const std::string data(platform::kCopyAtLeast, 'd');
    std::ofstream("in.pack", std::ios::binary) << item({c.name, data});
    const std::map<std::string, std::string> before = files();
    Faults faults;
    const std::unique_ptr<OutputFolder> folder = faults.folder();
    const std::unique_ptr<InputStream> in = open_in_pack();
    ASSERT_NE(in, nullptr);
    CapturingReporter report;
    ItemBuffer buffer;
    const Status status = extract_item(*in, 1, report, buffer, *folder);
    EXPECT_EQ(status, c.refused ? Status::kFailed : Status::kOk) << what;
    EXPECT_EQ(report.err_text, c.refused ? "Unable to extract and create " + c.name + ".\n" : "")
        << what;
    if (c.refused) {
      faults.calls.erase(Step::kLookUp);  // looking is no step of the write
      EXPECT_TRUE(faults.calls.empty()) << what << ": a step was taken";
      EXPECT_EQ(in->position(), 16 + c.name.size()) << what << ": the data was read";
      EXPECT_TRUE(files() == before) << what;
    } else {
      EXPECT_TRUE(files()[c.name] == data) << what;
    }
    if (fs::exists("x")) fs::permissions("x", fs::perms::owner_all);
  }
}

// A name that the run itself made is judged again at its next item, as
// another program may have changed what stands there since: a folder put
// there, and on Windows a file made read-only, are refused before the data
// is read and before any step of the write; the run's own file is replaced,
// the write going straight over it. (On Windows, where a folder's names are
// read once, those the run makes join them.)
TEST_F(OutputFolderTest, NameTheRunMadeJudgedAgain) {
  // The step that gives the file a name that was free.
#ifdef _WIN32
  const Step free_name = Step::kRenameNew;
#else
  const Step free_name = Step::kLink;
#endif
  struct Since {
    const char* what;
    void (*change)();
    bool refused;
  };
  const Since cases[] = {
      {"left as it was", [] {}, false},
      {"replaced by a folder",
       [] {
         fs::remove("x");
         fs::create_directory("x");
       },
       true},
      {"made read-only", [] { fs::permissions("x", fs::perms::owner_read); }, kWindows},
  };
  const std::string first = item({"x", "first"});
  // Large, from a file: judged before its data is fetched.
  const std::string data(platform::kCopyAtLeast, 'd');
  for (const Since& c : cases) {
    clear();
    std::ofstream("in.pack", std::ios::binary) << first + item({"x", data});
    Faults faults;
    const std::unique_ptr<OutputFolder> folder = faults.folder();
    const std::unique_ptr<InputStream> in = open_in_pack();
    ASSERT_NE(in, nullptr);
    CapturingReporter report;
    ItemBuffer buffer;
    ASSERT_EQ(extract_item(*in, 1, report, buffer, *folder), Status::kOk) << c.what;
    c.change();
    const std::map<std::string, std::string> before = files();
    faults.calls.clear();
    EXPECT_EQ(extract_item(*in, 2, report, buffer, *folder),
              c.refused ? Status::kFailed : Status::kOk)
        << c.what;
    EXPECT_EQ(report.err_text, c.refused ? "Unable to extract and create x.\n" : "") << c.what;
    if (c.refused) {
      faults.calls.erase(Step::kLookUp);  // looking is no step of the write
      EXPECT_TRUE(faults.calls.empty()) << c.what << ": a step was taken";
      EXPECT_EQ(in->position(), first.size() + 16 + 1) << c.what << ": the data was read";
      EXPECT_TRUE(files() == before) << c.what;
    } else {
      EXPECT_EQ(faults.calls[free_name], 0) << c.what << ": written as to a free name";
      EXPECT_TRUE(files()["x"] == data) << c.what;
    }
    if (fs::is_regular_file("x")) fs::permissions("x", fs::perms::owner_all);
  }
}

// A name deeper than the 260 characters of MAX_PATH is written, replaced and
// judged as any other: every step takes it in the same long form.
TEST_F(OutputFolderTest, DeepNamesAsAnyOther) {
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += std::string(50, static_cast<char>('a' + i)) + "/";
#ifdef _WIN32
  // Made, written and read here in the long-path form too, which no MAX_PATH
  // limit binds.
  const std::wstring base = L"\\\\?\\" + fs::absolute(".").wstring();
  const auto at = [&](const std::string& relative) {
    std::wstring path = base;
    for (const char c : relative) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return path;
  };
  const auto make_folders = [&] {
    for (std::size_t slash = deep.find('/'); slash != std::string::npos;
         slash = deep.find('/', slash + 1)) {
      CreateDirectoryW(at("\\" + deep.substr(0, slash)).c_str(), nullptr);
    }
  };
  const auto read = [&](const std::string& relative) {
    std::ifstream f(fs::path(at("\\" + relative)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const auto put = [&](const std::string& relative, const std::string& content) {
    std::ofstream(fs::path(at("\\" + relative)), std::ios::binary) << content;
  };
  ASSERT_GT(at("\\" + deep + "x").size() - 4, std::size_t{MAX_PATH});
#else
  const auto make_folders = [&] { fs::create_directories(deep); };
  const auto read = [](const std::string& relative) {
    std::ifstream f(relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const auto put = [](const std::string& relative, const std::string& content) {
    std::ofstream(relative, std::ios::binary) << content;
  };
#endif
  make_folders();
  for (const bool existing : {false, true}) {
    if (existing) put(deep + "x", "old");
    MemoryStream in(item({deep + "x", "new data"}));
    CapturingReporter report;
    ItemBuffer buffer;
    EXPECT_EQ(extract_item(in, 1, report, buffer, working()), Status::kOk) << report.err_text;
    EXPECT_EQ(read(deep + "x"), "new data") << existing;
  }
#ifdef _WIN32
  // Judged in the same long form: a read-only file there is left alone.
  SetFileAttributesW(at("\\" + deep + "x").c_str(), FILE_ATTRIBUTE_READONLY);
  MemoryStream in(item({deep + "x", "newer"}));
  CapturingReporter report;
  ItemBuffer buffer;
  EXPECT_EQ(extract_item(in, 1, report, buffer, working()), Status::kFailed);
  EXPECT_EQ(read(deep + "x"), "new data");
  SetFileAttributesW(at("\\" + deep + "x").c_str(), FILE_ATTRIBUTE_NORMAL);
  // Removed in the long form as well, the deepest first.
  DeleteFileW(at("\\" + deep + "x").c_str());
  for (std::size_t end = deep.size() - 1; end != std::string::npos && end > 0;
       end = deep.rfind('/', end - 1)) {
    RemoveDirectoryW(at("\\" + deep.substr(0, end)).c_str());
  }
#endif
}

#ifndef _WIN32
// An input whose item data is mapped from a file that is then cut short, as a
// pack truncated under a run: the pages behind the new end are gone.
class ShrunkMapping : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  ~ShrunkMapping() override {
    if (map_ != MAP_FAILED) munmap(map_, size_);
  }
  Fetch fetch(std::size_t n, ItemBuffer&, ItemData* data) override {
    const int fd = open("mapped", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(n)) != 0) return Fetch::kShort;
    map_ = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
    size_ = n;
#ifdef MADV_POPULATE_READ
    if (map_ != MAP_FAILED) madvise(map_, n, MADV_POPULATE_READ);
#endif
    const bool cut = ftruncate(fd, 0) == 0;
    close(fd);
    unlink("mapped");
    if (map_ == MAP_FAILED || !cut || !seek(position() + n)) return Fetch::kShort;
    *data = ItemData{};
    data->size = n;
    data->bytes = static_cast<const char*>(map_);
    return Fetch::kOk;
  }

 private:
  void* map_ = MAP_FAILED;
  std::size_t size_ = 0;
};
#endif

// Mapped data that can no longer be read when it is written is a read error,
// not the target's fault; the name keeps what it held.
TEST_F(OutputFolderTest, MappedDataGoneIsAReadError) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX mappings; on Windows, WindowsOutputFolderTest.MappedDataGoneIsAReadError";
#else
  const std::size_t size = std::size_t{2} << 20;
  for (const bool named : {false, true}) {
    for (const bool existing : {false, true}) {
      clear();
      if (existing) write("x", "old");
      Faults faults;
      if (named) faults.fail.push_back({Step::kOpenUnnamed, EOPNOTSUPP});
      const std::unique_ptr<OutputFolder> folder = faults.folder();
      ShrunkMapping in(item({"x", std::string(size, 'm')}));
      CapturingReporter report;
      ItemBuffer buffer;
      EXPECT_EQ(extract_item(in, 1, report, buffer, *folder), Status::kFailed);
      EXPECT_EQ(report.err_text, "Unable to extract x: read error\n") << named << existing;
      std::map<std::string, std::string> expected;
      if (existing) expected["x"] = "old";
      EXPECT_EQ(files(), expected) << named << existing;
    }
  }
#endif
}

// Whether the host cut `path` to `size` bytes, where Windows itself refuses to
// cut a mapped file: under wine the host's truncate, which wine starts as it
// starts any program, does what a program outside wine may.
bool cut_by_host(const char* path, std::size_t size) {
#ifdef _WIN32
  // The file's name on the host, which only wine can tell.
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return false;
  char* host_path = unix_name(fs::absolute(path).wstring().c_str());
  if (host_path == nullptr) return false;
  std::wstring command = L"/usr/bin/truncate -s " + std::to_wstring(size) + L" \"" +
                         fs::path(host_path).wstring() + L"\"";
  HeapFree(GetProcessHeap(), 0, host_path);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION host{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &host)) {
    return false;
  }
  const platform::Handle process(host.hProcess), thread(host.hThread);
  // Wine does not wait for a host program to end: its work is waited for.
  for (int tries = 0; tries < 400; ++tries) {
    std::error_code error;
    if (fs::file_size(path, error) == size) return true;
    Sleep(25);
  }
  return false;
#else
  (void)path;
  (void)size;
  return false;
#endif
}

// A pack file cut short by another program while a large item of it is being
// written: the read error, the name as it was, nothing of ours left.
TEST_F(OutputFolderTest, PackCutShortWhileItsItemIsWritten) {
  const std::size_t size = std::size_t{4} << 20;
  for (const bool existing : {false, true}) {
    clear();
    if (existing) write("x", "old");
    std::unique_ptr<InputStream> in = pack_file_with(std::string(size, 'p'));
    ASSERT_NE(in, nullptr);
    bool cut = false, refused = false;
    Faults faults;
    faults.at = [&](Step step) {
    // Cut once the data is on its way: before the kernel's copy, or before
    // the first write from a view already mapped.
#ifdef _WIN32
      const bool data = step == Step::kWrite;
#else
      const bool data = step == Step::kCopyRange || step == Step::kSpliceIn || step == Step::kWrite;
#endif
      if (!data || cut || refused) return;
      std::error_code error;
      fs::resize_file("in.pack", 16 + 1 + size / 2, error);
      (error && !cut_by_host("in.pack", 16 + 1 + size / 2) ? refused : cut) = true;
    };
    const std::unique_ptr<OutputFolder> folder = faults.folder();
    CapturingReporter report;
    ItemBuffer buffer;
    const Status status = extract_item(*in, 1, report, buffer, *folder);
    if (refused) GTEST_SKIP() << "nothing here may cut a file short while it is mapped";
    ASSERT_TRUE(cut) << existing;
    EXPECT_EQ(status, Status::kFailed) << existing;
    EXPECT_EQ(report.err_text, "Unable to extract x: read error\n") << existing;
    in.reset();
    std::map<std::string, std::string> found = files();
    found.erase("in.pack");
    std::map<std::string, std::string> expected;
    if (existing) expected["x"] = "old";
    EXPECT_EQ(found, expected) << existing;
  }
}

// The item an interrupted write makes: "new data" from memory, or a large
// one copied from "in.pack" by the way left when those before it are
// refused.
struct ItemKind {
  const char* what;
  bool ranged;
  bool aligned;  // the data starts on a page of the pack
  std::vector<Fault> refused;
};

std::string ranged_data() { return std::string(platform::kCopyAtLeast, 'R'); }

// Writes the pack file that a ranged kind copies from.
[[maybe_unused]] void write_pack_for(const ItemKind& kind) {
  if (!kind.ranged) return;
  // The name ends at its first zero: "x", with the data on the page behind.
  const std::string name = kind.aligned ? "x" + std::string(4096 - 16 - 1, '\0') : "x";
  std::ofstream("in.pack", std::ios::binary) << item({name, ranged_data()});
}

// Extracts the item of `kind` through `faults`.
[[maybe_unused]] Status write_item_of(const ItemKind& kind, Faults& faults) {
  faults.fail.insert(faults.fail.end(), kind.refused.begin(), kind.refused.end());
  const std::unique_ptr<OutputFolder> folder = faults.folder();
  MemoryStream bytes(item({"x", "new data"}));
  const std::unique_ptr<InputStream> file = kind.ranged ? open_in_pack() : nullptr;
  if (kind.ranged && !file) return Status::kFailed;
  CapturingReporter report;
  ItemBuffer buffer;
  return extract_item(kind.ranged ? *file : bytes, 1, report, buffer, *folder);
}

#ifdef _WIN32
const ItemKind kFromMemory = {"from memory", false, false, {}};
const ItemKind kItemKinds[] = {
    kFromMemory,
    {"from views", true, false, {}},
    {"read", true, false, {{Step::kMapping, ERROR_NOT_ENOUGH_MEMORY, 1000}}},
};
#else
const ItemKind kFromMemory = {"from memory", false, false, {}};
const ItemKind kItemKinds[] = {
    kFromMemory,
    {"spliced", true, false, {}},
    {"by copy_file_range", true, true, {}},
    {"from views", true, false, {{Step::kSpliceIn, ENOSYS}}},
    {"read", true, false, {{Step::kSpliceIn, ENOSYS}, {Step::kView, ENODEV}}},
};
#endif

#ifdef _WIN32
// The folder that a death test's child works in: the parent's, where the
// parent looks afterwards. (On Windows the child runs the test anew, in a
// scratch folder of its own.)
constexpr wchar_t kParentFolder[] = L"ZEDARORAV_TEST_PARENT_FOLDER";

DWORD WINAPI deliver(LPVOID event) {
  return static_cast<DWORD>(platform::windows::end_on_console_event(
      static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(event))));
}

// In a child process: the item "x" written with the console `event`
// delivered just before `step`, as Windows delivers it, on a thread of its
// own, and the handler of the program in place.
void interrupted_write(const fs::path& own, const ItemKind& kind, Step step, DWORD event) {
  wchar_t parent[32768];
  const DWORD n = GetEnvironmentVariableW(kParentFolder, parent, 32768);
  if (n == 0 || n >= 32768) std::_Exit(3);
  fs::current_path(parent);
  std::error_code ignored;
  fs::remove_all(own, ignored);
  platform::remove_temporary_on_interrupt();
  Faults faults;
  faults.at = [step, event](Step now) {
    if (now != step) return;
    const platform::Handle t(CreateThread(
        nullptr, 0, deliver, reinterpret_cast<LPVOID>(std::uintptr_t{event}), 0, nullptr));
    if (!t) std::_Exit(4);
    // The handler ends the process in the meantime.
    WaitForSingleObject(t.get(), 10000);
  };
  if (write_item_of(kind, faults) != Status::kOk) std::_Exit(2);
}

const DWORD kEndingEvents[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
                               CTRL_SHUTDOWN_EVENT};
const auto kInterrupted = ::testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT));
#elif !defined(ZEDARORAV_EMULATOR)
// In a child process: the item "x" written with `sig` raised just before
// `step`, the named way if `named`, and the handlers of the program in place.
void interrupted_write(bool named, const ItemKind& kind, Step step, int sig, bool ignored = false) {
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (ignored) signal(sig, SIG_IGN);
  platform::remove_temporary_on_interrupt();
  Faults faults;
  if (named) faults.fail.push_back({Step::kOpenUnnamed, EOPNOTSUPP});
  faults.at = [step, sig](Step now) {
    if (now == step) raise(sig);
  };
  if (write_item_of(kind, faults) != Status::kOk) std::_Exit(2);
}

using test_signals::ending_signals;
#endif

// An interrupt at any step of the write ends the run as that interrupt does,
// and leaves the name with its old file or the whole new one, and nothing of
// ours beside it. On POSIX the signal handler removes a named temporary
// file, and is held off while a name is armed, renamed or disarmed; on
// Windows the console control handler leaves the file marked for deletion,
// and is held off while the mark is cleared for the rename.
TEST_F(OutputFolderTest, InterruptAtEachStep) {
#if defined(ZEDARORAV_EMULATOR)
  GTEST_SKIP() << "a forked child of a program under qemu-user may hang; the end-to-end "
                  "signal cases run the program itself";
#else
  // `whole`: the new file, where the name may hold it.
  const auto expect_left = [](bool existing, bool new_allowed, bool old_allowed,
                              const std::string& whole, const std::string& what) {
    std::map<std::string, std::string> now = files();
    now.erase("in.pack");
    std::map<std::string, std::string> old;
    if (existing) old["x"] = "old";
    std::string names;
    for (const auto& [name, content] : now)
      names += " " + name + "(" + std::to_string(content.size()) + ")";
    EXPECT_TRUE((old_allowed && now == old) ||
                (new_allowed && now == std::map<std::string, std::string>{{"x", whole}}))
        << what << ":" << names;
  };
#ifdef _WIN32
  const bool ways[] = {true};  // only ever named
  // Set by the parent alone: a child runs this line too, and inherits it.
  if (GetEnvironmentVariableW(kParentFolder, nullptr, 0) == 0) {
    SetEnvironmentVariableW(kParentFolder, dir_.wstring().c_str());
  }
#else
  const bool ways[] = {false, true};
#endif
  for (const ItemKind& kind : kItemKinds) {
    const std::string whole = kind.ranged ? ranged_data() : "new data";
    for (const bool named : ways) {
      for (const bool existing : {false, true}) {
        // The steps this way takes, from a run that fails nothing.
        clear();
        if (existing) write("x", "old");
        write_pack_for(kind);
        Faults dry;
#ifndef _WIN32
        if (named) dry.fail.push_back({Step::kOpenUnnamed, EOPNOTSUPP});
#endif
        ASSERT_EQ(write_item_of(kind, dry), Status::kOk) << kind.what;
        for (const auto& [step, count] : dry.calls) {
          clear();
          if (existing) write("x", "old");
          write_pack_for(kind);
          const std::string what = std::string(kind.what) + (named ? ", named" : ", unnamed") +
                                   (existing ? ", replacing" : ", new") + ", step " +
                                   std::to_string(static_cast<int>(step));
#ifdef _WIN32
          EXPECT_EXIT(interrupted_write(dir_, kind, step, CTRL_C_EVENT), kInterrupted, "") << what;
          // The handler runs before the step, and waits for none on this
          // thread: only after the rename does the name hold the new file.
          expect_left(existing, step == Step::kClose, step != Step::kClose, whole, what);
#else
          EXPECT_EXIT(interrupted_write(named, kind, step, SIGTERM),
                      ::testing::KilledBySignal(SIGTERM), "")
              << what;
          // Before the link, the name cannot hold the new file yet.
          expect_left(existing, step >= Step::kLink, true, whole, what);
#endif
        }
      }
    }
  }
#ifdef _WIN32
  for (const DWORD event : kEndingEvents) {
    clear();
    write("x", "old");
    EXPECT_EXIT(interrupted_write(dir_, kFromMemory, Step::kWrite, event), kInterrupted, "")
        << event;
    expect_left(true, false, true, "", "event " + std::to_string(event));
  }
#else
  for (const int sig : ending_signals()) {
    clear();
    write("x", "old");
    EXPECT_EXIT(interrupted_write(true, kFromMemory, Step::kWrite, sig),
                ::testing::KilledBySignal(sig), "")
        << strsignal(sig);
    expect_left(true, false, true, "", strsignal(sig));
  }
  // A signal ignored when the run began stays ignored.
  clear();
  EXPECT_EXIT(
      {
        interrupted_write(true, kFromMemory, Step::kWrite, SIGHUP, true);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"x", "new data"}}));
#endif
#ifdef _WIN32
  SetEnvironmentVariableW(kParentFolder, nullptr);
#endif
#endif
}

}  // namespace
}  // namespace pack
