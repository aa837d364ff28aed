/*
 * Runs ParseOptions on lists of arguments and compares what it gives, or the message of the
 * UsageError it throws, with tables of expected results. A row of the accepting table spells out
 * just the fields that differ from a default Options, so the comparison also shows that the other
 * fields were left alone. PrintTo makes a failed comparison readable. The last test holds the help
 * text and the usage hint to the options the tables use.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace wordcount::cli {

// Found by the test macros through the argument's namespace.
void PrintTo(const Options& o, std::ostream* os) {
  *os << "{action " << static_cast<int>(o.action) << ", ignore_case " << o.ignore_case << ", json "
      << o.json << ", sort " << static_cast<int>(o.sort) << ", totals " << o.totals << ", files";
  // The quotes keep an empty name, or one with a space in it, visible in a failure message.
  for (const std::string& file : o.files) *os << " '" << file << "'";
  *os << ", input " << static_cast<int>(o.input) << ", decompress " << o.decompress << ", progress "
      << static_cast<int>(o.progress) << "}";
}

namespace {

// A UsageError passes through here: the rejecting test catches it, while in the accepting test it
// ends the loop at that row.
Options Parse(const std::vector<std::string_view>& args) { return ParseOptions(args); }

// The views point to string literals, which live as long as the program, so a row can be kept and
// parsed later.
struct ValidCase {
  std::vector<std::string_view> args;
  // Fields without a designator take their defaults, and {} is a default Options. Designators must
  // follow the order in which Options declares its fields, so reordering those stops the rows from
  // compiling.
  Options expected;
};

TEST(ParseOptionsTest, AcceptsEveryForm) {
  constexpr SortOrder kByCount = SortOrder::kCount;
  constexpr InputKind kTable = InputKind::kTable;
  constexpr ProgressMode kAlways = ProgressMode::kAlways;
  constexpr ProgressMode kNever = ProgressMode::kNever;
  // For a repeated option the later value wins: "--sort=count" and then "--sort word" gives {},
  // since word order is the default. For --help and --version the first one wins. After "--"
  // everything is a file name, so "-i -- -i -" sets ignore_case once and reads the second "-i" as
  // a file.
  const ValidCase cases[] = {
      {{}, {}},
      {{"-i"}, {.ignore_case = true}},
      {{"--ignore-case"}, {.ignore_case = true}},
      {{"-i", "--ignore-case"}, {.ignore_case = true}},
      {{"--json"}, {.json = true}},
      {{"--sort", "count"}, {.sort = kByCount}},
      {{"--sort=count"}, {.sort = kByCount}},
      {{"--sort", "word"}, {}},
      {{"--sort=count", "--sort", "word"}, {}},
      {{"--totals"}, {.totals = true}},
      {{"words.txt"}, {.files = {"words.txt"}}},
      {{"-"}, {.files = {"-"}}},
      {{"/abs/dir/words.txt"}, {.files = {"/abs/dir/words.txt"}}},
      // Several files keep their order, repeats included; options may follow them.
      {{"b.txt", "-i", "a.txt", "-", "b.txt", "--json", "--sort", "count"},
       {.ignore_case = true,
        .json = true,
        .sort = kByCount,
        .files = {"b.txt", "a.txt", "-", "b.txt"}}},
      {{"--", "--json"}, {.files = {"--json"}}},
      {{"-i", "--", "-i", "-"}, {.ignore_case = true, .files = {"-i", "-"}}},
      {{"--sort", "count", "--"}, {.sort = kByCount}},
      {{"-h"}, {.action = Action::kHelp}},
      {{"--help"}, {.action = Action::kHelp}},
      {{"--version"}, {.action = Action::kVersion}},
      // What follows --help is not looked at, not even a bad option.
      {{"--help", "--bogus", "a", "b"}, {.action = Action::kHelp}},
      {{"--version", "--help"}, {.action = Action::kVersion}},
      {{"--merge", "t1", "-"}, {.files = {"t1", "-"}, .input = kTable}},
      {{"-i", "--merge", "--totals"}, {.ignore_case = true, .totals = true, .input = kTable}},
      {{"-z"}, {.decompress = true}},
      {{"--decompress", "a.gz"}, {.files = {"a.gz"}, .decompress = true}},
      {{"--progress"}, {.progress = kAlways}},
      {{"--no-progress"}, {.progress = kNever}},
      // The last of them decides.
      {{"--no-progress", "--progress"}, {.progress = kAlways}},
      {{"--progress", "-z", "--no-progress"}, {.decompress = true, .progress = kNever}},
  };
  for (const ValidCase& c : cases) {
    // The rows share one EXPECT line, so the trace is what tells which arguments failed.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Parse(c.args), c.expected);
  }
}

TEST(ParseOptionsTest, NoFileMeansTheFixedInputFile) { EXPECT_TRUE(Options{}.files.empty()); }

struct ErrorCase {
  std::vector<std::string_view> args;
  // The whole text of what(), without the program's name or the usage hint. As a std::string it is
  // compared by content, where two char pointers would be compared by address.
  std::string message;
};

TEST(ParseOptionsTest, RejectsUsageErrorsWithTheirMessage) {
  // Arguments are judged from left to right, so "--bogus --help" is an error although --help alone
  // is not. A long name ends at "=", hence '--colour' for "--colour=always". "--sort" takes the
  // next argument as its value even if that looks like an option. Short options do not combine:
  // "-ih" is one unknown option.
  const ErrorCase cases[] = {
      {{"-x"}, "unknown option '-x'"},
      {{"-ih"}, "unknown option '-ih'"},
      {{"--ignore"}, "unknown option '--ignore'"},
      {{"--colour=always"}, "unknown option '--colour'"},
      {{"--bogus", "--help"}, "unknown option '--bogus'"},
      {{"--sort"}, "option '--sort' needs a value ('word' or 'count')"},
      {{"--json", "--sort"}, "option '--sort' needs a value ('word' or 'count')"},
      {{"--sort", "size"}, "invalid value 'size' for '--sort' (expected 'word' or 'count')"},
      {{"--sort=Count"}, "invalid value 'Count' for '--sort' (expected 'word' or 'count')"},
      {{"--sort="}, "invalid value '' for '--sort' (expected 'word' or 'count')"},
      {{"--sort", "--json"}, "invalid value '--json' for '--sort' (expected 'word' or 'count')"},
      {{"--json=yes"}, "option '--json' takes no value"},
      {{"--ignore-case="}, "option '--ignore-case' takes no value"},
      {{"--help=all"}, "option '--help' takes no value"},
      {{"--version=1"}, "option '--version' takes no value"},
      {{"--totals=1"}, "option '--totals' takes no value"},
      {{"--merge=yes"}, "option '--merge' takes no value"},
      {{"--decompress=gzip"}, "option '--decompress' takes no value"},
      {{"--progress=1"}, "option '--progress' takes no value"},
      {{"-zi"}, "unknown option '-zi'"},
      {{"--merge", "-z"}, "'--merge' reads tables as they are: it cannot be used with '-z'"},
      {{"--decompress", "t", "--merge"},
       "'--merge' reads tables as they are: it cannot be used with '-z'"},
      {{""}, "FILE must not be empty"},
      {{"--", ""}, "FILE must not be empty"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    try {
      Parse(c.args);
      // Reached only when nothing was thrown. It records a failure without leaving the test, so
      // the remaining rows still run.
      ADD_FAILURE() << "no usage error";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(ParseOptionsTest, HelpNamesEveryOptionAndTheHintPointsToIt) {
  std::string_view help = HelpText();
  EXPECT_TRUE(
      help.starts_with("Usage: wordcount-cli [-i|--ignore-case] [-z|--decompress] [--json]\n"));
  // Each name is searched for by itself. "--progress" is not found inside "--no-progress", which
  // has a single dash before "progress", so both must be in the text.
  for (std::string_view option :
       {"--ignore-case", "--decompress", "--merge", "--json", "--sort count", "--totals",
        "--progress", "--no-progress", "--help", "--version"}) {
    EXPECT_NE(help.find(option), std::string_view::npos) << option;
  }
  EXPECT_TRUE(help.ends_with("\n"));
  EXPECT_EQ(UsageHint(), "Try 'wordcount-cli --help' for more information.\n");
}

}  // namespace
}  // namespace wordcount::cli
