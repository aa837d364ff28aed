// Counting words: a FrequencyTable reads inputs and tallies their words under one equality
// comparer; Finish() hands back SortedCounts, one CountRow per distinct word in display order.
//
// What a word is: a maximal run of code units that are not delimiters (delimiters.h) in the
// decoded text of one input. Each input is decoded on its own: the UTF-8 or UTF-16 byte-order
// mark, else the character set of the LC_CTYPE locale (UTF-8 in C and POSIX). After the UTF-8
// mark an ill-formed sequence anywhere empties the whole input; without a mark each ill-formed
// sequence is U+FFFD. The text of an input ends at its first NUL, or where a regular file turns
// out shorter than it was when opened. Only the first word of an input can be empty: when its
// text starts with a delimiter other than NUL.
//
// The table holds the first-seen spelling of each group of words that the comparer holds equal;
// later occurrences only add to its count. SortedCounts owns the text of its words: the views in
// its rows stay valid for its life, moves included. Both types are move-only, and each is used
// by one thread at a time. Large regular files and streams are counted on several workers of the
// pool (worker_pool.h), all done before the call returns; the result is the one of a single
// thread. A stream is read on the calling thread alone.
// Threads serve only the library's own two comparers: any other is called on the caller's
// thread alone.

#ifndef WORDCOUNT_FREQUENCY_TABLE_H_
#define WORDCOUNT_FREQUENCY_TABLE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "wordcount/comparer.h"
#include "wordcount/input_file.h"
#include "wordcount/input_stream.h"

namespace wordcount {

class Collation;

// One distinct word and the number of its occurrences. A plain aggregate, so that millions of
// them can be made without first being cleared.
struct CountRow {
  std::u16string_view word;
  std::uint64_t count;
  friend bool operator==(const CountRow& a, const CountRow& b) {
    return a.word == b.word && a.count == b.count;
  }
};

class SortedCounts {
 public:
  SortedCounts();
  SortedCounts(SortedCounts&&) noexcept;
  SortedCounts& operator=(SortedCounts&&) noexcept;
  SortedCounts(const SortedCounts&) = delete;
  SortedCounts& operator=(const SortedCounts&) = delete;
  ~SortedCounts();

  // One row per distinct word, in display order.
  std::span<const CountRow> rows() const { return {rows_, size_}; }
  // The number of words counted, the sum of the rows' counts.
  std::uint64_t total_words() const { return total_words_; }

 private:
  friend class FrequencyTable;
  struct Storage;

  const CountRow* rows_ = nullptr;  // in storage_
  std::size_t size_ = 0;
  std::uint64_t total_words_ = 0;
  std::unique_ptr<Storage> storage_;  // the rows and the text behind them
};

// How a count is spread over threads and blocks, and how long a word may be. The defaults suit
// every caller; tests and benchmarks change them to reach the threaded paths and the limits
// with small inputs.
struct CountTuning {
  std::size_t block_bytes = 64 * 1024;             // read and decoded at a time, per thread
  std::size_t bytes_per_thread = 4 * 1024 * 1024;  // a file smaller than twice this: one thread
  std::size_t max_threads = 0;                     // 0: as many as the process may run on
  // On several threads a file is cut into chunks that the threads take in turn, four per thread
  // or more: at most about this long each, up to 1024 of them; and a stream in UTF-8 without a
  // mark into pieces of about this long, counted while it is read.
  std::size_t piece_bytes = 2 * 1024 * 1024;
  std::uint64_t max_word_units = 0xFFFFFFFF;  // a longer word is refused (at most this)
  // Merging the threads' tables, each partition of the table's slots is cut into stretches, one
  // per thread, of about this many at least (counted over the partitions on average).
  std::size_t merge_stretch_slots = 16 * 1024;
};

// What a failed Add() of an input leaves in the table.
enum class OnFailure {
  kUndo,  // the table as it was before the call
  // Whatever part of the input was counted, for a caller that drops the table on any failure.
  // Then the words of a small input, or of one read in order, go straight into the table, where
  // undoing would have them counted into a table of their own and merged.
  kDrop,
};

class FrequencyTable {
 public:
  // Holds `comparer` (the caller's reference is handed over) until the table is destroyed. The
  // comparer must give texts that its Equals() holds equal the same GetHashCode(), and must
  // not throw. Throws std::bad_alloc.
  explicit FrequencyTable(ComparerPtr comparer, const CountTuning& tuning = {});
  ~FrequencyTable();
  FrequencyTable(const FrequencyTable&) = delete;
  FrequencyTable& operator=(const FrequencyTable&) = delete;

  // Reads `input` from its position to its end and counts its words after those counted
  // before. A regular file's offset is left where reading stopped. Throws FileReadError when a
  // read fails or a word is longer than the tuning allows, and std::bad_alloc; the table is
  // then as `on_failure` says.
  void Add(InputFile& input, OnFailure on_failure = OnFailure::kUndo);

  // Reads `input` to its end and counts its words as Add() does a file of the same bytes, on the
  // calling thread. Throws what the stream's Read() throws, the stream's Failure() for a word too
  // long, and std::bad_alloc; the table is then as `on_failure` says.
  void Add(InputStream& input, OnFailure on_failure = OnFailure::kUndo);

  // Counts what `later` counted after what this table counted, as if its inputs had been added
  // here after this table's: the spelling kept is this table's where both have a word. `later`
  // must have been made with a comparer of the same type and the same tuning, and is left empty.
  // So inputs can be counted side by side, each into a table of its own, and added up in order.
  // Throws std::overflow_error when the number of words would pass 2^64 - 1, and std::bad_alloc;
  // this table is then as it was, and `later` is to be dropped before it.
  void Add(FrequencyTable&& later);

  // Counts `count` more occurrences of `word`, as if it had been read that often: a new key, or
  // more for the key equal to it. Throws std::overflow_error when a count would pass 2^64 - 1,
  // std::length_error for a word of 2^32 code units or more, and std::bad_alloc; the table is
  // then as it was before the call.
  void Tally(std::u16string_view word, std::uint64_t count = 1);

  // From now on, adds the number of bytes read, as they are read, to *bytes_read (nullptr: to
  // nothing), from whatever thread reads them; another thread may watch it grow. Bytes that a
  // failed input read are counted too. The counter must outlive the reads.
  void ReportBytesReadTo(std::atomic<std::uint64_t>* bytes_read);

  // The number of distinct words and of all words counted so far.
  std::size_t distinct_words() const;
  std::uint64_t total_words() const;

  // The rows of everything counted, ordered by `collation`; the table is left empty. Throws
  // std::bad_alloc: when memory runs out before the rows are made the table is as it was; when
  // it runs out while they are sorted (the table's own memory is given back first, to make room
  // for the sort) the table is empty, and what it held is lost.
  SortedCounts Finish(const Collation& collation);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wordcount

#endif  // WORDCOUNT_FREQUENCY_TABLE_H_
