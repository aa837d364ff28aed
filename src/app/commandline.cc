/*
 * Scans the arguments for --help and --version, and builds and prints the texts that answer them.
 * The scan only reads argv, so QApplication still finds its own options there afterwards. The two
 * printing functions use C stdio and are noexcept; a failed write becomes an exit status that
 * main() returns.
 */
#include "commandline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "windowinput.h"

namespace wordcount::app {
namespace {

constexpr char kProgram[] = "wordcount";

// The options of QGuiApplication, QApplication and the X11 platform that take their value as the
// next argument. Qt reads "--name" as "-name" too.
constexpr std::string_view kQtOptionsWithValue[] = {
    "-platform",    "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle",       "-session",       "-style",  "-stylesheet",
    "-display",     "-geometry",           "-name",
};

bool TakesValue(std::string_view arg) {
  // Only one dash goes: "--style" matches "-style", while "---style" becomes "--style" and matches
  // nothing.
  if (arg.starts_with("--")) arg.remove_prefix(1);
  for (const std::string_view option : kQtOptionsWithValue) {
    if (arg == option) return true;
  }
  return false;
}

}  // namespace

CommandLineRequest ParseCommandLine(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") return CommandLineRequest::kHelp;
    if (arg == "--version") return CommandLineRequest::kVersion;
    // Steps over the option's value. With "-style --help", i goes from 1 to 2 here and to 3 in the
    // loop header, so --help is never compared. An option without its value at the end just moves
    // i past argc, which ends the loop.
    if (TakesValue(arg)) ++i;
  }
  return CommandLineRequest::kOpenWindow;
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
