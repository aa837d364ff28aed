// Runs the real wordcount-cli binary on small files that each test writes into a fresh directory.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "posix_support.h"

namespace wordcount::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHint = "Try 'wordcount-cli --help' for more information.\n";

enum class Stdout { kCapture, kDevFull, kClosedPipe };

// What the tool's standard input is: /dev/null, a pipe holding given bytes, or a file.
struct Stdin {
  enum Kind { kNull, kPipe, kFile } kind = kNull;
  std::string bytes_or_path;
};
enum class Sigpipe { kDefault, kIgnored };

struct Result {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// A posix_spawn object, set up on construction and destroyed with its owner.
template <typename T, int (*kInit)(T*), int (*kDestroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { kInit(&object_); }
  ~SpawnObject() { kDestroy(&object_); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &object_; }

 private:
  T object_;
};

using SpawnActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                 ::posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// Reads both pipes to their ends at once, so that neither side can fill up and stall the child.
void Drain(UniqueFd& out_fd, std::string& out, UniqueFd& err_fd, std::string& err) {
  struct Stream {
    UniqueFd* fd;
    std::string* text;
  } streams[] = {{&out_fd, &out}, {&err_fd, &err}};
  char chunk[65536];
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    Stream* open[2];
    for (Stream& s : streams) {
      if (s.fd->get() < 0) continue;
      fds[count] = {s.fd->get(), POLLIN, 0};
      open[count++] = &s;
    }
    if (count == 0) return;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        open[i]->text->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open[i]->fd->Reset();
      }
    }
  }
}

// Runs the tool in `dir` with `args` under LC_ALL=C.UTF-8 and nothing else in its environment.
Result Run(const fs::path& dir, std::vector<std::string> args, Stdout stdout_to = Stdout::kCapture,
           Sigpipe sigpipe = Sigpipe::kDefault, const Stdin& stdin_from = {}) {
  Pipe out, err, in;
  // Closed before the start, so that the tool's first write surely finds no reader.
  if (stdout_to == Stdout::kClosedPipe) out.read_end.Reset();
  SpawnActions actions;
  switch (stdin_from.kind) {
    case Stdin::kNull:
      ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      break;
    case Stdin::kPipe:
      ::posix_spawn_file_actions_adddup2(actions.get(), in.read_end.get(), STDIN_FILENO);
      break;
    case Stdin::kFile:
      ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO,
                                         stdin_from.bytes_or_path.c_str(), O_RDONLY, 0);
      break;
  }
  switch (stdout_to) {
    case Stdout::kCapture:
    case Stdout::kClosedPipe:
      ::posix_spawn_file_actions_adddup2(actions.get(), out.write_end.get(), STDOUT_FILENO);
      break;
    case Stdout::kDevFull:
      ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
  }
  ::posix_spawn_file_actions_adddup2(actions.get(), err.write_end.get(), STDERR_FILENO);
  ::posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str());

  std::string program = WORDCOUNT_CLI_PATH;
  std::vector<char*> argv = {program.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string locale = "LC_ALL=C.UTF-8";
  char* envp[] = {locale.data(), nullptr};

  // An ignored signal stays ignored in the child; a default one is set so explicitly, in case
  // whatever runs the tests ignores SIGPIPE.
  SpawnAttributes attributes;
  sigset_t default_signals;
  sigemptyset(&default_signals);
  if (sigpipe == Sigpipe::kDefault) sigaddset(&default_signals, SIGPIPE);
  ::posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int spawned;
  {
    std::optional<IgnoreSigpipe> ignore;
    if (sigpipe == Sigpipe::kIgnored) ignore.emplace();
    spawned =
        ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp);
  }
  if (spawned != 0) throw std::runtime_error("posix_spawn: " + std::string(std::strerror(spawned)));
  out.write_end.Reset();
  err.write_end.Reset();
  in.read_end.Reset();
  if (stdin_from.kind == Stdin::kPipe) {
    // Small enough for the pipe's buffer, so writing it all first cannot stall.
    const std::string& bytes = stdin_from.bytes_or_path;
    if (::write(in.write_end.get(), bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
      throw std::runtime_error("cannot write the tool's standard input");
    }
  }
  in.write_end.Reset();

  Result result;
  Drain(out.read_end, result.out, err.read_end, result.err);
  const Ended ended = WaitFor(pid);
  result.exit_status = ended.exit_status;
  result.signal = ended.signal;
  return result;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Words: The the THE b n n ("a" is a delimiter) and, in other.txt, x y x.
    dir_.Write("pg1661.txt", "The the THE banana\r\n");
    dir_.Write("other.txt", "x y\nx");
    // UTF-16LE with a byte-order mark: x, a lone high surrogate, y; then a valid pair (U+1F600).
    dir_.Write("utf16.txt", std::string("\xFF\xFEx\0\x00\xD8y\0 \0\x3D\xD8\x00\xDE", 14));
  }

  Result Run(std::vector<std::string> args, Stdout stdout_to = Stdout::kCapture,
             Sigpipe sigpipe = Sigpipe::kDefault, const Stdin& stdin_from = {}) {
    return cli::Run(dir_.path(), std::move(args), stdout_to, sigpipe, stdin_from);
  }

  TempDir dir_;
};

struct OutputCase {
  std::vector<std::string> args;
  std::string out;
};

TEST_F(EndToEndTest, PrintsTheCount) {
  const OutputCase cases[] = {
      {{}, "b\t1\nn\t2\nthe\t1\nThe\t1\nTHE\t1\n"},
      {{"pg1661.txt"}, "b\t1\nn\t2\nthe\t1\nThe\t1\nTHE\t1\n"},
      {{"-i"}, "b\t1\nn\t2\nThe\t3\n"},
      {{"--ignore-case", "--sort", "count"}, "The\t3\nn\t2\nb\t1\n"},
      {{"--sort=count"}, "n\t2\nb\t1\nthe\t1\nThe\t1\nTHE\t1\n"},
      {{"other.txt"}, "x\t2\ny\t1\n"},
      {{"--", "other.txt"}, "x\t2\ny\t1\n"},
      {{"-i", "--json"},
       "[\n"
       "  {\"word\": \"b\", \"count\": 1},\n"
       "  {\"word\": \"n\", \"count\": 2},\n"
       "  {\"word\": \"The\", \"count\": 3}\n"
       "]\n"},
      // The collation puts the symbol before the letters.
      {{"utf16.txt"}, "\xF0\x9F\x98\x80\t1\nx\xEF\xBF\xBDy\t1\n"},
      {{"--json", "utf16.txt"},
       "[\n"
       "  {\"word\": \"\xF0\x9F\x98\x80\", \"count\": 1},\n"
       "  {\"word\": \"x\\ud800y\", \"count\": 1}\n"
       "]\n"},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Result result = Run(c.args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

struct StreamCase {
  const char* name;
  std::vector<std::string> args;
  Stdin stdin_from;
  std::string out;
};

// Standard input, pipes, devices and several files: the same words give the same rows as they
// would from one regular file.
TEST_F(EndToEndTest, ReadsStreamsAndSeveralFilesAsOneCorpus) {
  // THE first, so that the count ignoring case shows it so.
  dir_.Write("marked.txt", "\xEF\xBB\xBFTHE x\xC3\xA9");
  const StreamCase cases[] = {
      {"StdinPipe", {"-"}, {Stdin::kPipe, "x y\nx"}, "x\t2\ny\t1\n"},
      {"StdinFile", {"-"}, {Stdin::kFile, (dir_.path() / "other.txt").string()}, "x\t2\ny\t1\n"},
      {"DevStdin", {"/dev/stdin"}, {Stdin::kPipe, "x y\nx"}, "x\t2\ny\t1\n"},
      {"PipeWithMark", {"-"}, {Stdin::kPipe, std::string("\xFF\xFEx\0 \0x\0", 8)}, "x\t2\n"},
      {"PipeEndsAtNul", {"-"}, {Stdin::kPipe, std::string("x y\0z", 5)}, "x\t1\ny\t1\n"},
      {"NeverEndingStream", {"/dev/zero"}, {}, ""},
      {"TwoFilesAddUp", {"other.txt", "other.txt"}, {}, "x\t4\ny\t2\n"},
      // Each file has its own encoding; the first spelling seen, in argument order, is shown.
      {"EncodingsAndFirstSpelling",
       {"-i", "marked.txt", "pg1661.txt", "-", "utf16.txt"},
       {Stdin::kPipe, "the x\xFF"},
       "\xF0\x9F\x98\x80\t1\nb\t1\nn\t2\nTHE\t5\nx\xC3\xA9\t1\n"
       "x\xEF\xBF\xBDy\t1\n"  // the lone surrogate, which ICU orders before U+FFFD
       "x\xEF\xBF\xBD\t1\n"},
      {"Totals", {"--totals"}, {}, "words\t6\ndistinct\t5\n"},
      {"TotalsInJson",
       {"--totals", "-i", "--json", "pg1661.txt", "other.txt"},
       {},
       "{\"words\": 9, \"distinct\": 5}\n"},
      {"TotalsOfNothing", {"--totals", "/dev/null"}, {}, "words\t0\ndistinct\t0\n"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result result = Run(c.args, Stdout::kCapture, Sigpipe::kDefault, c.stdin_from);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(EndToEndTest, ReadsAFifoToItsEnd) {
  const fs::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The tool's open waits for this writer, as reading a FIFO always does.
  std::thread writer([&] {
    UniqueFd end(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    const std::string_view bytes = "x y\nx";
    if (end.get() >= 0) (void)!::write(end.get(), bytes.data(), bytes.size());
  });
  Result result = Run({"fifo"});
  writer.join();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "x\t2\ny\t1\n");
}

TEST_F(EndToEndTest, AFileThatFailsAmongGoodOnesPrintsNothing) {
  Result result = Run({"other.txt", "missing.txt", "pg1661.txt"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "wordcount-cli: Cannot open file \"" + dir_.path().string() +
                            "/missing.txt\". No such file or directory\n");
}

TEST_F(EndToEndTest, EmptyFileGivesNoRows) {
  dir_.Write("empty.txt", "");
  EXPECT_EQ(Run({"empty.txt"}).out, "");
  EXPECT_EQ(Run({"--json", "empty.txt"}).out, "[]\n");
}

TEST_F(EndToEndTest, FileThatCannotBeReadFailsWithNothingOnStdout) {
  fs::create_directory(dir_.path() / "folder");
  const std::string base = dir_.path().string();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"missing.txt"}, "Cannot open file \"" + base + "/missing.txt\". No such file or directory"},
      {{"--json", "folder"}, "Cannot open file \"" + base + "/folder\". Is a directory"},
  };
  for (const auto& [args, message] : cases) {
    Result result = Run(args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "wordcount-cli: " + message + "\n");
  }

  // Without a FILE the default input file is the one missing.
  fs::remove(dir_.path() / "pg1661.txt");
  Result result = Run({"-i"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "wordcount-cli: Cannot open file \"" + base +
                            "/pg1661.txt\". No such file or directory\n");
}

TEST_F(EndToEndTest, UsageErrorExitsWithTwoAndAHint) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--sort", "size"}, "invalid value 'size' for '--sort' (expected 'word' or 'count')"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"other.txt", ""}, "FILE must not be empty"},
  };
  for (const auto& [args, message] : cases) {
    Result result = Run(args);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "wordcount-cli: " + message + "\n" + std::string(kHint));
  }
}

TEST_F(EndToEndTest, HelpAndVersion) {
  Result version = Run({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "wordcount-cli " WORDCOUNT_VERSION "\n");
  EXPECT_EQ(version.err, "");

  Result help = Run({"-i", "--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: wordcount-cli ")) << help.out;
  EXPECT_EQ(help.err, "");
}

TEST_F(EndToEndTest, WriteErrorIsReported) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--version"}}) {
    Result result = Run(args, Stdout::kDevFull);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "wordcount-cli: write error: No space left on device\n");
  }
}

TEST_F(EndToEndTest, ClosedPipeEndsQuietly) {
  // With SIGPIPE at its default the signal ends the tool; with SIGPIPE ignored it sees EPIPE.
  Result killed = Run({}, Stdout::kClosedPipe, Sigpipe::kDefault);
  EXPECT_EQ(killed.signal, SIGPIPE);
  EXPECT_EQ(killed.err, "");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--json"}, {"--help"}}) {
    Result quiet = Run(args, Stdout::kClosedPipe, Sigpipe::kIgnored);
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(quiet.err, "");
  }
}

}  // namespace
}  // namespace wordcount::cli
