/*
 * Turns the program's arguments into an Options in one pass from left to right, and keeps the help
 * text and the usage hint. ParseOptions sorts each argument into a FILE, a long option or a short
 * one and passes it to a helper that writes into the one Options being built. Switches without a
 * value are looked up in a table, while --sort is handled apart because its value may be the next
 * argument. Anything unacceptable leaves as a UsageError, so a caller gets either a complete
 * Options or none.
 */
#include "options.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace wordcount::cli {
namespace {

// The raw literal starts right after the parenthesis, so no blank line comes first, and it would
// end early at a closing parenthesis directly followed by a double quote; edits to the text must
// not bring those two together.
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

constexpr std::string_view kHint = "Try 'wordcount-cli --help' for more information.\n";

std::string Quoted(std::string_view text) {
  std::string result = "'";
  result += text;
  result += "'";
  return result;
}

// Matches exactly and with case: "Count" and the empty value that "--sort=" gives are both
// refused.
SortOrder ParseSortOrder(std::string_view value) {
  if (value == "word") return SortOrder::kWord;
  if (value == "count") return SortOrder::kCount;
  throw UsageError("invalid value " + Quoted(value) + " for '--sort' (expected 'word' or 'count')");
}

// An option that takes no value: its names, and what it sets. A short name stands alone: "-iz"
// is no option. Every option but --sort is one.
struct Switch {
  std::string_view short_name;  // empty: none
  std::string_view long_name;
  // A plain function pointer is enough because the lambdas in the table capture nothing, which
  // also lets the table be constexpr.
  void (*set)(Options&);
};

// Each entry assigns a constant, so repeating a switch changes nothing, and of two that set the
// same field the later wins: "--progress --no-progress" ends as kNever.
constexpr Switch kSwitches[] = {
    {"-i", "--ignore-case", [](Options& o) { o.ignore_case = true; }},
    {"-z", "--decompress", [](Options& o) { o.decompress = true; }},
    {"", "--merge", [](Options& o) { o.input = InputKind::kTable; }},
    {"", "--json", [](Options& o) { o.json = true; }},
    {"", "--totals", [](Options& o) { o.totals = true; }},
    {"", "--progress", [](Options& o) { o.progress = ProgressMode::kAlways; }},
    {"", "--no-progress", [](Options& o) { o.progress = ProgressMode::kNever; }},
    {"-h", "--help", [](Options& o) { o.action = Action::kHelp; }},
    {"", "--version", [](Options& o) { o.action = Action::kVersion; }},
};

// Applies the switch `name` ("-i", "--json"), which takes no `value`.
void TakeSwitch(std::string_view name, std::optional<std::string_view> value, Options& options) {
  // An empty short_name matches nothing here, since the callers pass a name of at least two
  // characters.
  const auto named = [name](const Switch& option) {
    return name == option.long_name || name == option.short_name;
  };
  const Switch* option = std::find_if(std::begin(kSwitches), std::end(kSwitches), named);
  // Tested before the value, so "--foo=1" is reported as the unknown option '--foo', not as one
  // that takes no value.
  if (option == std::end(kSwitches)) throw UsageError("unknown option " + Quoted(name));
  if (value) throw UsageError("option " + Quoted(name) + " takes no value");
  option->set(options);
}

void TakeFile(std::string_view file, Options& options) {
  // Catches an empty argument both before and after "--".
  if (file.empty()) throw UsageError("FILE must not be empty");
  options.files.emplace_back(file);
}

// Applies args[i], a long option ("--name" or "--name=value"). Returns how many of the
// arguments after it it took as its value.
std::size_t TakeLongOption(std::span<const std::string_view> args, std::size_t i,
                           Options& options) {
  const std::string_view arg = args[i];
  // Splits at the first '=' only: "--sort=a=b" has the name "--sort" and the value "a=b". Without
  // an '=', substr() up to npos keeps the whole argument as the name.
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  // Kept optional to tell "--json=" (an empty value, refused) from "--json" (no value).
  std::optional<std::string_view> value;
  if (equals != std::string_view::npos) value = arg.substr(equals + 1);
  if (name == "--sort") {
    if (value) {
      options.sort = ParseSortOrder(*value);
      return 0;
    }
    if (i + 1 == args.size()) throw UsageError("option '--sort' needs a value ('word' or 'count')");
    // The next argument is the value whatever it looks like, so "--sort --json" fails with
    // '--json' as an invalid value.
    options.sort = ParseSortOrder(args[i + 1]);
    return 1;
  }
  TakeSwitch(name, value, options);
  return 0;
}

}  // namespace

Options ParseOptions(std::span<const std::string_view> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      // From here even "--help" or "-i" is a FILE. The loop is left by break, not return, so that
      // the check of --merge against -z still runs.
      for (const std::string_view file : args.subspan(i + 1)) TakeFile(file, options);
      break;
    }
    // A lone "-" is a FILE: standard input.
    if (arg.size() < 2 || arg[0] != '-') {
      TakeFile(arg, options);
    } else if (arg.starts_with("--")) {
      // Skips a value already taken: for "--sort count x" at i = 0 this adds 1, the loop adds
      // another, and "x" comes next.
      i += TakeLongOption(args, i, options);
    } else {
      // The whole argument is the name, so "-i=1" is an unknown option.
      TakeSwitch(arg, std::nullopt, options);
    }
    // Returns before the check below, so "--merge -z --help" still gives help; a bad argument
    // ahead of --help has already thrown.
    if (options.action != Action::kCount) return options;
  }
  // A table is text that this program printed, never compressed by it.
  if (options.input == InputKind::kTable && options.decompress) {
    // Checked only after all arguments are in, so the order of --merge and -z does not matter.
    throw UsageError("'--merge' reads tables as they are: it cannot be used with '-z'");
  }
  return options;
}

std::string_view HelpText() { return kHelp; }

std::string_view UsageHint() { return kHint; }

}  // namespace wordcount::cli
