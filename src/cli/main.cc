// wordcount-cli: counts the words of files and prints one row per distinct word.
//
// main() is glue: Run() does the work and reports failures as exceptions, and main() alone turns
// them into messages and exit statuses.

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "buffered_writer.h"
#include "inputs.h"
#include "merge.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/collation.h"
#include "wordcount/comparer.h"
#include "wordcount/error.h"
#include "wordcount/frequency_table.h"
#include "wordcount/input_file.h"
#include "wordcount/worker_pool.h"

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

// The input read when no FILE is given, but for --merge, which reads standard input then as
// any filter does.
constexpr std::string_view kDefaultFile = "pg1661.txt";

std::vector<std::string> InputsOf(const Options& options) {
  if (!options.files.empty()) return options.files;
  if (options.input == InputKind::kTable) return {"-"};
  return {std::string(kDefaultFile)};
}

void Write(const SortedCounts& counts, const Options& options) {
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

// Runs collation.Prepare() on a worker of the pool, if one is free, while the files are counted,
// so that the sort does not pay for it afterwards; waited for when destroyed, and run then when no
// worker took it (on one core, say). When Prepare() fails, the sort pays or reports that itself.
class PreparedAside {
 public:
  explicit PreparedAside(const Collation& collation)
      : collation_(collation), aside_([this] { Prepare(); }) {}

 private:
  void Prepare() noexcept {
    try {
      collation_.Prepare();
    } catch (const std::bad_alloc&) {
    }
  }

  const Collation& collation_;
  Aside aside_;
};

// Files of this many bytes in all take longer to count than Prepare() takes (up to 3 ms), so
// preparing aside pays. Below that, and for inputs of unknown size, the count would wait for it,
// and a small count, which sorts without what Prepare() finds, would pay it for nothing.
constexpr std::uint64_t kPrepareAsideBytes = 2 * 1024 * 1024;

// Prepares `collation` aside when the count of inputs of `totals` is worth it; nothing otherwise.
std::optional<PreparedAside> PrepareAsideIfWorthIt(const Collation& collation,
                                                   const ProgressTotals& totals) {
  if (!totals.bytes || *totals.bytes < kPrepareAsideBytes) return std::nullopt;
  return std::optional<PreparedAside>(std::in_place, collation);
}

ComparerPtr ComparerOf(const Options& options) {
  if (options.ignore_case) return std::make_shared<TCaseInsensitiveStringComparer>();
  return TEqualityComparer::Default();
}

// The progress line on standard error, when `mode` shows it there; none when it does not, or
// when no thread can be started for it: the count goes on without it.
std::optional<ProgressLine> StartProgressLine(ProgressMode mode, const ProgressCounters& counters,
                                              const ProgressTotals& totals) {
  if (!ShowsProgress(mode, STDERR_FILENO)) return std::nullopt;
  try {
    return std::optional<ProgressLine>(std::in_place, STDERR_FILENO, counters, totals);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// Counts `files` as `options` say, and sorts the rows by `collation`. The progress line, if
// shown, is erased on return, before any output; a failure erases it as the stack unwinds, before
// main() prints the message.
SortedCounts CountFiles(std::span<const std::string> files, const Options& options,
                        const Collation& collation) {
  const ProgressTotals totals = TotalsOf(files);
  std::optional<PreparedAside> prepared = PrepareAsideIfWorthIt(collation, totals);
  // Declared before the table, which adds to them from its threads until it is destroyed.
  ProgressCounters progress_counters;
  const ComparerPtr comparer = ComparerOf(options);
  FrequencyTable table(comparer);
  table.ReportBytesReadTo(&progress_counters.bytes_read);
  const std::optional<ProgressLine> progress =
      StartProgressLine(options.progress, progress_counters, totals);
  CountInputs(files, options, comparer, table, progress_counters);
  prepared.reset();
  return table.Finish(collation);
}

void Count(const Options& options) {
  const std::vector<std::string> files = InputsOf(options);
  const std::unique_ptr<Collation> collation = Collation::ForUserLocale();
  // Everything is counted before the first byte goes out, so that a failure leaves stdout empty.
  Write(CountFiles(files, options, *collation), options);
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
  // Each counting thread's heap grows by glibc's default step of 128 KiB, and every step is an
  // mprotect() that holds the address space locked while the other threads' page faults wait:
  // hundreds of them at the start of a count on many threads. Steps of 8 MiB make a few dozen,
  // and the untouched part of a step costs no memory. Freed memory of up to that much then
  // stays with each heap, which is why the step is not larger still.
  mallopt(M_TOP_PAD, 8 << 20);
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
  } catch (const TableError& e) {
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
