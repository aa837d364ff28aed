// The window program's command line. The window takes no arguments of its own besides --help and
// --version, which print to standard output instead of opening it; Qt's own options (-platform,
// -style and the like) are QApplication's. The reading of the arguments and the printing that
// main() does before and after QApplication takes its options out of argv. From main()'s thread.

#ifndef WORDCOUNT_APP_COMMANDLINE_H_
#define WORDCOUNT_APP_COMMANDLINE_H_

#include <string>
#include <string_view>

namespace wordcount::app {

enum class CommandLineRequest { kOpenWindow, kHelp, kVersion };

// What argv[1] .. argv[argc - 1] ask for: the first --help or --version that QApplication leaves
// decides; anything else opens the window. So the values of Qt's options are skipped, and
// "-qwindowtitle --help" names the window instead. Called before the program's QApplication
// exists, so that --help needs no display: where either option is among the arguments, a
// QApplication on Qt's offscreen platform reads a copy of them and is gone again on return.
// Leaves argv and the environment as they were. Throws std::bad_alloc only.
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
