#include "commandline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QByteArray>

#include "windowinput.h"

namespace wordcount::app {
namespace {

constexpr char kProgram[] = "wordcount";

// The first --help or --version among `arguments` (the program's name left out).
CommandLineRequest FirstRequest(const std::vector<std::string_view>& arguments) {
  for (const std::string_view arg : arguments) {
    if (arg == "--help") return CommandLineRequest::kHelp;
    if (arg == "--version") return CommandLineRequest::kVersion;
  }
  return CommandLineRequest::kOpenWindow;
}

// What QApplication leaves of argv[1] .. argv[argc - 1] once it has taken its own options and
// their values, which change from one Qt to the next. It reads them on the offscreen platform,
// which needs no display; "-platform offscreen" comes last, so that it wins over one given
// before, and the variable holds for when a Qt option that takes a value comes last and takes
// "-platform" as its value. The options of one platform plugin alone (xcb's -display and -name)
// are left there, with their values.
std::vector<std::string> LeftByQt(int argc, const char* const* argv) {
  std::vector<std::string> strings(argv, argv + argc);
  strings.insert(strings.end(), {"-platform", "offscreen"});
  std::vector<char*> pointers;
  for (std::string& string : strings) pointers.push_back(string.data());
  pointers.push_back(nullptr);
  int count = static_cast<int>(strings.size());

  const bool had_platform = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<std::string> left;
  {
    const QApplication probe(count, pointers.data());
    left.assign(pointers.begin() + 1, pointers.begin() + count);
  }
  if (had_platform) {
    qputenv("QT_QPA_PLATFORM", platform);
  } else {
    qunsetenv("QT_QPA_PLATFORM");
  }
  return left;
}

}  // namespace

CommandLineRequest ParseCommandLine(int argc, const char* const* argv) {
  // Qt's options only take arguments away: without either option among all of them, the window
  // opens whatever Qt takes, and Qt need not be asked.
  if (FirstRequest({argv + 1, argv + argc}) == CommandLineRequest::kOpenWindow) {
    return CommandLineRequest::kOpenWindow;
  }
  const std::vector<std::string> left = LeftByQt(argc, argv);
  return FirstRequest({left.begin(), left.end()});
}

std::string HelpText() {
  // A std::string, so that + can join it to the literals on both sides.
  const std::string file(kInputFileName);
  return "Usage: wordcount [QT-OPTION]...\n"
         "\n"
         "Opens a window that counts the words of " +
         file +
         " in the current directory.\n"
         "\"Default Count\" lists every word with its number of occurrences, telling upper\n"
         "from lower case; \"Custom Count\" counts words that differ only in the case of\n"
         "the ASCII letters A-Z as one. Clicking a word in one list selects the same word\n"
         "in the other.\n"
         "\n"
         "The window takes no arguments of its own. Qt's standard options, such as\n"
         "-platform, -style and -qwindowgeometry, are accepted.\n"
         "\n"
         "      --help     print this help and exit\n"
         "      --version  print the version and exit\n"
         "\n"
         "See also: wordcount-cli(1), the same count on the command line.\n";
}

// WORDCOUNT_VERSION must be a string literal, as it is joined to its neighbours at compile time.
std::string VersionText() { return std::string(kProgram) + " " WORDCOUNT_VERSION "\n"; }

int PrintToStdout(std::string_view text) noexcept {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // A full disk shows only when the buffer goes out.
  if (std::fflush(stdout) == 0 && written) return 0;
  // Saved first, since the calls below may change errno.
  const int error = errno;
  std::fprintf(stderr, "%s: write error: %s\n", kProgram, std::strerror(error));
  return 1;
}

void WarnOfIgnoredArguments() noexcept {
  // "%.*s" takes its length as an int, hence the cast, and needs no terminating null.
  std::fprintf(stderr,
               "%s: the window takes no arguments; it reads %.*s from the current directory\n",
               kProgram, static_cast<int>(kInputFileName.size()), kInputFileName.data());
}

}  // namespace wordcount::app
