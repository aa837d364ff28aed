#include "inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "decompress.h"
#include "merge.h"
#include "wordcount/input_file.h"
#include "wordcount/worker_pool.h"

namespace wordcount::cli {
namespace {

// A regular file of this many bytes or more is counted on its own, on every worker; a smaller one
// the core counts on one thread anyway (CountTuning::bytes_per_thread), so it goes in a run.
constexpr std::uint64_t kLargeFileBytes = 8 << 20;
// Inputs side by side are cut into runs of about this many bytes each, so that there are a few
// runs a worker for the slower ones to take fewer: each run costs a merge of its table on one
// thread, which more, smaller runs would make the longest step.
constexpr std::size_t kRunsPerWorker = 2;
constexpr std::uint64_t kLeastRunBytes = 64 << 10;
constexpr std::uint64_t kMostRunBytes = 8 << 20;
// The runs counted and not yet added to the running table, at most, a worker.
constexpr std::size_t kRunsAheadPerWorker = 2;
// The names looked at before any is counted, at most.
constexpr std::size_t kLookedAtOnce = 1 << 16;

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

// Inputs that follow one another, cut into runs that the workers count side by side, each run into
// a table of its own, input after input. A run's table is added to the running table as soon as
// every run before it has been: by the thread that finished the run, unless another is adding
// then, which adds it too. A run starts only when few enough runs before it wait to be added.
class Runs {
 public:
  Runs(std::span<const Input> inputs, const Options& options, const ComparerPtr& comparer,
       FrequencyTable& table, ProgressCounters& progress)
      : inputs_(inputs),
        options_(options),
        comparer_(comparer),
        table_(table),
        progress_(progress) {
    std::uint64_t bytes = 0;
    for (const Input& input : inputs) bytes += input.bytes;
    const std::uint64_t run_bytes = std::clamp<std::uint64_t>(
        bytes / (kRunsPerWorker * AvailableCores()), kLeastRunBytes, kMostRunBytes);
    std::uint64_t in_run = 0;
    for (std::size_t n = 0; n < inputs.size(); ++n) {
      // An input of unknown size (a stream) is a run of its own.
      if (n == 0 || in_run >= run_bytes || inputs[n].bytes == 0 || inputs[n - 1].bytes == 0) {
        starts_.push_back(n);
        in_run = 0;
      }
      in_run += inputs[n].bytes;
    }
    starts_.push_back(inputs.size());
    ahead_ = kRunsAheadPerWorker * AvailableCores();
    slots_.resize(ahead_);
  }

  // Counts them all. Throws what the first input in order that fails throws, or what adding a
  // run's table threw.
  void Count() {
    RunTasks(starts_.size() - 1, [&](std::size_t run) { CountRun(run); });
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // A run counted: its table, or what failed.
  struct Slot {
    std::unique_ptr<FrequencyTable> table;
    std::exception_ptr error;
    bool ready = false;
  };

  void CountRun(std::size_t run) {
    {
      std::unique_lock lock(mutex_);
      added_.wait(lock, [&] { return failed_ || run < next_ + ahead_; });
      if (failed_) return;
    }
    Slot counted;
    try {
      counted.table = std::make_unique<FrequencyTable>(comparer_);
      counted.table->ReportBytesReadTo(&progress_.bytes_read);
      for (std::size_t n = starts_[run]; n < starts_[run + 1] && !failed_.load(); ++n)
        Add(inputs_[n], options_, *counted.table, progress_);
    } catch (...) {
      counted.error = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    counted.ready = true;
    slots_[run % ahead_] = std::move(counted);
    if (adding_) return;  // the thread that adds will find it
    adding_ = true;
    while (!failed_ && slots_[next_ % ahead_].ready) {
      Slot slot = std::move(slots_[next_ % ahead_]);
      slots_[next_ % ahead_] = {};
      lock.unlock();
      try {
        if (slot.error) std::rethrow_exception(slot.error);
        table_.Add(std::move(*slot.table));
        slot.table.reset();
      } catch (...) {
        // The first failure in order: the runs before it are all added.
        error_ = std::current_exception();
        failed_ = true;
      }
      lock.lock();
      ++next_;
      added_.notify_all();
    }
    adding_ = false;
  }

  std::span<const Input> inputs_;
  const Options& options_;
  const ComparerPtr& comparer_;
  FrequencyTable& table_;
  ProgressCounters& progress_;
  std::vector<std::size_t> starts_;  // run r is inputs [starts_[r], starts_[r + 1])
  std::size_t ahead_ = 1;

  std::mutex mutex_;
  std::condition_variable added_;  // next_ grew, or a run failed
  std::vector<Slot> slots_;        // run r's in slots_[r % ahead_] until it is added
  std::size_t next_ = 0;           // the next run to add
  bool adding_ = false;            // a thread is adding runs
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;  // set once, by the adding thread
};

// The inputs `names` look at, on the workers: a stat() each.
std::vector<Input> LookAll(std::span<const std::string> names, std::span<const unsigned char> read,
                           const Options& options) {
  std::vector<Input> inputs(names.size());
  constexpr std::size_t kNamesPerTask = 256;
  RunTasks((names.size() + kNamesPerTask - 1) / kNamesPerTask, [&](std::size_t task) {
    const std::size_t end = std::min(names.size(), (task + 1) * kNamesPerTask);
    for (std::size_t n = task * kNamesPerTask; n < end; ++n)
      inputs[n] = Look(names[n], read[n] != 0, options);
  });
  return inputs;
}

// Counts `inputs` in order: a large file on its own, on every worker; the others in runs side by
// side between them.
void CountLooked(std::span<const Input> inputs, const Options& options, const ComparerPtr& comparer,
                 FrequencyTable& table, ProgressCounters& progress) {
  std::size_t begin = 0;
  auto count_runs = [&](std::size_t end) {
    const std::span<const Input> side_by_side = inputs.subspan(begin, end - begin);
    if (side_by_side.size() == 1) {
      Add(side_by_side.front(), options, table, progress);
    } else if (!side_by_side.empty()) {
      Runs(side_by_side, options, comparer, table, progress).Count();
    }
  };
  for (std::size_t n = 0; n < inputs.size(); ++n) {
    if (!inputs[n].large) continue;
    count_runs(n);
    Add(inputs[n], options, table, progress);
    begin = n + 1;
  }
  count_runs(inputs.size());
}

}  // namespace

void CountInputs(std::span<const std::string> files, const Options& options,
                 const ComparerPtr& comparer, FrequencyTable& table, ProgressCounters& progress) {
  // Standard input is one input however often it is named: the first "-" reads it to its end.
  std::vector<unsigned char> read;
  read.reserve(files.size());
  bool standard_input_read = false;
  for (const std::string& file : files)
    read.push_back(file != "-" || !std::exchange(standard_input_read, true) ? 1 : 0);
  if (options.input == InputKind::kTable) {
    // Count tables are added up as they are read, each into `table` itself, which is fast enough.
    for (std::size_t n = 0; n < files.size(); ++n)
      Add({&files[n], read[n] != 0, 0, false}, options, table, progress);
    return;
  }
  for (std::size_t begin = 0; begin < files.size(); begin += kLookedAtOnce) {
    const std::size_t size = std::min(kLookedAtOnce, files.size() - begin);
    const std::vector<Input> inputs =
        LookAll(files.subspan(begin, size), std::span(read).subspan(begin, size), options);
    CountLooked(inputs, options, comparer, table, progress);
  }
}

}  // namespace wordcount::cli
