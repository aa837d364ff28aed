/*
 * Turns the command line into an Options value and supplies the texts that main() prints about
 * usage. ParseOptions() walks the arguments once, left to right, passing long options through
 * SplitLongOption() and the value of --sort through ParseSortOrder(). An argument it cannot accept
 * is thrown as UsageError, which main() turns into a message, the hint and exit status 2. No file
 * is opened during parsing, so a bad option is reported before any counting starts.
 */
#include "options.h"

#include <optional>

namespace wordcount::cli {
namespace {

// Printed exactly as it stands, line breaks and columns included. The raw literal ends at the
// first closing parenthesis directly followed by a double quote, so the text must not hold that
// pair. The default file name is repeated from kDefaultFile in main.cc; change both together.
constexpr std::string_view kHelp =
    R"(Usage: wordcount-cli [-i|--ignore-case] [-z|--decompress] [--json]
                     [--sort word|count] [--totals] [--progress|--no-progress]
                     [FILE...]
       wordcount-cli [-i|--ignore-case] --merge [--json] [--sort word|count]
                     [--totals] [--progress|--no-progress] [TABLE...]

Counts how often each word occurs in the FILEs (default: pg1661.txt in the
current directory) and prints one row per distinct word. With several FILEs the
counts add up, and each word is shown as first seen, in the order of the FILEs.
"-" reads standard input; pipes, FIFOs and devices are read to their end.

Words are the runs of characters between delimiters. The delimiters are the
control characters U+0000 to U+001F, space, the punctuation ! " # $ % & ' ( )
* + , - . / : ; ? @ [ \ ] ^ _ `, the digit 0 and the small letter a.

Each FILE is decoded on its own: one that starts with a byte-order mark is read
as UTF-8 or UTF-16, any other in the character set of the current locale (UTF-8
for C and POSIX). A text ends at its first NUL character. Rows are ordered by
the current locale's collation, ignoring case.

With --merge each TABLE (default: standard input) is a count as this program
prints it in text: word<TAB>count lines, UTF-8. Rows of equal words (with -i,
words equal ignoring ASCII case) add up, shown in the spelling met first in the
order of the TABLEs; the tables of several FILEs merge into what counting the
FILEs together prints. A bad row is reported as TABLE:LINE.

Options:
  -i, --ignore-case  count words that differ only in the case of the ASCII
                     letters A-Z as one word, shown as first seen
  -z, --decompress   count a FILE compressed with gzip, bzip2, xz, zstd or lz4
                     as its decompressed bytes, and a tar or zip archive
                     (compressed or not) as its regular members, each decoded
                     on its own; any other FILE is counted as it is
      --merge        add up count tables instead of counting texts (see above)
      --json         print JSON instead of text (see below)
      --sort word    order rows by word (the default)
      --sort count   order rows by descending count; equal counts keep the
                     word order (--sort=count and --sort=word work too)
      --totals       print the number of words and of distinct words instead
                     of the rows
      --progress     show the progress line even when standard error is not a
                     terminal
      --no-progress  never show it
  -h, --help         print this help and exit
      --version      print the version and exit
      --             end of options; the arguments after it are FILEs

Progress: when standard error is a terminal and a count has run for about a
second, one line there shows the bytes read (of how many, for regular files),
the FILEs done and the rate; it is erased when the count ends.

Output:
  Text: one line per word: the word, a TAB, the count. UTF-8; a lone surrogate
  code unit is printed as U+FFFD.
  JSON: an array with one object per line,
    [
      {"word": "The", "count": 3},
      {"word": "then", "count": 1}
    ]
  The count is a number; a lone surrogate code unit is written as a \uXXXX
  escape, so no code unit is lost.
  Totals: "words<TAB>N" and "distinct<TAB>M" lines, or with --json
    {"words": N, "distinct": M}

Exit status: 0 on success, 1 when a FILE cannot be read, or is a damaged
archive or a bad table (nothing is printed then), or the output cannot be
written, 2 on a usage error.
)";

// Ends in a newline of its own because Report() adds one after the message but none after the
// hint.
constexpr std::string_view kHint = "Try 'wordcount-cli --help' for more information.\n";

std::string Quoted(std::string_view text) {
  std::string result = "'";
  result += text;
  result += "'";
  return result;
}

// The match is exact, so "Count" is refused, and so is the empty value that "--sort=" gives.
SortOrder ParseSortOrder(std::string_view value) {
  if (value == "word") return SortOrder::kWord;
  if (value == "count") return SortOrder::kCount;
  throw UsageError("invalid value " + Quoted(value) + " for '--sort' (expected 'word' or 'count')");
}

// Splits "--name=value" into its name and value.
struct LongOption {
  // Keeps its leading dashes. Both views point into the argument, which must outlive them.
  std::string_view name;
  // Without an '=' there is no value; "--sort=" has one that is empty. ParseOptions() takes the
  // next argument only in the first case.
  std::optional<std::string_view> value;
};

// Splits at the first '=' only: "--sort=a=b" gives "--sort" and "a=b".
LongOption SplitLongOption(std::string_view arg) {
  std::size_t equals = arg.find('=');
  if (equals == std::string_view::npos) return {arg, std::nullopt};
  return {arg.substr(0, equals), arg.substr(equals + 1)};
}

}  // namespace

// Expects the arguments without the program name. When an option is repeated with different values
// the last one wins, so "--sort word --sort count" sorts by count. Help and version return at
// once: "-h -x" shows the help, while "-x -h" throws at "-x".
Options ParseOptions(std::span<const std::string_view> args) {
  Options options;
  auto take_file = [&](std::string_view file) {
    if (file.empty()) throw UsageError("FILE must not be empty");
    options.files.emplace_back(file);
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {
      // Steps past the "--" and uses up the rest, so a later "-i" or second "--" is a FILE.
      // Breaking instead of returning still reaches the check after the loop.
      for (++i; i < args.size(); ++i) take_file(args[i]);
      break;
    }
    // A lone "-" is a FILE: standard input.
    if (arg.size() < 2 || arg[0] != '-') {
      // The size test comes first so that arg[0] is not read from an empty argument, which
      // take_file() then refuses. Options may follow FILEs: in "a.txt -i b.txt" the -i applies to
      // both.
      take_file(arg);
      continue;
    }
    if (arg == "-i") {
      options.ignore_case = true;
      continue;
    }
    if (arg == "-z") {
      options.decompress = true;
      continue;
    }
    if (arg == "-h") {
      options.action = Action::kHelp;
      return options;
    }
    // Short options are compared whole and cannot be bundled, so "-iz" ends here.
    if (!arg.starts_with("--")) throw UsageError("unknown option " + Quoted(arg));

    auto [name, value] = SplitLongOption(arg);
    if (name == "--sort") {
      if (!value) {
        if (i + 1 == args.size()) {
          throw UsageError("option '--sort' needs a value ('word' or 'count')");
        }
        // Takes the next argument whatever it looks like, so "--sort --json" fails on the value
        // '--json'. Advancing i keeps the value from being read again as a FILE.
        value = args[++i];
      }
      options.sort = ParseSortOrder(*value);
      continue;
    }

    // The branches below mostly note what to set, so that one check for an unwanted value can
    // serve them all before it is applied.
    bool* flag = nullptr;
    std::optional<Action> action;
    std::optional<ProgressMode> progress;
    if (name == "--ignore-case") {
      flag = &options.ignore_case;
    } else if (name == "--decompress") {
      flag = &options.decompress;
    } else if (name == "--json") {
      flag = &options.json;
    } else if (name == "--totals") {
      flag = &options.totals;
    } else if (name == "--merge") {
      options.input = InputKind::kTable;
    } else if (name == "--progress") {
      progress = ProgressMode::kAlways;
    } else if (name == "--no-progress") {
      progress = ProgressMode::kNever;
    } else if (name == "--help") {
      action = Action::kHelp;
    } else if (name == "--version") {
      action = Action::kVersion;
    } else {
      throw UsageError("unknown option " + Quoted(name));
    }
    // Must stay ahead of the return for actions, or "--help=x" would be accepted.
    if (value) throw UsageError("option " + Quoted(name) + " takes no value");
    if (action) {
      options.action = *action;
      // Leaves before the check after the loop, so "--merge -z --help" still prints the help.
      return options;
    }
    if (progress) options.progress = *progress;
    if (flag != nullptr) *flag = true;
  }
  // A table is text that this program printed, never compressed by it.
  if (options.input == InputKind::kTable && options.decompress) {
    // Tested once all arguments are read, so the order of the two options does not matter.
    throw UsageError("'--merge' reads tables as they are: it cannot be used with '-z'");
  }
  return options;
}

// The view refers to a constant that lives as long as the program, so callers may keep it.
std::string_view HelpText() { return kHelp; }

std::string_view UsageHint() { return kHint; }

}  // namespace wordcount::cli
