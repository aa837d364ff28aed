// wordcount-cli: counts the words of files and prints one row per distinct word.
//
// main() is glue: Run() does the work and reports failures as exceptions, and main() alone turns
// them into messages and exit statuses.

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "buffered_writer.h"
#include "options.h"
#include "output.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/collation.h"
#include "wordcount/comparer.h"
#include "wordcount/error.h"
#include "wordcount/frequency_table.h"
#include "wordcount/input_file.h"

namespace wordcount::cli {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void Print(std::string_view text) {
  BufferedWriter out(STDOUT_FILENO);
  out.buffer() += text;
  out.Flush();
}

// The input read when no FILE is given.
constexpr std::string_view kDefaultFile = "pg1661.txt";

void Count(const Options& options) {
  ComparerPtr comparer = options.ignore_case ? std::make_shared<TCaseInsensitiveStringComparer>()
                                             : TEqualityComparer::Default();
  FrequencyTable table(std::move(comparer));
  const std::vector<std::string> files =
      options.files.empty() ? std::vector<std::string>{std::string(kDefaultFile)} : options.files;
  // Standard input is one input however often it is named: the first "-" reads it to its end
  // (or its text to its first NUL), and the later ones find nothing, as with cat - -.
  bool standard_input_read = false;
  // One file open at a time, so that any number of them can be named.
  for (const std::string& file : files) {
    if (file == "-") {
      if (std::exchange(standard_input_read, true)) continue;
      InputFile input = InputFile::StandardInput();
      table.Add(input);
    } else {
      InputFile input = InputFile::Open(file);
      table.Add(input);
    }
  }
  const std::unique_ptr<Collation> collation = Collation::ForUserLocale();
  const SortedCounts counts = table.Finish(*collation);

  // Everything is counted before the first byte goes out, so that a failure leaves stdout empty.
  const Format format = options.json ? Format::kJson : Format::kText;
  BufferedWriter out(STDOUT_FILENO);
  if (options.totals) {
    WriteTotals(counts.total_words(), counts.rows().size(), format, out);
  } else if (options.sort == SortOrder::kCount) {
    std::vector<CountRow> rows(counts.rows().begin(), counts.rows().end());
    SortByCount(rows);
    WriteRows(rows, format, out);
  } else {
    WriteRows(counts.rows(), format, out);
  }
  out.Flush();
}

void Run(std::span<char*> argv) {
  std::vector<std::string_view> args(argv.begin(), argv.end());
  Options options = ParseOptions(args);
  switch (options.action) {
    case Action::kHelp:
      Print(HelpText());
      break;
    case Action::kVersion:
      Print("wordcount-cli " WORDCOUNT_VERSION "\n");
      break;
    case Action::kCount:
      Count(options);
      break;
  }
}

void Report(std::string_view message, std::string_view hint = {}) {
  std::string text = "wordcount-cli: ";
  text += message;
  text += '\n';
  text += hint;
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace
}  // namespace wordcount::cli

int main(int argc, char* argv[]) {
  using namespace wordcount::cli;
  // The user's locale decides the collation of the rows and how a file without a byte-order mark
  // is read.
  std::setlocale(LC_ALL, "");
  try {
    Run(std::span<char*>(argv + 1, argc > 0 ? argc - 1 : 0));
    return kExitSuccess;
  } catch (const UsageError& e) {
    Report(e.what(), UsageHint());
    return kExitUsage;
  } catch (const WriteError& e) {
    // Reached only when SIGPIPE is ignored; otherwise a closed pipe ends the process quietly
    // before write() returns.
    if (e.error_number() == EPIPE) return kExitSuccess;
    Report(e.what());
    return kExitFailure;
  } catch (const wordcount::InputError& e) {
    Report(e.what());
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    Report(std::strerror(ENOMEM));
    return kExitFailure;
  } catch (const std::exception& e) {
    Report(e.what());
    return kExitFailure;
  }
}
