#include "inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "decompress.h"
#include "merge.h"
#include "wordcount/input_file.h"
#include "wordcount/worker_pool.h"

namespace wordcount::cli {
namespace {

// A regular file of this many bytes or more is counted on its own, on every worker; a smaller one
// the core counts on one thread anyway (CountTuning::bytes_per_thread), so it goes in a batch.
constexpr std::uint64_t kLargeFileBytes = 8 << 20;
// A batch holds at most this many inputs and bytes of regular files a worker, and is cut into
// this many runs a worker, so that a run that takes longer holds up the others less.
constexpr std::size_t kInputsPerWorker = 64;
constexpr std::uint64_t kBatchBytesPerWorker = 16 << 20;
constexpr std::size_t kRunsPerWorker = 2;

// One input of the command line.
struct Input {
  const std::string* file;
  bool read;            // false for a "-" after the first, which finds nothing
  std::uint64_t bytes;  // a regular file's size, else 0
  bool large;           // counted on its own
};

// Under -z a file's size says little of the work: compressed files are decompressed side by side,
// each on one worker, however large.
Input Look(const std::string& file, bool read, const Options& options) {
  struct stat status {};
  if (file == "-" || ::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return {&file, read, 0, false};
  }
  const auto bytes = static_cast<std::uint64_t>(status.st_size);
  return {&file, read, bytes, !options.decompress && bytes >= kLargeFileBytes};
}

// Counts one opened input into `table` as the options say it is to be read. A failure fails the
// whole count, so what it leaves in `table` need not be undone.
void AddOpened(InputFile& input, const Options& options, FrequencyTable& table,
               std::atomic<std::uint64_t>& bytes_read) {
  if (options.input == InputKind::kTable) {
    MergeTable(input, table, &bytes_read);
  } else if (options.decompress) {
    AddDecompressed(input, table, &bytes_read, OnFailure::kDrop);
  } else {
    table.Add(input, OnFailure::kDrop);
  }
}

void Add(const Input& input, const Options& options, FrequencyTable& table,
         ProgressCounters& progress) {
  if (input.read) {
    InputFile file = *input.file == "-" ? InputFile::StandardInput() : InputFile::Open(*input.file);
    AddOpened(file, options, table, progress.bytes_read);
  }
  progress.files_done.fetch_add(1, std::memory_order_relaxed);
}

// Adds every table of `tables` to the first, in order: pairs of neighbours at once, then pairs
// of those sums, and so on, so that the work is shared as the counting was. Leaves the others
// empty.
void AddUp(std::span<const std::unique_ptr<FrequencyTable>> tables) {
  for (std::size_t step = 1; step < tables.size(); step *= 2) {
    const std::size_t pairs = (tables.size() + 2 * step - 1) / (2 * step);
    RunTasks(pairs, [&](std::size_t k) {
      const std::size_t first = k * 2 * step;
      if (first + step < tables.size()) tables[first]->Add(std::move(*tables[first + step]));
    });
  }
}

// Counts `batch` in runs of inputs that follow one another, a few runs a worker, each run on one
// worker into a table of its own, input after input, and adds the tables up and to `table` in
// order. An input after one that failed need not be counted.
void CountBatch(std::span<const Input> batch, const Options& options, const ComparerPtr& comparer,
                FrequencyTable& table, ProgressCounters& progress) {
  if (batch.size() == 1) return Add(batch.front(), options, table, progress);
  const std::size_t runs = std::min(batch.size(), kRunsPerWorker * AvailableCores());
  std::vector<std::unique_ptr<FrequencyTable>> tables(runs);
  std::vector<std::exception_ptr> errors(batch.size());
  std::atomic<std::size_t> first_failed{batch.size()};
  RunTasks(runs, [&](std::size_t run) {
    const std::size_t end = batch.size() * (run + 1) / runs;
    for (std::size_t n = batch.size() * run / runs; n < end; ++n) {
      if (n > first_failed.load(std::memory_order_relaxed)) return;
      try {
        if (!tables[run]) {
          tables[run] = std::make_unique<FrequencyTable>(comparer);
          tables[run]->ReportBytesReadTo(&progress.bytes_read);
        }
        Add(batch[n], options, *tables[run], progress);
      } catch (...) {
        errors[n] = std::current_exception();
        std::size_t failed = first_failed.load(std::memory_order_relaxed);
        while (n < failed && !first_failed.compare_exchange_weak(failed, n)) {
        }
        return;
      }
    }
  });
  if (first_failed.load() != batch.size()) std::rethrow_exception(errors[first_failed.load()]);
  AddUp(tables);
  table.Add(std::move(*tables.front()));
}

}  // namespace

void CountInputs(std::span<const std::string> files, const Options& options,
                 const ComparerPtr& comparer, FrequencyTable& table, ProgressCounters& progress) {
  // Count tables are added up as they are read, each into `table` itself, which is fast enough.
  const bool side_by_side = options.input != InputKind::kTable;
  const std::size_t workers = AvailableCores();
  const std::size_t most_inputs = side_by_side ? kInputsPerWorker * workers : 1;
  const std::uint64_t most_bytes = kBatchBytesPerWorker * workers;
  std::vector<Input> batch;
  std::uint64_t batch_bytes = 0;
  auto count_batch = [&] {
    if (batch.empty()) return;
    CountBatch(batch, options, comparer, table, progress);
    batch.clear();
    batch_bytes = 0;
  };
  bool standard_input_read = false;
  for (const std::string& file : files) {
    const bool read = file != "-" || !std::exchange(standard_input_read, true);
    const Input input = Look(file, read, options);
    if (input.large) {
      count_batch();
      Add(input, options, table, progress);
      continue;
    }
    if (batch.size() == most_inputs || batch_bytes + input.bytes > most_bytes) count_batch();
    batch.push_back(input);
    batch_bytes += input.bytes;
  }
  count_batch();
}

}  // namespace wordcount::cli
