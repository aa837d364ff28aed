// Runs the real wordcount-cli binary for the tests of --merge, -z and the progress line: in a
// directory of the test's own, with LC_ALL=C.UTF-8 alone in its environment, standard input fed
// from a thread of the test's (so that it may be large, or slow), standard output and standard
// error captured (or standard error handed to a descriptor of the test's, such as a terminal).

#ifndef WORDCOUNT_TESTS_CLI_CLI_PROCESS_H_
#define WORDCOUNT_TESTS_CLI_CLI_PROCESS_H_

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "posix_support.h"

namespace wordcount::cli::process {

namespace fs = std::filesystem;

struct Result {
  int exit_status = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;  // empty when standard error went to the caller's descriptor
};

struct Invocation {
  std::vector<std::string> args;
  // Writes the tool's standard input to the descriptor it is given, which is closed after it
  // returns; nothing: standard input is /dev/null.
  std::function<void(int)> feed = nullptr;
  // The tool's standard error; nothing: a pipe, read into Result::err.
  std::optional<int> stderr_fd = std::nullopt;
};

// Feeds `bytes` in one go.
inline std::function<void(int)> Bytes(std::string bytes) {
  return [bytes = std::move(bytes)](int fd) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the tool stopped reading: its result tells why
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  };
}

// Reads `fd` to its end into `text`. A terminal's master side ends in EIO once the last
// descriptor of its slave is closed.
inline void ReadToEnd(int fd, std::string& text) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

inline Result RunCli(const fs::path& dir, const Invocation& call) {
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (call.feed) {
    ::posix_spawn_file_actions_adddup2(&actions, in.read_end.get(), STDIN_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, call.stderr_fd.value_or(err.write_end.get()),
                                     STDERR_FILENO);
  ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  std::string program = WORDCOUNT_CLI_PATH;
  std::vector<std::string> args = call.args;
  std::vector<char*> argv = {program.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string locale = "LC_ALL=C.UTF-8";
  char* envp[] = {locale.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
  in.read_end.Reset();
  out.write_end.Reset();
  err.write_end.Reset();

  Result result;
  {
    // Each end is read or written on a thread of its own, so that none can stall the tool.
    std::jthread feeder([&] {
      if (call.feed) {
        const IgnoreSigpipe ignore;
        call.feed(in.write_end.get());
      }
      in.write_end.Reset();
    });
    std::jthread errors([&] { ReadToEnd(err.read_end.get(), result.err); });
    ReadToEnd(out.read_end.get(), result.out);
  }
  result.exit_status = WaitFor(pid).exit_status;
  return result;
}

inline Result RunCli(const fs::path& dir, std::vector<std::string> args,
                     std::function<void(int)> feed = nullptr) {
  return RunCli(dir, Invocation{std::move(args), std::move(feed)});
}

}  // namespace wordcount::cli::process

#endif  // WORDCOUNT_TESTS_CLI_CLI_PROCESS_H_
