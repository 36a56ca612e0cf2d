// SPDX-License-Identifier: MIT
// The two output streams: their order when merged, lost standard output, and
// lines drawn at a Windows console.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/e2e_harness.h"

namespace e2e {
namespace {

// Standard output is flushed before each error line, so a console that shows
// both streams shows them in their true order.
TEST(EndToEndStreams, MergedStreamsKeepTheirOrder) {
  const fs::path root = fresh_root("MergedStreams"), work = root / "work";
  write_file(work / "in.pack",
             kJunk + pack_header(2) + item({"a.txt", "alpha"}) + item_header(1, 10) + "b");
  const Result r = run(root, work, kArgs, {0, true});
  EXPECT_EQ(r.out, lines({"Pack data found at offset 100", kContains2, "Extracting a.txt (5 bytes)",
                          "Extracting b (10 bytes)", "Unable to extract b: read error"}));
  EXPECT_EQ(r.status, 1);
  fs::remove_all(root);
}

// From a pipe a large item is written as it is read, and the lines keep the
// order they have where the whole item is read first: a refused name is told
// only once its data has been read to the end (the writer then gets through),
// and a short item is the read error whatever its name.
TEST(EndToEndStreams, FromAPipe) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the pack must be a file";
#else
  struct PipeCase {
    const char* what;
    std::string pack;
    std::string out;  // both streams, merged
    Files after;      // the working folder's, but the pack
  };
  const std::string head = "/dev/stdin contains 2 files.";
  const std::string big = "Extracting big (" + std::to_string(kLarge.size()) + " bytes)";
  const std::string refused = "Extracting nodir/big (" + std::to_string(kLarge.size()) + " bytes)";
  const std::string whole_refused = pack({{"small", "fits"}, {"nodir/big", kLarge}});
  const PipeCase cases[] = {
      {"written",
       pack({{"small", "fits"}, {"big", kLarge}}),
       lines({head, "Extracting small (4 bytes)", big, "Successfully unpacked /dev/stdin"}),
       {{"small", "fits"}, {"big", kLarge}}},
      {"refused",
       whole_refused,
       lines({head, "Extracting small (4 bytes)", refused,
              "Unable to extract and create nodir/big."}),
       {{"small", "fits"}}},
      {"refused, short",
       whole_refused.substr(0, whole_refused.size() - 1),
       lines({head, "Extracting small (4 bytes)", refused,
              "Unable to extract nodir/big: read error"}),
       {{"small", "fits"}}},
      {"refused, small",
       pack({{"small", "fits"}, {"nodir/big", "b"}}),
       lines({head, "Extracting small (4 bytes)", "Extracting nodir/big (1 bytes)",
              "Unable to extract and create nodir/big."}),
       {{"small", "fits"}}},
  };
  const fs::path root = fresh_root("FromAPipe"), work = root / "work";
  for (const PipeCase& c : cases) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    fs::remove(root / "fed");
    write_file(root / "in.pack", c.pack);
    RunOptions options;
    options.merge_streams = true;
    // The mark is made only once the program has taken every byte: one that
    // stopped early would end the writer with SIGPIPE.
    options.piped_from = "(cat ../in.pack && : >../fed)";
    const Result r = run(root, work, {"/dev/stdin"}, options);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.status, c.out.find("Unable") == std::string::npos ? 0 : 1) << c.what;
    EXPECT_TRUE(fs::exists(root / "fed")) << c.what << ": the pack was not read to its end";
    Files after = list(work, work);
    // Compared whole, never printed: the item is megabytes.
    EXPECT_TRUE(after == c.after) << c.what << ": " << after.size() << " files";
  }
  fs::remove_all(root);
#endif
}

// Lines meant for standard output that are lost fail the run, after it has
// done its whole job on the files.
TEST(EndToEndStreams, UnwritableStandardOutput) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full and a shell that can close a stream";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  const fs::path root = fresh_root("UnwritableOut"), work = root / "work";
  const std::string whole = pack({{"a.txt", "alpha"}, {"big", kLarge}, {"z", ""}});
  const std::string failing = pack_header(2) + item({"a.txt", "alpha"}) + item_header(1, 10) + "b";
  const std::string lost = "Unable to write to standard output\n";
  for (const std::string out_to : {"/dev/full", "&-"}) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    write_file(work / "in.pack", whole);
    Result r = run(root, work, kArgs, {}, out_to);
    EXPECT_EQ(r.err, lost) << out_to;
    EXPECT_EQ(r.status, 1) << out_to;
    Files after = list(work, work);
    after.erase("in.pack");
    EXPECT_EQ(after, (Files{{"a.txt", "alpha"}, {"big", kLarge}, {"z", ""}})) << out_to;

    // After another failure, both are told, in the order they are known.
    write_file(work / "in.pack", failing);
    r = run(root, work, kArgs, {}, out_to);
    EXPECT_EQ(r.err, "Unable to extract b: read error\n" + lost) << out_to;
    EXPECT_EQ(r.status, 1) << out_to;

    // Nothing meant for standard output, nothing lost.
    r = run(root, work, {}, {}, out_to);
    EXPECT_EQ(r.err, "Usage: zedarorav <pack_file>\n") << out_to;
    EXPECT_EQ(r.status, 1) << out_to;
  }
  fs::remove_all(root);
#endif
}

#ifdef _WIN32
// What the pseudo-terminal around this run has received, as text: the
// console's own escape sequences (cursor hidden and shown, colours) taken out,
// but the cursor moved forward over blank cells, as wine draws some spaces,
// given as spaces; carriage returns taken out.
std::string received(const fs::path& typescript) {
  const std::string raw = read_file(typescript);
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      const std::size_t start = i + 2;
      for (i = start; i < raw.size() && (raw[i] < 0x40 || raw[i] > 0x7e);) ++i;
      if (i < raw.size() && raw[i] == 'C') {
        text.append(start == i ? 1 : std::stoul(raw.substr(start, i - start)), ' ');
      }
    } else if (raw[i] != '\r') {
      text += raw[i];
    }
  }
  return text;
}

struct ConsoleCase {
  unsigned code_page;
  std::vector<pack_writer::Item> items;  // the last one's name is refused
  std::string drawn;                     // in UTF-8, as the terminal receives it
  std::string redirected;                // both streams, bytes in the ANSI code page
};

// Names in the ANSI code page and a pack path outside it, drawn at a console
// as their characters, an error line too, in their order: bytes 0x80 to 0x9F
// are letters in code page 1252, and a trail byte 0x5C or 0x7C is no '\\' or
// '|' in 932; what converts to a control is drawn as '?'. Redirected, the
// bytes are what they always were. CTest runs this at a pseudo-terminal that
// script(1) makes around wine, once per code page, and the test reads what
// the terminal received from the typescript.
TEST(EndToEndConsole, DrawnAsCharacters) {
  const char* recorded = typescript();
  if (recorded == nullptr) GTEST_SKIP() << kNeedsConsole;
  DWORD mode = 0;
  ASSERT_NE(GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode), 0) << "no console";
  const ConsoleCase cases[] = {
      {1252,
       {{"Bob\x92s \x93"
         "draft\x94 \x96 \x80"
         "100.txt",
         "1"},
        {"caf\xe9.txt", "2"},
        {"a\x81z", "3"},
        {"\x80<x", "4"}},
       lines({u8"日本語.pack contains 4 files.", u8"Extracting Bob’s “draft” – €100.txt (1 bytes)",
              u8"Extracting café.txt (1 bytes)", "Extracting a?z (1 bytes)",
              u8"Extracting €<x (1 bytes)", u8"Unable to extract and create €<x."}),
       lines({"???.pack contains 4 files.",
              "Extracting Bob\x92s \x93"
              "draft\x94 \x96 \x80"
              "100.txt (1 bytes)",
              "Extracting caf\xe9.txt (1 bytes)", "Extracting a\x81z (1 bytes)",
              "Extracting \x80<x (1 bytes)", "Unable to extract and create \x80<x."})},
      {932,
       {{"\x95\x5c.txt", "1"}, {"\x83\x7c\x83\x8b.txt", "2"}, {"\x95\x5c<x", "3"}},
       lines({u8"日本語.pack contains 3 files.", u8"Extracting 表.txt (1 bytes)",
              u8"Extracting ポル.txt (1 bytes)", u8"Extracting 表<x (1 bytes)",
              u8"Unable to extract and create 表<x."}),
       lines({"\x93\xfa\x96\x7b\x8c\xea.pack contains 3 files.",
              "Extracting \x95\x5c.txt (1 bytes)", "Extracting \x83\x7c\x83\x8b.txt (1 bytes)",
              "Extracting \x95\x5c<x (1 bytes)", "Unable to extract and create \x95\x5c<x."})},
  };
  const ConsoleCase* c = nullptr;
  for (const ConsoleCase& each : cases) {
    if (each.code_page == GetACP()) c = &each;
  }
  ASSERT_NE(c, nullptr) << "no case for code page " << GetACP();
  const fs::path root = fresh_root("Console"), work = root / "work";
  const std::string path = u8"日本語.pack";
  write_file(work / fs::u8path(path), pack(c->items));

  const Result redirected = run(root, work, {path}, {0, true});
  EXPECT_EQ(redirected.out, c->redirected);
  EXPECT_EQ(redirected.status, 1);

  // The program's lines follow this one on the terminal.
  const std::string mark = "---the-program-at-the-console---\n";
  std::printf("\n%s", mark.c_str());
  std::fflush(stdout);
  RunOptions at_console;
  at_console.inherit_streams = true;
  EXPECT_EQ(run(root, work, {path}, at_console).status, 1);
  // The terminal may receive the last lines a moment after the program ends.
  std::string drawn;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (drawn.size() < c->drawn.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string text = received(fs::absolute(recorded));
    const std::size_t at = text.rfind(mark);
    drawn = at == std::string::npos ? "" : text.substr(at + mark.size());
  }
  EXPECT_EQ(drawn, c->drawn);
  fs::remove_all(root);
}

// Ctrl-C at the console ends the run with the status that says it was
// interrupted, never 0: a script that tests the status must not take a
// partial unpack for a whole one. The pack comes through a pipe that this
// test holds, so that the run is still waiting for the second item's data
// when the interrupt comes.
TEST(EndToEndConsole, InterruptIsNoSuccess) {
  if (typescript() == nullptr) GTEST_SKIP() << kNeedsConsole;
  const fs::path root = fresh_root("ConsoleInterrupt"), work = root / "work";
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\zedarorav-interrupt-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(outlive_interrupts(true));
  // Started directly, not through the command shell, whose own end under the
  // interrupt would stand in for the program's.
  std::wstring command =
      L"\"" + fs::path(ZEDARORAV_EXE).make_preferred().wstring() + L"\" " + pipe_name;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_NE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           work.wstring().c_str(), &startup, &process),
            0);
  const std::string bytes = pack_header(2) + item({"first", "1"}) + item_header(6, 100) + "second";
  DWORD written = 0;
  const bool fed =
      (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) &&
      WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  EXPECT_TRUE(fed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fed && !fs::exists(work / "first") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(work / "first"));
  // Now waiting for the second item's data.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
  // Should the interrupt not end the run, the end of its input does, and the
  // status tells.
  const bool ended = WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0;
  CloseHandle(pipe);
  WaitForSingleObject(process.hProcess, 20000);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  outlive_interrupts(false);
  EXPECT_TRUE(ended) << "the interrupt did not end the run";
  EXPECT_EQ(status, STATUS_CONTROL_C_EXIT);
  Files after = list(work, work);
  EXPECT_EQ(after, (Files{{"first", "1"}}));
  fs::remove_all(root);
}
#else
TEST(EndToEndConsole, DrawnAsCharacters) { GTEST_SKIP() << "a Windows console"; }
TEST(EndToEndConsole, InterruptIsNoSuccess) { GTEST_SKIP() << "a Windows console"; }
#endif

}  // namespace
}  // namespace e2e
