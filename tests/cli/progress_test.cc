// The progress line: shown on standard error when it is a terminal (here a pseudo-terminal) and
// a count runs for more than a second, erased before any output or message; forced either way
// by --progress and --no-progress. The input is a pipe fed slowly for about 1.5 s.

#include <pty.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"

namespace wordcount::cli::process {
namespace {

constexpr std::string_view kErase = "\r\x1b[K";

// A pseudo-terminal in raw mode, so that what the tool writes arrives as it is.
struct Terminal {
  Terminal() {
    int master_fd = -1;
    int slave_fd = -1;
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master_fd, &slave_fd, nullptr, &raw, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    master = UniqueFd(master_fd);
    slave = UniqueFd(slave_fd);
    ::fcntl(master_fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_fd, F_SETFD, FD_CLOEXEC);
  }
  UniqueFd master;
  UniqueFd slave;
};

// The rows of a table: "wb\t1" to "wp\t1" (no digit 0 or letter a, which delimit).
std::vector<std::string> Rows() {
  std::vector<std::string> rows;
  for (char c = 'b'; c <= 'p'; ++c) rows.push_back(std::string("w") + c + "\t1\n");
  return rows;
}

// The rows, one every 100 ms, and then `last`.
std::function<void(int)> Slowly(std::string last = "") {
  return [last](int fd) {
    for (const std::string& row : Rows()) {
      Bytes(row)(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Bytes(last)(fd);
  };
}

struct Outcome {
  Result result;
  std::string terminal;  // what reached the terminal, when standard error was one
};

Outcome RunCounting(const TempDir& dir, std::vector<std::string> args, bool on_terminal,
                    std::function<void(int)> feed = Slowly()) {
  Outcome run;
  if (!on_terminal) {
    run.result = RunCli(dir.path(), std::move(args), std::move(feed));
    return run;
  }
  Terminal terminal;
  std::jthread reader([&] { ReadToEnd(terminal.master.get(), run.terminal); });
  run.result = RunCli(dir.path(), {std::move(args), std::move(feed), terminal.slave.get()});
  // With the tool gone, closing the last slave descriptor ends the reader.
  terminal.slave.Reset();
  return run;
}

// The table merged: its rows as they were, in word order.
std::string ExpectedRows() {
  std::string rows;
  for (const std::string& row : Rows()) rows += row;
  return rows;
}

TEST(ProgressTest, ShowsTheLineOnATerminalAndErasesItBeforeTheOutput) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool on_terminal;
    bool shown;
  };
  const Case cases[] = {
      {"Terminal", {"--merge", "-"}, true, true},
      {"TerminalForced", {"--progress", "--merge", "-"}, true, true},
      {"TerminalSilenced", {"--merge", "--no-progress", "-"}, true, false},
      {"Pipe", {"--merge", "-"}, false, false},
      {"PipeForced", {"--merge", "-", "--progress"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = RunCounting(dir, c.args, c.on_terminal);
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.out, ExpectedRows());
    const std::string& line = c.on_terminal ? run.terminal : run.result.err;
    if (c.shown) {
      // Redrawn in place: a carriage return, the line, "erase to the end of the line"; at the
      // end erased, and nothing after that.
      EXPECT_TRUE(line.starts_with("\rwordcount-cli: ")) << line;
      EXPECT_NE(line.find(" read, "), std::string::npos) << line;
      EXPECT_NE(line.find(" of 1 file done, "), std::string::npos) << line;
      EXPECT_TRUE(line.ends_with(std::string(kErase))) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    } else {
      EXPECT_EQ(line, "");
    }
  }
}

TEST(ProgressTest, IsErasedBeforeAnErrorMessage) {
  TempDir dir;
  const Outcome run = RunCounting(dir, {"--merge", "-"}, true, Slowly("bad row\n"));
  EXPECT_EQ(run.result.exit_status, 1);
  EXPECT_EQ(run.result.out, "");
  EXPECT_TRUE(run.terminal.starts_with("\rwordcount-cli: ")) << run.terminal;
  EXPECT_TRUE(run.terminal.ends_with(
      std::string(kErase) +
      "wordcount-cli: standard input:16: no tab between the word and the count\n"))
      << run.terminal;
}

}  // namespace
}  // namespace wordcount::cli::process
