// The window program's command line. The window takes no arguments of its own besides --help and
// --version, which print to standard output instead of opening it; Qt's own options (-platform,
// -style and the like) are QApplication's. Pure functions over the arguments, plus the printing
// that main() does before and after QApplication takes its options out of argv.

#ifndef WORDCOUNT_APP_COMMANDLINE_H_
#define WORDCOUNT_APP_COMMANDLINE_H_

#include <string>
#include <string_view>

namespace wordcount::app {

enum class CommandLineRequest { kOpenWindow, kHelp, kVersion };

// What argv[1] .. argv[argc - 1] ask for: the first --help or --version decides; anything else
// opens the window. Read before QApplication exists, so that --help needs no display: the
// values of Qt's options are skipped, so that "-qwindowtitle --help" names the window instead.
// Never fails.
CommandLineRequest ParseCommandLine(int argc, const char* const* argv);

// The texts of --help and --version, each ending in a newline. Throw std::bad_alloc only.
std::string HelpText();
std::string VersionText();

// Writes `text` to standard output. Returns the exit status: 0, or 1 after a message on standard
// error when the text cannot be written.
int PrintToStdout(std::string_view text) noexcept;

// For arguments left once QApplication has taken its own: one line on standard error saying that
// the window takes none and what it reads instead. Never fails.
void WarnOfIgnoredArguments() noexcept;

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_COMMANDLINE_H_
