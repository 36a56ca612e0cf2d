// SPDX-License-Identifier: MIT
// Progress lines appear while the data they announce is still on its way: at
// once on a terminal, and before each large item elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#endif

#include "tests/e2e_harness.h"

namespace e2e {
namespace {

#ifndef _WIN32
// How long a step of the program may take before the test gives up on it:
// generous, for slow machines and valgrind. A passing test waits far less.
constexpr std::chrono::seconds kPatience{20};

// The program run on a pack that the test feeds through a FIFO, so that the
// test decides when each byte becomes readable. Standard output goes to
// `out_fd`; the error stream to root/stderr.
class FedRun {
 public:
  FedRun(const fs::path& root, const fs::path& work, int out_fd) {
    const fs::path fifo = work / "in.fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
      return;
    }
    pid_ = spawn(work, "in.fifo 2>" + quote((root / "stderr").string()), out_fd);
    // A write to a FIFO whose reader has died must fail, not end the test.
    old_sigpipe_ = std::signal(SIGPIPE, SIG_IGN);
    // The writing end opens once the program has opened the reading end; a
    // program that ends first is noticed instead of waited for.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while ((fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && !ended() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd_ >= 0) fcntl(fd_, F_SETFL, 0);
    EXPECT_GE(fd_, 0) << "the program never opened the FIFO";
  }
  ~FedRun() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::signal(SIGPIPE, old_sigpipe_);
  }
  bool ok() const { return fd_ >= 0; }
  pid_t pid() const { return pid_; }
  void feed(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ADD_FAILURE() << "the program stopped reading: " << std::strerror(errno);
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  // Ends the input and returns the exit status.
  int finish() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!reaped_ && waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
    return reaped_ ? exit_status(status_) : -1;
  }
  bool ended() {
    if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  void (*old_sigpipe_)(int) = SIG_DFL;
};

// Reads what the program has written so far, waiting until `text` is among
// it, the program has ended, or patience runs out. `more` appends what is
// there to read, waiting at most the given time for it.
bool wait_for_text(FedRun& run, std::string& seen, const std::string& text,
                   const std::function<void(std::string&, int)>& more) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || run.ended()) {
      more(seen, 0);
      return seen.find(text) != std::string::npos;
    }
    more(seen, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
  return true;
}

const std::string kHeld = std::string(2 * 1024 * 1024, 'h');  // 1 MiB or more: flushed before

// Each progress line is visible while the data it announces is still held
// back, so that a user sees what is being written and a killed run leaves a
// record: on a terminal for every line, elsewhere before each large item.
TEST(EndToEndProgress, OnATerminal) {
  const fs::path root = fresh_root("ProgressTerminal"), work = root / "work";
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0) << std::strerror(errno);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0) << std::strerror(errno);
  // Lines as written, without the terminal's "\r\n".
  termios mode{};
  tcgetattr(slave, &mode);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &mode);
  {
    FedRun fed(root, work, slave);
    close(slave);
    ASSERT_TRUE(fed.ok());
    const auto more = [master](std::string& seen, int wait_ms) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, wait_ms) <= 0) return;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    };
    std::string seen;
    fed.feed(pack_header(2) + item_header(5, 3) + "small");
    EXPECT_TRUE(wait_for_text(fed, seen, "Extracting small (3 bytes)\n", more)) << seen;
    fed.feed("abc" + item_header(3, static_cast<std::uint32_t>(kHeld.size())) + "big");
    EXPECT_TRUE(wait_for_text(fed, seen, "Extracting big (2097152 bytes)\n", more)) << seen;
    fed.feed(kHeld);
    const std::string all =
        lines({"in.fifo contains 2 files.", "Extracting small (3 bytes)",
               "Extracting big (2097152 bytes)", "Successfully unpacked in.fifo"});
    EXPECT_TRUE(wait_for_text(fed, seen, all, more)) << seen;
    EXPECT_EQ(fed.finish(), 0);
    EXPECT_EQ(seen, all);
  }
  close(master);
  EXPECT_EQ(read_file(root / "stderr"), "");
  EXPECT_EQ(read_file(work / "small"), "abc");
  EXPECT_EQ(read_file(work / "big"), kHeld);
  fs::remove_all(root);
}

TEST(EndToEndProgress, IntoAFile) {
  const fs::path root = fresh_root("ProgressFile"), work = root / "work";
  const fs::path out_path = root / "stdout";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0) << std::strerror(errno);
  {
    FedRun fed(root, work, out);
    close(out);
    ASSERT_TRUE(fed.ok());
    // A regular file is always ready to read, so it is looked at again
    // after a short pause until the text is there.
    const auto more = [&out_path](std::string& seen, int wait_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms / 10));
      seen = read_file(out_path);
    };
    std::string seen;
    fed.feed(pack_header(3) + item({"small", "abc"}) +
             item_header(3, static_cast<std::uint32_t>(kHeld.size())) + "big");
    const std::string head = lines({"in.fifo contains 3 files.", "Extracting small (3 bytes)",
                                    "Extracting big (2097152 bytes)"});
    EXPECT_TRUE(wait_for_text(fed, seen, head, more)) << seen;
    EXPECT_EQ(seen, head);
    fed.feed(kHeld + item({"last", "z"}));
    EXPECT_EQ(fed.finish(), 0);
  }
  EXPECT_EQ(read_file(out_path),
            lines({"in.fifo contains 3 files.", "Extracting small (3 bytes)",
                   "Extracting big (2097152 bytes)", "Extracting last (1 bytes)",
                   "Successfully unpacked in.fifo"}));
  EXPECT_EQ(read_file(root / "stderr"), "");
  EXPECT_EQ(read_file(work / "big"), kHeld);
  EXPECT_EQ(read_file(work / "last"), "z");
  fs::remove_all(root);
}

// The program's private memory in KiB (0 if it cannot be read).
long rss_anon_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return 0;
}

// An item from a pipe is written as it is read, through a piece of memory
// that small items share: a run waiting for its next item holds no more
// than before it.
TEST(EndToEndProgress, WaitingHoldsNoItemsMemory) {
#ifdef ZEDARORAV_SANITIZED
  GTEST_SKIP() << "a sanitizer keeps freed memory in quarantine";
#endif
  if (!wrapper().empty()) GTEST_SKIP() << "the wrapper's own memory hides the program's";
  const fs::path root = fresh_root("ProgressMemory"), work = root / "work";
  const std::string big(std::size_t{64} << 20, 'g');
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out, 0) << std::strerror(errno);
  FedRun fed(root, work, out);
  close(out);
  ASSERT_TRUE(fed.ok());
  fed.feed(pack_header(3) + item({"small", "abc"}));
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!fs::exists(work / "small") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const long before = rss_anon_kib(fed.pid());
  ASSERT_GT(before, 0) << "no RssAnon in /proc";
  fed.feed(item({"big", big}));
  deadline = std::chrono::steady_clock::now() + kPatience;
  // The item takes its name once the whole of it is there.
  long now = rss_anon_kib(fed.pid());
  while ((!fs::exists(work / "big") || now > before + 16 * 1024) && !fed.ended() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = rss_anon_kib(fed.pid());
  }
  ASSERT_FALSE(fed.ended()) << "the program did not wait for the last item";
  EXPECT_TRUE(fs::exists(work / "big"));
  EXPECT_LE(now, before + 16 * 1024) << "KiB held while waiting for the next item";
  fed.feed(item({"last", "z"}));
  EXPECT_EQ(fed.finish(), 0);
  EXPECT_EQ(read_file(root / "stderr"), "");
  EXPECT_TRUE(read_file(work / "big") == big);
  fs::remove_all(root);
}
#else
TEST(EndToEndProgress, WaitingHoldsNoItemsMemory) {
  GTEST_SKIP() << "reads the program's private memory in /proc, and needs a FIFO";
}
TEST(EndToEndProgress, OnATerminal) {
  GTEST_SKIP() << "needs a pseudo-terminal and a FIFO, which Windows does not have";
}
TEST(EndToEndProgress, IntoAFile) { GTEST_SKIP() << "needs a FIFO, which Windows does not have"; }
#endif

}  // namespace
}  // namespace e2e
