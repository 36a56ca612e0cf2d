// SPDX-License-Identifier: MIT
// The progress line of the packer and of the extractor at a terminal: shown
// once a run has taken a second, erased before every other line and at the
// end, cut to the terminal's width; never where the error stream is no
// terminal, nor with --no-progress. The runs are made long by builds whose
// reads of each piece wait (tests/slow_pack_main.cpp,
// tests/slow_extract_main.cpp) or by a pack fed slowly through a pipe, never
// by large files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cstdio>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#endif

#include "tests/e2e_harness.h"
#include "tests/pack_writer.h"

namespace e2e {
namespace {

const std::string kSlowPack = fs::absolute(ZEDARORAV_SLOW_PACK_EXE).make_preferred().string();
const std::string kSlowExtract = fs::absolute(ZEDARORAV_SLOW_EXTRACT_EXE).make_preferred().string();
const std::string kExtract = fs::absolute(ZEDARORAV_EXTRACT_EXE).make_preferred().string();

// Two files whose reads, at 25 ms a piece of 64 KiB, take more than a second
// each. The first's name is long enough, with its wide characters, that the
// line must be cut at 60 columns, where its own line fits; the second's is
// short, so that its line is drawn over a longer one.
#ifdef _WIN32
// Where the ANSI code page may spell no ideograph.
const std::string kFirst = "first-of-the-files-with-a-long-name.bin";
#else
const std::string kFirst = u8"first-日本語日本語日本語.bin";
#endif
const std::string kSecond = "second.bin";
constexpr std::size_t kFileSize = std::size_t{3} << 20;
constexpr std::size_t kColumns = 60;
constexpr char kDelay[] = "25";

// The tree to pack, in `work`/src.
void make_tree(const fs::path& work) {
  fs::create_directory(work / "src");
  write_file(work / "src" / fs::u8path(kFirst), std::string(kFileSize, 'a'));
  write_file(work / "src" / fs::u8path(kSecond), std::string(kFileSize, 'b'));
}

// The lines of -v, which go to the error stream while the line is shown.
const std::vector<std::string> kListed = {"src/" + kFirst, "src/" + kSecond};

void set_delay() {
#ifdef _WIN32
  SetEnvironmentVariableA("ZEDARORAV_TEST_PIECE_DELAY_MS", kDelay);
#else
  setenv("ZEDARORAV_TEST_PIECE_DELAY_MS", kDelay, 1);
#endif
}

// Redirected, the error stream holds the lines alone, the run as long.
TEST(EndToEndPackProgress, NoneWhereTheErrorStreamIsAFile) {
  const fs::path root = fresh_root("ProgressRedirected"), work = root / "work";
  make_tree(work);
  set_delay();
  const Result r =
      run_program(kSlowPack, root, work, {"-v", "--allow-unportable", "out.pack", "src"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, lines({kListed[0], kListed[1]}));
  EXPECT_EQ(r.out, "");
  fs::remove_all(root);
}

// The extractor's pack: the same two files, each read past a second, in a
// pack made in `work` as big.pack by the tests' own writer. Its length is
// what the line gives as the total read from a file.
const std::string kBigPack = "big.pack";
#ifdef _WIN32
const std::string kNull = "NUL";
#else
const std::string kNull = "/dev/null";
#endif
void make_pack(const fs::path& work) {
  fs::create_directories(work);
  write_file(work / kBigPack, pack_writer::pack({{kFirst, std::string(kFileSize, 'a')},
                                                 {kSecond, std::string(kFileSize, 'b')}}));
}

// What the extractor prints of big.pack with `args` where nothing is slow
// and no terminal is near, each line without its end: standard output's
// lines, then the error stream's; the error stream's alone with -O.
std::vector<std::string> extractor_lines(const std::vector<std::string>& args) {
  const fs::path root = fresh_root("ExtractLines"), work = root / "work";
  make_pack(work);
  const bool data_out = args[0] == "-O";
  const Result r = run_program(kExtract, root, work, args, {}, data_out ? kNull : "");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> found;
  std::string line;
  for (const char c : data_out ? r.err : r.out + r.err) {
    if (c != '\n') {
      line += c;
      continue;
    }
    found.push_back(line);
    line.clear();
  }
  fs::remove_all(root);
  return found;
}

// The lines of the extractor, as a redirected run prints them: a line drawn
// would stand among them as a carriage return.
TEST(EndToEndExtractProgress, NoneWhereTheErrorStreamIsAFile) {
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"-C", "out", kBigPack}},
      {{"-O", kBigPack}},
  };
  for (const auto& c : cases) {
    const fs::path root = fresh_root("ExtractRedirected"), work = root / "work";
    make_pack(work);
    set_delay();
    const bool data_out = c.args[0] == "-O";
    const Result r = run_program(kSlowExtract, root, work, c.args, {}, data_out ? "/dev/null" : "");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want;
    for (const std::string& line : extractor_lines(c.args)) want += line + "\n";
    EXPECT_EQ(data_out ? r.err : r.out + r.err, want);
    fs::remove_all(root);
  }
}
#ifndef _WIN32
// Whether a terminal draws the character that starts at text[i] two columns
// wide, for the names of these tests: CJK ideographs and kana.
std::size_t columns_at(const std::string& text, std::size_t i, std::size_t* length) {
  const auto b = static_cast<unsigned char>(text[i]);
  *length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (i + *length > text.size()) *length = 1;
  return b >= 0xE3 && b <= 0xE9 && *length == 3 ? 2 : 1;
}

// What a terminal `width` columns wide shows after receiving `text`: its
// rows, trailing spaces dropped; whether anything went past its last column
// (and so wrapped); and the rightmost column anything was drawn in.
struct Terminal {
  std::vector<std::string> rows;
  bool wrapped = false;
  std::size_t rightmost = 0;
  // The row's text each time a carriage return came, trailing spaces dropped.
  std::vector<std::string> before_return;
};

Terminal drawn_on(const std::string& text, std::size_t width) {
  std::vector<std::vector<std::string>> cells(1);
  std::size_t row = 0, col = 0;
  Terminal t;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\r') {
      std::string s;
      for (const std::string& c : cells[row]) s += c;
      while (!s.empty() && s.back() == ' ') s.pop_back();
      t.before_return.push_back(s);
      col = 0;
      ++i;
      continue;
    }
    if (text[i] == '\n') {
      cells.emplace_back();
      ++row;
      col = 0;
      ++i;
      continue;
    }
    std::size_t length = 1;
    const std::size_t w = columns_at(text, i, &length);
    if (col + w > width) {
      t.wrapped = true;
      cells.emplace_back();
      ++row;
      col = 0;
    }
    std::vector<std::string>& line = cells[row];
    if (line.size() < col + w) line.resize(col + w, " ");
    line[col] = text.substr(i, length);
    if (w == 2) line[col + 1] = "";
    t.rightmost = std::max(t.rightmost, col + w);
    col += w;
    i += length;
  }
  for (const auto& line : cells) {
    std::string s;
    for (const std::string& c : line) s += c;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    t.rows.push_back(s);
  }
  return t;
}

// The pieces of `text` between carriage returns and line ends that hold
// `mark`: the progress lines drawn.
std::vector<std::string> drawn(const std::string& text, const std::string& mark) {
  std::vector<std::string> found;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    const std::string piece = text.substr(start, i - start);
    if (piece.find(mark) != std::string::npos) found.push_back(piece);
    start = i + 1;
  }
  return found;
}

// The packer's lines drawn, which tell of the total, 6.0 MiB.
std::vector<std::string> draws(const std::string& text) { return drawn(text, " of 6.0 MiB"); }

// The program run at a pseudo-terminal `columns` wide, its standard output
// there and its error stream where `args` sends it ("2>&1": there too); what
// the terminal received, as it came (the pty's "\r\n" kept).
// `once_drawn`, where given, is called with the program's pid and the
// master's descriptor when the first progress line has come.
std::string at_terminal(const std::string& exe, const fs::path& work, const std::string& args,
                        int* status, const std::function<void(pid_t, int)>& once_drawn = nullptr) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master, 0) << std::strerror(errno);
  if (master < 0) return {};
  grantpt(master);
  unlockpt(master);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(slave, 0) << std::strerror(errno);
  const struct winsize size = {1000, static_cast<unsigned short>(kColumns), 0, 0};
  EXPECT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0) << std::strerror(errno);
  set_delay();
  const pid_t pid = spawn_program(exe, work, args, slave);
  close(slave);
  std::string seen;
  bool once_drawn_called = false;
  // Read until the program, the slave's last holder, has ended.
  while (true) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    if (once_drawn && !once_drawn_called && !draws(seen).empty()) {
      once_drawn(pid, master);
      once_drawn_called = true;
    }
  }
  *status = wait_for(pid);
  close(master);
  return seen;
}

// Shown past the first second, redrawn from the copy loop while each file is
// read, each time over the whole of the line before; erased before each line
// of -v and at the end, so that the terminal holds those lines alone; cut
// short of the width, which it never wraps past, a wide character counting
// two columns.
TEST(EndToEndPackProgress, AtATerminal) {
  const struct {
    const char* args;
    std::vector<std::string> rows;
  } cases[] = {
      {"-v --allow-unportable out.pack src 2>&1", {kListed[0], kListed[1], ""}},
      {"--allow-unportable out.pack src 2>&1", {""}},
  };
  for (const auto& c : cases) {
    const fs::path root = fresh_root("ProgressTerminal"), work = root / "work";
    make_tree(work);
    int status = -1;
    const std::string seen = at_terminal(kSlowPack, work, c.args, &status);
    EXPECT_EQ(status, 0) << seen;
    const std::vector<std::string> drawn = draws(seen);
    ASSERT_FALSE(drawn.empty()) << "no progress line: " << seen;
    bool first = false, second = false;
    for (const std::string& d : drawn) {
      first = first || d.find("first-") != std::string::npos;
      second = second || d.find(kSecond) != std::string::npos;
    }
    EXPECT_TRUE(first) << "not redrawn while the first file was read: " << seen;
    EXPECT_TRUE(second) << seen;
    const Terminal t = drawn_on(seen, kColumns);
    EXPECT_FALSE(t.wrapped) << seen;
    // Cut at the last column but one, or before a wide character that would
    // cross it.
    EXPECT_GE(t.rightmost, kColumns - 2) << seen;
    EXPECT_LE(t.rightmost, kColumns - 1) << seen;
    // Each line, once drawn, stands alone on its row: nothing is left of a
    // longer one before it.
    std::vector<std::string> trimmed;
    for (std::string d : drawn) {
      while (!d.empty() && d.back() == ' ') d.pop_back();
      trimmed.push_back(d);
    }
    for (const std::string& row : t.before_return) {
      if (row.find(" of 6.0 MiB") == std::string::npos) continue;
      EXPECT_NE(std::find(trimmed.begin(), trimmed.end(), row), trimmed.end()) << row;
    }
    EXPECT_EQ(t.rows, c.rows) << seen;
    EXPECT_EQ(read_file(work / "out.pack").size(),
              16 + 2 * (16 + kFileSize) + 4 + kFirst.size() + 4 + kSecond.size());
    fs::remove_all(root);
  }
}

// --no-progress: the lines alone, with no carriage return but the
// terminal's own before each line end.
// A signal that ends the run blanks the line first, so that what the shell
// prints next starts on a clean row; nothing of the pack is left.
TEST(EndToEndPackProgress, ErasedWhenASignalEndsTheRun) {
  const fs::path root = fresh_root("ProgressSignal"), work = root / "work";
  make_tree(work);
  int status = -1;
  const std::string seen = at_terminal(kSlowPack, work, "--allow-unportable out.pack src 2>&1",
                                       &status, [](pid_t pid, int) { kill(pid, SIGINT); });
  EXPECT_EQ(status, 128 + SIGINT) << seen;
  ASSERT_FALSE(draws(seen).empty()) << seen;
  const Terminal t = drawn_on(seen, kColumns);
  EXPECT_EQ(t.rows.back(), "") << seen;
  EXPECT_FALSE(fs::exists(work / "out.pack"));
  fs::remove_all(root);
}

// A terminal made narrower while the line is shown: the line and its
// blanking keep within the new width, and never wrap there.
TEST(EndToEndPackProgress, TerminalMadeNarrower) {
  const fs::path root = fresh_root("ProgressNarrower"), work = root / "work";
  make_tree(work);
  constexpr unsigned short kNarrow = 30;
  int status = -1;
  const std::string seen = at_terminal(
      kSlowPack, work, "--allow-unportable out.pack src 2>&1", &status, [&](pid_t, int master) {
        const struct winsize narrow = {1000, kNarrow, 0, 0};
        EXPECT_EQ(ioctl(master, TIOCSWINSZ, &narrow), 0) << std::strerror(errno);
      });
  EXPECT_EQ(status, 0) << seen;
  // The last piece drawn, the blanking at the end, within the new width.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), '\r') << seen;
  const std::size_t last = seen.size() - 1;
  ASSERT_NE(last, std::string::npos) << seen;
  const std::size_t before = seen.find_last_of('\r', last - 1);
  ASSERT_NE(before, std::string::npos) << seen;
  const std::string blank = seen.substr(before + 1, last - before - 1);
  EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << seen;
  EXPECT_LT(blank.size(), kNarrow) << seen;
  fs::remove_all(root);
}

TEST(EndToEndPackProgress, NoProgressAtATerminal) {
  const fs::path root = fresh_root("ProgressOff"), work = root / "work";
  make_tree(work);
  int status = -1;
  const std::string seen = at_terminal(
      kSlowPack, work, "-v --allow-unportable --no-progress out.pack src 2>&1", &status);
  EXPECT_EQ(status, 0) << seen;
  EXPECT_EQ(seen, kListed[0] + "\r\n" + kListed[1] + "\r\n");
  fs::remove_all(root);
}

// The extractor's lines drawn at a terminal, which tell of a rate.
std::vector<std::string> rated(const std::string& text) { return drawn(text, "/s  "); }

// big.pack written into the fifo `fifo` by a process of its own, a piece of
// 64 KiB each 25 ms, as a slow source would; its id.
pid_t fed_slowly(const fs::path& work, const fs::path& fifo) {
  const std::string bytes = read_file(work / kBigPack);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = open(fifo.c_str(), O_WRONLY);
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  for (std::size_t at = 0; fd >= 0 && at < bytes.size(); at += kPiece) {
    usleep(25000);
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
  }
  _exit(0);
}

// Drawn past the first second, while the first item is written and with
// the name of each, the total where the pack is a file (its whole length,
// the pack starting at its first byte), bytes and rate alone from a pipe;
// erased before each line and at the end, so that the terminal holds the
// lines alone; cut short of the width. The items passed by count as done.
// With -O the data goes elsewhere and the line to the terminal.
TEST(EndToEndExtractProgress, AtATerminal) {
  const std::string total = " of 6.0 MiB  ";  // 16 + 2 * (16 + 3 MiB) + the names' bytes
  const struct {
    const char* name;
    bool fed;  // the pack on "-" from a fifo, fed slowly, to the real build
    std::string args;
    std::vector<std::string> printed;  // the extractor's arguments for its lines
    bool with_total;
    bool first_drawn;
  } cases[] = {
      {"file", false, "-C out big.pack 2>&1", {"-C", "out", kBigPack}, true, true},
      {"-O", false, "-O big.pack 2>&1 >data", {"-O", kBigPack}, true, true},
      {"NAME",
       false,
       "-C out big.pack " + kSecond + " 2>&1",
       {"-C", "out", kBigPack, kSecond},
       true,
       false},
      {"pipe", true, "-C out - <feed 2>&1", {"-C", "out", kBigPack}, false, true},
  };
  for (const auto& c : cases) {
    // Under qemu a forked child of the test, the feeder, spins instead of
    // writing (qemu's fork of a process with threads): the file cases serve.
    if (c.fed && !kEmulator.empty()) continue;
    std::vector<std::string> rows;
    for (std::string line : extractor_lines(c.printed)) {
      // From the pipe, the pack's lines name it "-".
      for (std::size_t at; c.fed && (at = line.find(kBigPack)) != std::string::npos;) {
        line.replace(at, kBigPack.size(), "-");
      }
      rows.push_back(line);
    }
    rows.push_back("");
    const fs::path root = fresh_root("ExtractTerminal"), work = root / "work";
    make_pack(work);
    pid_t feeder = -1;
    if (c.fed) {
      ASSERT_EQ(mkfifo((work / "feed").c_str(), 0600), 0) << std::strerror(errno);
      feeder = fed_slowly(work, work / "feed");
      ASSERT_GT(feeder, 0);
    }
    int status = -1;
    const std::string seen = at_terminal(c.fed ? kExtract : kSlowExtract, work, c.args, &status);
    if (feeder > 0) waitpid(feeder, nullptr, 0);
    EXPECT_EQ(status, 0) << c.name << ": " << seen;
    const std::vector<std::string> drawn = rated(seen);
    ASSERT_FALSE(drawn.empty()) << c.name << ": no progress line: " << seen;
    bool first = false, second = false;
    for (const std::string& d : drawn) {
      first = first || d.find("first-") != std::string::npos;
      second = second || d.find(kSecond) != std::string::npos;
      EXPECT_EQ(d.find(total) != std::string::npos, c.with_total) << c.name << ": " << d;
      // The first item, passed by, counts as done before the second's start.
      if (!c.first_drawn) {
        const std::size_t sign = d.find('%');
        const std::size_t from = d.rfind(' ', sign);
        ASSERT_NE(sign, std::string::npos) << d;
        EXPECT_GE(std::stoi(d.substr(from + 1, sign - from - 1)), 50) << c.name << ": " << d;
      }
    }
    EXPECT_EQ(first, c.first_drawn) << c.name << ": " << seen;
    EXPECT_TRUE(second) << c.name << ": " << seen;
    const Terminal t = drawn_on(seen, kColumns);
    EXPECT_FALSE(t.wrapped) << c.name << ": " << seen;
    EXPECT_LE(t.rightmost, kColumns - 1) << c.name << ": " << seen;
    EXPECT_EQ(t.rows, rows) << c.name << ": " << seen;
    fs::remove_all(root);
  }
}

// --no-progress: the lines alone, with no carriage return but the
// terminal's own before each line end.
TEST(EndToEndExtractProgress, NoProgressAtATerminal) {
  std::string want;
  for (const std::string& line : extractor_lines({"-C", "out", kBigPack})) want += line + "\r\n";
  const fs::path root = fresh_root("ExtractOff"), work = root / "work";
  make_pack(work);
  int status = -1;
  set_delay();
  const std::string seen =
      at_terminal(kSlowExtract, work, "--no-progress -C out big.pack 2>&1", &status);
  EXPECT_EQ(status, 0) << seen;
  EXPECT_EQ(seen, want);
  fs::remove_all(root);
}

TEST(EndToEndConsole, PackProgress) { GTEST_SKIP() << "a Windows console"; }
TEST(EndToEndConsole, ExtractProgress) { GTEST_SKIP() << "a Windows console"; }
#else
TEST(EndToEndPackProgress, AtATerminal) {
  GTEST_SKIP() << "a POSIX pseudo-terminal; EndToEndConsole.PackProgress draws it at a console";
}
TEST(EndToEndPackProgress, NoProgressAtATerminal) {
  GTEST_SKIP() << "a POSIX pseudo-terminal; EndToEndConsole.PackProgress draws it at a console";
}
TEST(EndToEndPackProgress, ErasedWhenASignalEndsTheRun) {
  GTEST_SKIP() << "a POSIX signal at a pseudo-terminal; no console event is sent under wine here";
}
TEST(EndToEndPackProgress, TerminalMadeNarrower) {
  GTEST_SKIP() << "a POSIX pseudo-terminal resized; wine's console is not resized here";
}
TEST(EndToEndExtractProgress, AtATerminal) {
  GTEST_SKIP() << "a POSIX pseudo-terminal; EndToEndConsole.ExtractProgress draws it at a console";
}
TEST(EndToEndExtractProgress, NoProgressAtATerminal) {
  GTEST_SKIP() << "a POSIX pseudo-terminal; EndToEndConsole.ExtractProgress draws it at a console";
}

// What the console shows from the row after the one that reads `mark` to
// the cursor's row, each without its trailing spaces (ASCII only).
std::vector<std::string> rows_after(const std::string& mark) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out, &info)) return {"no screen buffer"};
  std::vector<std::string> rows;
  for (SHORT y = info.dwCursorPosition.Y; y >= 0; --y) {
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &got);
    row.resize(got);
    while (!row.empty() && row.back() == L' ') row.pop_back();
    const std::string text(row.begin(), row.end());
    if (text == mark) return std::vector<std::string>(rows.rbegin(), rows.rend());
    rows.push_back(text);
  }
  return {"no row reads " + mark};
}

// What the terminal around the console received after `mark`, its escape
// sequences dropped (the console draws with its own), as pieces between
// carriage returns and line ends.
std::vector<std::string> received_after(const std::string& mark) {
  const std::string raw = read_file(fs::absolute(typescript()));
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      for (i += 2; i < raw.size() && (raw[i] < 0x40 || raw[i] > 0x7e);) ++i;
    } else {
      text += raw[i];
    }
  }
  const std::size_t at = text.rfind(mark);
  std::vector<std::string> pieces(1);
  for (std::size_t i = at == std::string::npos ? text.size() : at + mark.size(); i < text.size();
       ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (!pieces.back().empty()) pieces.emplace_back();
    } else {
      pieces.back() += text[i];
    }
  }
  return pieces;
}

// Each run at the console of the program, a slow build, in `work` with the
// arguments of a case, after the case's mark: the console then holds
// `rows`, and the terminal around it received progress lines, which tell of
// the total, 6.0 MiB, only where the case shows them, one while the first
// file is read, the widest one column short of the console's `width`.
struct ConsoleCase {
  const char* mark;
  std::vector<std::string> args;
  bool shown;
};
void expect_drawn_at_console(const std::string& program, const fs::path& root, const fs::path& work,
                             const std::vector<ConsoleCase>& cases,
                             const std::vector<std::string>& rows, std::size_t width) {
  set_delay();
  RunOptions at_console;
  at_console.inherit_streams = true;
  for (const ConsoleCase& c : cases) {
    std::printf("\n%s\n", c.mark);
    std::fflush(stdout);
    EXPECT_EQ(run_program(program, root, work, c.args, at_console).status, 0) << c.mark;
    // The terminal may receive the last lines a moment after the program ends.
    std::vector<std::string> shown;
    for (int tries = 0; tries < 100; ++tries) {
      shown = rows_after(c.mark);
      if (shown.size() >= rows.size()) break;
      Sleep(50);
    }
    EXPECT_EQ(shown, rows) << c.mark;
    std::size_t drawn = 0, widest = 0;
    bool first = false;
    for (const std::string& piece : received_after(c.mark)) {
      if (piece.find(" of 6.0 MiB") == std::string::npos) continue;
      ++drawn;
      widest = std::max(widest, piece.size());
      first = first || piece.find("first-") != std::string::npos;
    }
    if (!c.shown) {
      EXPECT_EQ(drawn, 0u) << c.mark;
      continue;
    }
    EXPECT_GT(drawn, 0u) << c.mark << ": no progress line";
    EXPECT_TRUE(first) << c.mark << ": not drawn while the first file was read";
    EXPECT_EQ(widest, width - 1) << c.mark;
  }
}

// The width of the console that the test runs at, which comes from the
// terminal around it (CTest sets 60 columns); 0 where there is none.
std::size_t console_width() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return static_cast<std::size_t>(info.dwSize.X);
}

// At a console, drawn by WriteConsoleW with carriage returns and spaces:
// shown past the first second, cut short of the console's width, erased
// before each line of -v and at the end, so that the console holds those
// lines alone; none with --no-progress. CTest runs it at a console, as
// EndToEndConsole.DrawnAsCharacters.
TEST(EndToEndConsole, PackProgress) {
  if (typescript() == nullptr) {
    GTEST_SKIP()
        << "needs a console on a pseudo-terminal: CTest runs it as e2e_console_pack_progress";
  }
  const std::size_t width = console_width();
  ASSERT_EQ(width, kColumns);
  const fs::path root = fresh_root("ConsoleProgress"), work = root / "work";
  make_tree(work);
  expect_drawn_at_console(
      kSlowPack, root, work,
      {{"---progress-at-the-console---", {"-v", "out.pack", "src"}, true},
       {"---no-progress-at-the-console---", {"-v", "--no-progress", "out.pack", "src"}, false}},
      {kListed[0], kListed[1], ""}, width);
  fs::remove_all(root);
}

// The extractor at a console, as the packer, with the pack's total: the
// console holds its lines alone, a line longer than the console on two rows.
TEST(EndToEndConsole, ExtractProgress) {
  if (typescript() == nullptr) {
    GTEST_SKIP()
        << "needs a console on a pseudo-terminal: CTest runs it as e2e_console_pack_progress";
  }
  const std::size_t width = console_width();
  ASSERT_EQ(width, kColumns);
  std::vector<std::string> rows;
  for (const std::string& line : extractor_lines({"-C", "out", kBigPack})) {
    for (std::size_t at = 0; at == 0 || at < line.size(); at += width) {
      std::string row = line.substr(at, width);
      while (!row.empty() && row.back() == ' ') row.pop_back();  // as rows_after() reads it
      rows.push_back(row);
    }
  }
  rows.push_back("");
  const fs::path root = fresh_root("ConsoleExtract"), work = root / "work";
  make_pack(work);
  expect_drawn_at_console(kSlowExtract, root, work,
                          {{"---extract-progress-at-the-console---", {"-C", "out", kBigPack}, true},
                           {"---extract-no-progress-at-the-console---",
                            {"--no-progress", "-C", "out", kBigPack},
                            false}},
                          rows, width);
  fs::remove_all(root);
}
#endif

}  // namespace
}  // namespace e2e
