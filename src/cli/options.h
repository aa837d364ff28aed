// The command line of wordcount-cli, parsed into Options.
//
// ParseOptions() is a pure function of the arguments: it reads no environment and touches no
// file, so every form of the command line can be checked without running the program.

#ifndef WORDCOUNT_CLI_OPTIONS_H_
#define WORDCOUNT_CLI_OPTIONS_H_

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wordcount::cli {

enum class Action { kCount, kHelp, kVersion };
enum class SortOrder { kWord, kCount };
// What a FILE holds: text to count, or a count table to add up (--merge).
enum class InputKind { kText, kTable };
// Whether the progress line is shown: on a terminal only, or always (--progress), or never
// (--no-progress).
enum class ProgressMode { kOnTerminal, kAlways, kNever };

struct Options {
  Action action = Action::kCount;
  bool ignore_case = false;
  bool json = false;
  SortOrder sort = SortOrder::kWord;
  bool totals = false;
  // As given, in order; relative names resolve against the current directory and "-" is
  // standard input. Empty: the fixed input file, pg1661.txt, or with --merge standard input.
  std::vector<std::string> files{};
  InputKind input = InputKind::kText;
  // -z: a compressed FILE is counted as its decompressed bytes, an archive as its members.
  bool decompress = false;
  ProgressMode progress = ProgressMode::kOnTerminal;

  bool operator==(const Options&) const = default;
};

// A command line that cannot be run. what() is a one-line message without the program's name.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the arguments that follow the program's name. Options and FILEs may come in any order;
// "--" ends the options. The first -h/--help or --version seen decides the action, and the
// arguments after it are not looked at.
//
// Throws UsageError for an unknown option, a value given to an option that takes none, a missing
// or unknown --sort value, an empty FILE, or --merge with -z (a table is read as it is).
Options ParseOptions(std::span<const std::string_view> args);

// The text that --help prints, ending in a newline.
std::string_view HelpText();

// The one-line hint printed after a usage error, ending in a newline.
std::string_view UsageHint();

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_OPTIONS_H_
