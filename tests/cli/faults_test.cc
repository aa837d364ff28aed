// Runs the real wordcount-cli binary against faults: reads that fail part-way (made by the
// read_fault_shim preload library), standard inputs that cannot be read, standard input named
// twice, a file whose size says 0, and memory that runs out while the output is made.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "posix_support.h"

namespace wordcount::cli {
namespace {

namespace fs = std::filesystem;

constexpr long long kMiB = 1 << 20;

// Distinct words of the letters b to z ("a" is a delimiter), ten to a line, about `bytes` long.
std::string Words(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 16);
  for (unsigned n = 0; text.size() < bytes; ++n) {
    for (unsigned v = n;; v /= 25) {
      text += static_cast<char>('b' + v % 25);
      if (v < 25) break;
    }
    text += n % 10 == 9 ? '\n' : ' ';
  }
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

constexpr int kDevNull = -1;  // Launch::stdin_fd: /dev/null
constexpr int kClosed = -2;   // Launch::stdin_fd: no descriptor 0 at all

// How the tool is started: its arguments, then what the setters change.
struct Launch {
  explicit Launch(std::vector<std::string> arguments) : args(std::move(arguments)) {}
  Launch& Env(std::vector<std::string> vars) { return env = std::move(vars), *this; }
  Launch& StdinBytes(std::string_view bytes) { return stdin_bytes = bytes, *this; }
  Launch& StdinFd(int fd) { return stdin_fd = fd, *this; }
  Launch& AddressSpace(rlim_t bytes) { return address_space = bytes, *this; }
  Launch& Cpus(std::size_t n) { return cpus = n, *this; }

  std::vector<std::string> args;
  std::vector<std::string> env;                 // NAME=value, besides LC_ALL=C.UTF-8
  std::optional<std::string_view> stdin_bytes;  // a pipe that a thread fills with these
  int stdin_fd = kDevNull;                      // else: an open descriptor, or kClosed
  rlim_t address_space = RLIM_INFINITY;
  std::size_t cpus = 0;  // 0: every processor this process may use; else the first this many
};

struct Result {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// The environment that makes reads fail: `target` is WORDCOUNT_FAULT_PATH=... or _FD=...
std::vector<std::string> FaultEnv(const std::string& target, long long after) {
  // ASan insists on coming first among the libraries, and the preloaded shim comes before it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" WORDCOUNT_FAULT_SHIM_PATH, target,
          "WORDCOUNT_FAULT_AFTER=" + std::to_string(after),
          "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"};
}

// Runs the tool in `dir`. fork() rather than posix_spawn(), which can set neither a limit nor
// the processors to run on.
Result Run(const fs::path& dir, Launch launch) {
  std::string program = WORDCOUNT_CLI_PATH;
  std::vector<char*> argv = {program.data()};
  for (std::string& arg : launch.args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  launch.env.push_back("LC_ALL=C.UTF-8");
  std::vector<char*> envp;
  for (std::string& var : launch.env) envp.push_back(var.data());
  envp.push_back(nullptr);

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (launch.cpus != 0) {
    cpu_set_t mine;
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) throw std::runtime_error("no affinity");
    std::size_t taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < launch.cpus; ++cpu) {
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &cpus);
        ++taken;
      }
    }
  }
  IgnoreSigpipe ignore;  // the tool may stop reading before its input ends
  Pipe out, err, in;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {  // only async-signal-safe calls from here on
    int stdin_fd = launch.stdin_bytes ? in.read_end.get() : launch.stdin_fd;
    if (stdin_fd == kDevNull) stdin_fd = ::open("/dev/null", O_RDONLY);
    if (stdin_fd == kClosed) {
      ::close(STDIN_FILENO);
    } else if (stdin_fd != STDIN_FILENO) {
      ::dup2(stdin_fd, STDIN_FILENO);
    }
    ::dup2(out.write_end.get(), STDOUT_FILENO);
    ::dup2(err.write_end.get(), STDERR_FILENO);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    const rlimit limit = {launch.address_space, launch.address_space};
    if (launch.address_space != RLIM_INFINITY) ::setrlimit(RLIMIT_AS, &limit);
    if (launch.cpus != 0) ::sched_setaffinity(0, sizeof cpus, &cpus);
    if (::chdir(dir.c_str()) == 0) ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  out.write_end.Reset();
  err.write_end.Reset();
  in.read_end.Reset();
  std::thread feeder([&] {
    for (std::string_view left = launch.stdin_bytes.value_or(""); !left.empty();) {
      const ssize_t n = ::write(in.write_end.get(), left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    in.write_end.Reset();
  });

  // Both pipes are read at once, so that neither can fill up and stall the tool.
  Result result;
  UniqueFd* fds[] = {&out.read_end, &err.read_end};
  std::string* texts[] = {&result.out, &result.err};
  std::vector<char> chunk(1 << 16);
  while (out.read_end.get() >= 0 || err.read_end.get() >= 0) {
    pollfd polled[2] = {{out.read_end.get(), POLLIN, 0}, {err.read_end.get(), POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    for (int i = 0; i < 2; ++i) {
      if (polled[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i]->get(), chunk.data(), chunk.size());
      if (n > 0) texts[i]->append(chunk.data(), static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EINTR)) fds[i]->Reset();
    }
  }
  feeder.join();
  const Ended ended = WaitFor(pid);
  result.exit_status = ended.exit_status;
  result.signal = ended.signal;
  return result;
}

class FaultsTest : public ::testing::Test {
 protected:
  Result Run(Launch launch) { return cli::Run(dir_.path(), std::move(launch)); }

  // Nothing on stdout, and exactly `message` on stderr.
  void ExpectFailure(const Result& result, const std::string& message) {
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out.size(), 0u) << result.out.substr(0, 80);
    EXPECT_EQ(result.err, "wordcount-cli: " + message + "\n");
  }

  TempDir dir_;
};

// Guards against a read error that is taken for the end of the file, so that a count of part of
// it is printed as if it were all: on the first of the chunks read on threads, on a later one,
// on one of the short last chunks of two threads, and in a file small enough to be read as one
// chunk.
TEST_F(FaultsTest, FailedReadOfAFileIsReported) {
  const std::string small = dir_.Write("small.txt", Words(3 * kMiB));
  std::string text;
  while (text.size() < 43'000'000) text += ReadAll(small);
  const std::string big = dir_.Write("big.txt", text);
  const struct {
    std::string file;
    long long after;
    std::vector<std::string> options;
    std::size_t cpus = 0;  // 0: every processor
  } cases[] = {
      {big, kMiB, {}},
      {big, 30'000'000, {}},
      {big, 30'000'000, {"--json"}},
      {big, 30'000'000, {"-i"}},
      {big, kMiB, {"--totals"}},
      {big, 42'500'000, {}, 2},
      {big, 42'500'000, {"-i"}, 2},
      {small, kMiB, {}},
      {small, kMiB, {"--json"}},
      {small, kMiB, {"--totals", "--json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " failing from " + std::to_string(c.after) + " " +
                 ::testing::PrintToString(c.options));
    // Named relative to the tool's directory; the message names it by its absolute path.
    std::vector<std::string> args = c.options;
    args.push_back(fs::path(c.file).filename().string());
    ExpectFailure(
        Run(Launch(args).Env(FaultEnv("WORDCOUNT_FAULT_PATH=" + c.file, c.after)).Cpus(c.cpus)),
        "Cannot read file \"" + c.file + "\". Input/output error");
  }

  // The shim itself changes nothing while no read reaches the fault.
  const Result clean = Run(Launch({"small.txt"}));
  const Result shimmed =
      Run(Launch({"small.txt"}).Env(FaultEnv("WORDCOUNT_FAULT_PATH=" + small, 4 * kMiB)));
  EXPECT_EQ(clean.exit_status, 0);
  EXPECT_EQ(shimmed.exit_status, 0);
  EXPECT_EQ(clean.out, shimmed.out);
}

// A read that fails in one of many files counted side by side, on every processor or on two, is
// reported naming that file, with nothing on stdout, whichever other files are still being
// counted; under -z too, where gzipped files are inflated side by side.
TEST_F(FaultsTest, AFailedReadAmongManyFilesIsReported) {
  std::vector<std::string> names;
  for (int n = 0; n < 300; ++n) {
    names.push_back("f" + std::to_string(n) + ".txt");
    dir_.Write(names.back(), Words(16 * 1024 + n));
  }
  std::vector<std::string> gzipped;
  for (int n = 0; n < 40; ++n) {
    gzipped.push_back(names[n] + ".gz");
    ASSERT_EQ(std::system(("gzip -c '" + (dir_.path() / names[n]).string() + "' > '" +
                           (dir_.path() / gzipped.back()).string() + "'")
                              .c_str()),
              0);
  }
  const struct {
    std::vector<std::string> options;
    const std::vector<std::string>* files;
    std::size_t failing;
    std::size_t cpus;
  } cases[] = {
      {{}, &names, 211, 0},           {{"-i"}, &names, 211, 0},  {{}, &names, 3, 2},
      {{"--totals"}, &names, 299, 0}, {{"-z"}, &gzipped, 25, 0},
  };
  for (const auto& c : cases) {
    const std::string failing = (dir_.path() / (*c.files)[c.failing]).string();
    SCOPED_TRACE(failing + " " + ::testing::PrintToString(c.options) + " on " +
                 std::to_string(c.cpus) + " cpus");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), c.files->begin(), c.files->end());
    ExpectFailure(
        Run(Launch(args).Env(FaultEnv("WORDCOUNT_FAULT_PATH=" + failing, 100)).Cpus(c.cpus)),
        "Cannot read file \"" + failing + "\". Input/output error");
  }
}

// Guards against a read error that the readers of count tables (--merge) and of compressed files
// (-z), which read their input themselves, would take for its end: from a file and a pipe.
TEST_F(FaultsTest, FailedReadOfATableOrACompressedFileIsReported) {
  std::string table;
  while (table.size() < 2 * kMiB) table += "bee\t3\ncee\t1\n";
  const std::string table_file = dir_.Write("table.txt", table);
  const std::string words = dir_.Write("words.txt", Words(3 * kMiB));
  const std::string gzipped = words + ".gz";
  ASSERT_EQ(std::system(("gzip -c '" + words + "' > '" + gzipped + "'").c_str()), 0)
      << "gzip (Debian's gzip package) makes the compressed fixture";
  ASSERT_GT(fs::file_size(gzipped), 256u * 1024);
  const struct {
    std::vector<std::string> args;
    std::string file;
  } cases[] = {
      {{"--merge", "table.txt"}, table_file},
      {{"--merge", "--json", "table.txt"}, table_file},
      {{"-z", "words.txt.gz"}, gzipped},
      {{"-z", "--totals", "words.txt.gz"}, gzipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ExpectFailure(Run(Launch(c.args).Env(FaultEnv("WORDCOUNT_FAULT_PATH=" + c.file, 64 * 1024))),
                  "Cannot read file \"" + c.file + "\". Input/output error");
  }
  for (const auto& [args, bytes] :
       {std::pair{std::vector<std::string>{"--merge", "-"}, ReadAll(table_file)},
        std::pair{std::vector<std::string>{"-z", "-"}, ReadAll(gzipped)}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ExpectFailure(
        Run(Launch(args).Env(FaultEnv("WORDCOUNT_FAULT_FD=0", 64 * 1024)).StdinBytes(bytes)),
        "Cannot read standard input. Input/output error");
  }
}

// Guards against a failed read of a pipe on standard input that is taken for its end.
TEST_F(FaultsTest, FailedReadOfStandardInputIsReported) {
  const std::string text = Words(3 * kMiB);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-"}, {"--json", "-"}, {"--totals", "-"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ExpectFailure(Run(Launch(args).Env(FaultEnv("WORDCOUNT_FAULT_FD=0", kMiB)).StdinBytes(text)),
                  "Cannot read standard input. Input/output error");
  }
}

// Guards against a standard input that cannot be read at all being counted as an empty one.
TEST_F(FaultsTest, UnreadableStandardInputIsReported) {
  const std::string file = dir_.Write("file.txt", "bee cee");
  const UniqueFd directory(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const UniqueFd write_only(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_GE(directory.get(), 0);
  ASSERT_GE(write_only.get(), 0);
  const struct {
    const char* name;
    int stdin_fd;
    std::string reason;
  } cases[] = {
      {"Directory", directory.get(), "Is a directory"},
      {"Closed", kClosed, "Bad file descriptor"},
      {"WriteOnly", write_only.get(), "Bad file descriptor"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-"}, {"--totals", "-"}}) {
      SCOPED_TRACE(std::string(c.name) + " " + ::testing::PrintToString(args));
      ExpectFailure(Run(Launch(args).StdinFd(c.stdin_fd)),
                    "Cannot read standard input. " + c.reason);
    }
  }
}

// Guards against standard input being read again when it is named twice (a regular file is read
// at offsets and so never moves on), and against reading a stream past the end of its text.
TEST_F(FaultsTest, StandardInputNamedTwiceCountsOnce) {
  const std::string file = dir_.Write("stdin.txt", "bee cee bee");
  {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    const Result twice = Run(Launch({"-", "-"}).StdinFd(fd.get()));
    EXPECT_EQ(twice.exit_status, 0);
    EXPECT_EQ(twice.out, "bee\t2\ncee\t1\n");
  }
  {
    // The tool shares the open file description, and so its offset, with this process.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    const Result once = Run(Launch({"-"}).StdinFd(fd.get()));
    EXPECT_EQ(once.out, "bee\t2\ncee\t1\n");
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 11);
  }
  const Result nul = Run(Launch({"-", "-"}).StdinBytes(std::string_view("bee\0cee dee", 11)));
  EXPECT_EQ(nul.exit_status, 0);
  EXPECT_EQ(nul.out, "bee\t1\n");

  const std::string text = Words(3 * kMiB);
  const Result piped_once = Run(Launch({"-"}).StdinBytes(text));
  const Result piped_twice = Run(Launch({"-", "-"}).StdinBytes(text));
  EXPECT_EQ(piped_once.exit_status, 0);
  EXPECT_EQ(piped_twice.exit_status, 0);
  EXPECT_FALSE(piped_once.out.empty());
  EXPECT_TRUE(piped_once.out == piped_twice.out);  // megabytes: no dump of them
}

// Guards against waiting for a stream to end after a NUL has ended its text: a pipe that holds
// "hello world" and a NUL, and is kept open, must be counted while it is still open. Should the
// tool wait, the pipe is closed after a deadline so that the test ends all the same, and fails.
TEST_F(FaultsTest, AStreamThatStallsAfterItsNulIsCountedWhileItIsOpen) {
  const struct {
    std::string bytes;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {std::string("hello world\0", 12), {"-"}, "hello\t1\nworld\t1\n"},
      {std::string("hello world\0more", 16), {"--totals", "-"}, "words\t2\ndistinct\t2\n"},
      // UTF-16LE after its mark: "x y", a NUL.
      {std::string("\xFF\xFEx\0 \0y\0\0\0", 10), {"-"}, "x\t1\ny\t1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.bytes));
    Pipe stalled;
    ASSERT_EQ(::write(stalled.write_end.get(), c.bytes.data(), c.bytes.size()),
              static_cast<ssize_t>(c.bytes.size()));
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;
    bool deadline_passed = false;
    std::thread deadline([&] {
      std::unique_lock lock(mutex);
      if (!finished_changed.wait_for(lock, std::chrono::seconds(20), [&] { return finished; })) {
        deadline_passed = true;
        stalled.write_end.Reset();
      }
    });
    const Result result = Run(Launch(c.args).StdinFd(stalled.read_end.get()));
    {
      const std::lock_guard lock(mutex);
      finished = true;
    }
    finished_changed.notify_one();
    deadline.join();
    EXPECT_FALSE(deadline_passed) << "the tool waited for the pipe to be closed";
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
}

// Guards against trusting st_size: a file of /proc says 0 but has content.
TEST_F(FaultsTest, FileWhoseSizeSaysZeroIsReadToItsEnd) {
  const std::string path = "/proc/cpuinfo";
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || status.st_size != 0) {
    GTEST_SKIP() << path << " is missing or has a size";
  }
  // Its content may change between two reads (a clock rate), so a mismatch is tried again.
  Result file, piped;
  for (int attempt = 0; attempt < 3; ++attempt) {
    file = Run(Launch({"--totals", path}));
    const std::string text = ReadAll(path);
    piped = Run(Launch({"--totals", "-"}).StdinBytes(text));
    if (file.out == piped.out) break;
  }
  EXPECT_EQ(file.exit_status, 0);
  EXPECT_EQ(piped.exit_status, 0);
  EXPECT_NE(piped.out, "words\t0\ndistinct\t0\n");
  EXPECT_EQ(file.out, piped.out);
}

// Guards against a partial output when memory runs out while it is made: the output is either
// complete or absent. Many rows, and a word of 30,000,000 letters among them that needs the
// memory; a ladder of address-space limits puts the shortage at different points. One processor,
// so that no threads (each with its stack and its malloc arena) make the use of memory vary.
TEST_F(FaultsTest, RunningOutOfMemoryLeavesNoPartialOutput) {
#ifdef WORDCOUNT_CLI_SANITIZED
  GTEST_SKIP() << "the sanitizer reserves more address space than any limit would allow";
#endif
  constexpr std::size_t kRows = 300'001;
  std::string text = Words(300'000 * 6);  // more than 300,000 distinct words, cut to that below
  std::size_t words = 0, end = 0;
  while (words < kRows - 1) {
    end = text.find_first_of(" \n", end) + 1;
    ++words;
  }
  text.resize(end);
  text += std::string(30'000'000, 'Q') + "\n";
  dir_.Write("memory.txt", text);

  // The same words in 40 files, counted side by side on four processors.
  std::vector<std::string> parts;
  for (std::size_t begin = 0, n = 0; begin < text.size(); ++n) {
    std::size_t end = std::min(text.size(), begin + text.size() / 40 + 1);
    end = text.find('\n', end) == std::string::npos ? text.size() : text.find('\n', end) + 1;
    parts.push_back("part" + std::to_string(n) + ".txt");
    dir_.Write(parts.back(), std::string_view(text).substr(begin, end - begin));
    begin = end;
  }
  text = {};

  for (rlim_t megabytes = 120; megabytes <= 400; megabytes += 20) {
    for (const bool json : {true, false}) {
      for (const bool side_by_side : {false, true}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB" + (json ? " --json" : "") +
                     (side_by_side ? ", 40 files" : ""));
        std::vector<std::string> args =
            side_by_side ? parts : std::vector<std::string>{"memory.txt"};
        if (json) args.push_back("--json");
        const Result result =
            Run(Launch(args).AddressSpace(megabytes << 20).Cpus(side_by_side ? 4 : 1));
        if (result.exit_status == 0) {
          const std::size_t lines = std::count(result.out.begin(), result.out.end(), '\n');
          EXPECT_EQ(lines, json ? kRows + 2 : kRows);
          if (json) {
            EXPECT_TRUE(result.out.ends_with("}\n]\n"));
          }
        } else {
          EXPECT_EQ(result.exit_status, 1) << result.err;
          EXPECT_EQ(result.out.size(), 0u) << result.err;
        }
      }
    }
  }
}

}  // namespace
}  // namespace wordcount::cli
