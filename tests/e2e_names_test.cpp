// SPDX-License-Identifier: MIT
// Item names and the pack path: what each platform refuses, double-byte code
// pages, and control characters shown safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/e2e_harness.h"

namespace e2e {
namespace {

// Names Windows cannot create, that open a device there, or that it would
// store under another name (it drops trailing dots and spaces). They are
// refused on Windows and are ordinary names elsewhere.
TEST(EndToEndNames, WindowsOnlyRefusals) {
#ifdef _WIN32
  const bool refused = true;
  // The superscripts below are Windows-1252 bytes; other code pages read them
  // as other characters.
  const bool superscripts = GetACP() == 1252;
#else
  const bool refused = false;
  const bool superscripts = true;
#endif
  std::vector<std::string> names = {
      "nul.txt", "CON",    "com1.log", "Lpt9",    "aux .txt", "prn.",        "Nul..", "d\\con",
      "a<b",     "a>b",    "ab:c",     "q\"uote", "a|b",      "what?",       "star*", "tab\tname",
      "...",     ".. ",    "d/. .",    "CONOUT$", "conin$",   "Conout$.log", "COM0",  "lpt0.txt",
      "x.",      "blank ", "d./x",     "d /x",    "d\\x. "};
  if (superscripts) {
    for (const char* name : {"COM\xb9", "lpt\xb2.txt", "Com\xb3 .x"}) names.push_back(name);
  }
  const fs::path root = fresh_root("WindowsNames"), work = root / "work";
  for (const std::string& name : names) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    fs::create_directory(work / "d");
    // Where these names are ordinary, "d./x" and "d /x" go into these.
    if (!refused) {
      fs::create_directory(work / "d.");
      fs::create_directory(work / "d ");
    }
    write_file(work / "in.pack", pack({{name, "data"}}));
    const Result r = run(root, work, kArgs);
    // A control character is printed as '?'.
    const std::string shown = name == "tab\tname" ? "tab?name" : name;
    const std::string head =
        lines({"in.pack contains 1 files.", "Extracting " + shown + " (4 bytes)"});
    Files after = list(work, work);
    for (const char* made : {"in.pack", "d/", "d./", "d /"}) after.erase(made);
    if (refused) {
      EXPECT_EQ(r.out, head) << name;
      EXPECT_EQ(r.err, "Unable to extract and create " + shown + ".\n") << name;
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(after, Files{}) << name;
    } else {
      std::string created = name;
      std::replace(created.begin(), created.end(), '\\', '/');
      EXPECT_EQ(r.out, head + lines({kSuccess})) << name;
      EXPECT_EQ(r.err, "") << name;
      EXPECT_EQ(after, (Files{{created, "data"}})) << name;
    }
  }
  // Names that only look like devices, or hold dots and spaces elsewhere, are
  // created everywhere.
  for (const std::string name : {"console.txt", "nul_.txt", "com10", "lpt10", "CONx", "CONOUT",
                                 "con$.txt", " lead", ".hidden", "a .b", "d/./x"}) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    fs::create_directory(work / "d");
    write_file(work / "in.pack", pack({{name, "data"}}));
    const Result r = run(root, work, kArgs);
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(read_file(work / name), "data") << name;
  }
  // An item whose name Windows would store as an earlier item's does not
  // overwrite that item's file.
  for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
  write_file(work / "in.pack", pack({{"report.txt", "first"}, {"report.txt.", "second"}}));
  const Result r = run(root, work, kArgs);
  const std::string head =
      lines({kContains2, "Extracting report.txt (5 bytes)", "Extracting report.txt. (6 bytes)"});
  Files after = list(work, work);
  after.erase("in.pack");
  if (refused) {
    EXPECT_EQ(r.out, head);
    EXPECT_EQ(r.err, "Unable to extract and create report.txt..\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after, (Files{{"report.txt", "first"}}));
  } else {
    EXPECT_EQ(r.out, head + lines({kSuccess}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after, (Files{{"report.txt", "first"}, {"report.txt.", "second"}}));
  }
  fs::remove_all(root);
}

#ifdef _WIN32
// Names in a double-byte ANSI code page, whose trail bytes may be 0x5C ('\\')
// or 0x7C ('|'): judged as characters, they are ordinary names. CTest runs
// this as e2e_names_code_page_932, in a Japanese locale of its own, where
// wine takes code page 932.
TEST(EndToEndNames, CodePage932) {
  if (std::getenv("ZEDARORAV_CODE_PAGE") == nullptr) {
    GTEST_SKIP() << "needs code page 932: CTest runs it as e2e_names_code_page_932";
  }
  ASSERT_EQ(GetACP(), 932u) << "the locale did not give code page 932";
  const std::string hyo = "\x95\x5c", yotei = "\x97\x5c\x92\xe8";    // 表, 予定
  const std::string point = "\x83\x7c\x83\x43\x83\x93\x83\x67.txt";  // ポイント.txt
  const fs::path root = fresh_root("CodePage932"), work = root / "work";
  fs::create_directory(work / fs::u8path(u8"予定"));
  write_file(work / fs::u8path(u8"日本語.pack"),
             pack({{hyo, "1"}, {yotei + hyo, "22"}, {point, "333"}, {yotei + "\\" + hyo, "4444"}}));
  const Result r = run(root, work, {u8"日本語.pack"});
  // The messages print the pack path in code page 932 too.
  const std::string path = "\x93\xfa\x96\x7b\x8c\xea.pack";
  EXPECT_EQ(
      r.out,
      lines({path + " contains 4 files.", "Extracting " + hyo + " (1 bytes)",
             "Extracting " + yotei + hyo + " (2 bytes)", "Extracting " + point + " (3 bytes)",
             "Extracting " + yotei + "\\" + hyo + " (4 bytes)", "Successfully unpacked " + path}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  Files after = list(work, work);
  after.erase(u8"日本語.pack");
  EXPECT_EQ(after, (Files{{u8"表", "1"},
                          {u8"予定表", "22"},
                          {u8"ポイント.txt", "333"},
                          {u8"予定/", ""},
                          {u8"予定/表", "4444"}}));

  // Bytes that are no character in code page 932 (a lead byte alone, one
  // with a wrong trail byte, an unassigned row), and the rules on characters.
  for (const std::string& name : {std::string("\x81"), std::string("a\x81 "),
                                  std::string("\x85\x40"), hyo + ".", hyo + " ", yotei + "./x"}) {
    for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
    write_file(work / "in.pack", pack({{name, "data"}}));
    const Result refused = run(root, work, kArgs);
    EXPECT_EQ(refused.out,
              lines({"in.pack contains 1 files.", "Extracting " + name + " (4 bytes)"}))
        << name;
    EXPECT_EQ(refused.err, "Unable to extract and create " + name + ".\n") << name;
    EXPECT_EQ(refused.status, 1) << name;
    EXPECT_EQ(list(work, work), (Files{{"in.pack", pack({{name, "data"}})}})) << name;
  }
  fs::remove_all(root);
}
#else
TEST(EndToEndNames, CodePage932) { GTEST_SKIP() << "ANSI code pages are Windows'"; }
#endif

#ifdef _WIN32
// A pack path with letters that the ANSI code page cannot spell is printed
// with one '?' for each, a surrogate pair too, never with a look-alike from
// Windows' best-fit tables: "W.pack" for "\u0174.pack" would name another
// file, and a fullwidth backslash would pass for a separator.
TEST(EndToEndNames, PackPathWithoutLookAlikes) {
  struct PathCase {
    const char* path;  // UTF-8
    const char* cp1252;
    const char* cp932;
  };
  const PathCase cases[] = {
      {u8"\u0174.pack", "?.pack", "?.pack"},
      {u8"\uff43\uff41\uff46\uff45.pack", "????.pack", "\x82\x83\x82\x81\x82\x86\x82\x85.pack"},
      {u8"a\uff3cb.pack", "a?b.pack",
       "a\x81\x5f"
       "b.pack"},
      {u8"\U0001d4b3\u0174.pack", "??.pack", "??.pack"},
  };
  const unsigned code_page = GetACP();
  if (code_page != 1252 && code_page != 932) GTEST_SKIP() << "no case for code page " << code_page;
  const fs::path root = fresh_root("PathLookAlikes"), work = root / "work";
  for (const PathCase& c : cases) {
    const std::string shown = code_page == 1252 ? c.cp1252 : c.cp932;
    write_file(work / fs::u8path(c.path), pack({}));
    const Result r = run(root, work, {c.path});
    EXPECT_EQ(r.out, lines({shown + " contains 0 files.", "Successfully unpacked " + shown}))
        << c.path;
    EXPECT_EQ(r.status, 0) << c.path;
  }
  fs::remove_all(root);
}
#else
TEST(EndToEndNames, PackPathWithoutLookAlikes) {
  GTEST_SKIP() << "the pack path is bytes on POSIX, printed as it is";
}
#endif

// Names with control characters cannot forge lines or drive the terminal:
// each such byte is printed as '?'. The file keeps its real name where the
// platform allows it.
TEST(EndToEndNames, ControlCharactersShownSafely) {
  const std::string forged = "readme.txt (5 bytes)\nSuccessfully unpacked evil.pack\n\x1b[8m";
  const std::string printed = "readme.txt (5 bytes)?Successfully unpacked evil.pack??[8m";
  const fs::path root = fresh_root("ControlCharacters"), work = root / "work";
  write_file(work / "in.pack", pack({{forged, "forged"}, {"plain", "p"}}));
  const Result r = run(root, work, kArgs);
#ifdef _WIN32
  EXPECT_EQ(r.out, lines({kContains2, "Extracting " + printed + " (6 bytes)"}));
  EXPECT_EQ(r.err, "Unable to extract and create " + printed + ".\n");
  EXPECT_EQ(r.status, 1);
#else
  EXPECT_EQ(r.out, lines({kContains2, "Extracting " + printed + " (6 bytes)",
                          "Extracting plain (1 bytes)", kSuccess}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(work / forged), "forged");

  // The pack path too, in the lines that name it.
  const std::string path = "in\t\x1b[1m.pack";
  fs::rename(work / "in.pack", work / path);
  const Result named = run(root, work, {path});
  EXPECT_EQ(named.out,
            lines({"in??[1m.pack contains 2 files.", "Extracting " + printed + " (6 bytes)",
                   "Extracting plain (1 bytes)", "Successfully unpacked in??[1m.pack"}));
  write_file(work / path, "not a pack at all");
  EXPECT_EQ(run(root, work, {path}).err, "in??[1m.pack isn't a pack file\n");
  EXPECT_EQ(run(root, work, {"no\rsuch"}).err, "Couldn't open no?such\n");

  // The C1 control characters, raw and in UTF-8, are one '?' each; letters in
  // UTF-8 keep their bytes, 0x80 to 0x9F among them. (On Windows those bytes
  // are letters of the ANSI code pages.)
  struct C1Case {
    std::string name, printed;
  };
  const C1Case c1_cases[] = {
      {"red\x9b"
       "31mRED",
       "red?31mRED"},
      {"\xc2\x9bKline", "?Kline"},
      {"overlong\xe0\x82\x9b", "overlong\xe0??"},
      {"caf\xc3\xa9 \xe2\x82\xac \xd0\x96", "caf\xc3\xa9 \xe2\x82\xac \xd0\x96"},
  };
  for (const auto& e : fs::directory_iterator(work)) fs::remove_all(e.path());
  std::vector<pack_writer::Item> items;
  std::string expected = lines({"in.pack contains 4 files."});
  Files files;
  for (const C1Case& c : c1_cases) {
    items.push_back({c.name, "x"});
    expected += lines({"Extracting " + c.printed + " (1 bytes)"});
    files[c.name] = "x";
  }
  expected += lines({kSuccess});
  write_file(work / "in.pack", pack(items));
  const Result c1 = run(root, work, kArgs);
  EXPECT_EQ(c1.out, expected);
  EXPECT_EQ(c1.err, "");
  Files after = list(work, work);
  after.erase("in.pack");
  EXPECT_EQ(after, files);
#endif
  fs::remove_all(root);
}

}  // namespace
}  // namespace e2e
