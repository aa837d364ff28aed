// Counting an input's chunks on the threads of the worker pool (internal to the core).
//
// Three ways, by how many tables count the chunks (ChunkLayout, count/chunk_layout.h): one
// chunk, counted by the caller; a table per chunk, each chunk a task of its own; fewer tables
// than chunks, each table's thread taking the next chunk not yet taken. A ChunkSchedule refers to
// what it is made with, which outlives it, and is used by the thread that made it.

#ifndef WORDCOUNT_COUNT_CHUNK_SCHEDULE_H_
#define WORDCOUNT_COUNT_CHUNK_SCHEDULE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "count/chunk_counter.h"
#include "decode/decoder.h"
#include "read/chunk_plan.h"
#include "read/input.h"
#include "table/count_table.h"
#include "wordcount/frequency_table.h"
#include "wordcount/worker_pool.h"

namespace wordcount::internal {

template <typename Equality>
class ChunkSchedule {
 public:
  // Counts the chunks of `plan` (one for an empty plan), their outcomes into `outcomes`, one per
  // chunk. `mark` gives its converter to the first chunk's decoder. Throws std::bad_alloc.
  ChunkSchedule(const Input& input, Mark& mark, const std::vector<Chunk>& plan,
                std::span<ChunkOutcome> outcomes, const Equality& equality,
                const CountTuning& tuning, std::atomic<std::uint64_t>* bytes_read)
      : input_(input),
        mark_(mark),
        plan_(plan),
        outcomes_(outcomes),
        equality_(equality),
        tuning_(tuning),
        bytes_read_(bytes_read) {
    // A character set decoded by ICU is one chunk, which takes the input's one converter.
    const Encoding encoding = mark.detected.encoding;
    decoders_.reserve(outcomes.size());
    decoders_.emplace_back(encoding, std::move(mark.detected.converter));
    for (std::size_t n = 1; n < outcomes.size(); ++n) decoders_.emplace_back(encoding, nullptr);
  }

  // Steps "blocks" to "tables" for every chunk: chunk n into table_of(n) for n < `tables`, or,
  // with fewer tables than chunks, each into the table of the thread that takes it. Rethrows the
  // first failure of a thread (a chunk's outcome reports read errors and the like).
  template <typename TableOf>
  void Run(std::size_t tables, const TableOf& table_of) {
    if constexpr (Equality::kThreadSafe) {
      if (tables < outcomes_.size()) {
        TakenInTurn(tables, table_of);
      } else {
        RunTasks(
            outcomes_.size(),
            [&](std::size_t n) {
              ChunkCounter<Equality> counter(table_of(n), equality_, tuning_);
              Count(n, table_of(n), counter, true);
            },
            tuning_.max_threads);
      }
    } else {
      ChunkCounter<Equality> counter(table_of(0), equality_, tuning_);
      Count(0, table_of(0), counter, true);  // LayOutChunks() gave one chunk
    }
  }

 private:
  // Each of `tables` threads takes the next chunk not yet taken, into its own table, with one
  // ChunkCounter. What its sink counts apart goes into the table after each chunk, or, where no
  // spelling is kept (kAnyOrder), once after the last: flushing costs a lookup in the table for
  // every tiny and short key of the chunk.
  template <typename TableOf>
  void TakenInTurn(std::size_t tables, const TableOf& table_of) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    RunTasks(
        tables,
        [&](std::size_t t) {
          try {
            ChunkCounter<Equality> counter(table_of(t), equality_, tuning_);
            for (std::size_t n = next++; n < outcomes_.size() && !failed; n = next++)
              Count(n, table_of(t), counter, !Equality::kAnyOrder);
            if constexpr (Equality::kAnyOrder) counter.sink.Flush();
          } catch (...) {
            failed = true;  // the others take no further chunk
            throw;
          }
        },
        tuning_.max_threads);
  }

  // Chunk `n` into `table`, the sink flushed after it when `flush`.
  void Count(std::size_t n, CountTable& table, ChunkCounter<Equality>& counter, bool flush) {
    table.SetChunk(n);
    const BlockSource source = input_.Source(plan_, n);
    const std::span<const unsigned char> lead(mark_.lead, n == 0 ? mark_.lead_size : 0);
    outcomes_[n] = CountChunk(source, lead, decoders_[n], mark_.detected.encoding, n == 0, tuning_,
                              bytes_read_, counter);
    if (flush) counter.sink.Flush();
  }

  const Input& input_;
  const Mark& mark_;
  const std::vector<Chunk>& plan_;
  std::span<ChunkOutcome> outcomes_;
  const Equality& equality_;
  const CountTuning& tuning_;
  std::atomic<std::uint64_t>* bytes_read_;
  std::vector<StreamDecoder> decoders_;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_COUNT_CHUNK_SCHEDULE_H_
