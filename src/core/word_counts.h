// Counting words into typed results: WordCounter reads inputs and tallies their words under one
// comparer; WordCounts is what it hands back, one row per distinct word in display order.
//
// A WordCounts owns the text of its words; the views in its rows stay valid for its life,
// moves included. Both types are move-only.
//
// Large regular files are cut at delimiters into chunks that are counted on threads of their
// own and merged; every thread ends before the call that started it returns, and the result is
// the same as on one thread. Threads serve only the library's own two comparers: any other
// comparer is called on the caller's thread alone.

#ifndef WORDCOUNT_CORE_WORD_COUNTS_H_
#define WORDCOUNT_CORE_WORD_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/comparer.h"
#include "core/input_file.h"
#include "core/word_source.h"

namespace wordcount {

class Collation;

// One distinct word and the number of its occurrences. The word is the spelling first seen. A
// plain aggregate, so that millions of them can be made without first being cleared.
struct WordCount {
  std::u16string_view word;
  std::uint64_t count;
  friend bool operator==(const WordCount& a, const WordCount& b) {
    return a.word == b.word && a.count == b.count;
  }
};

class WordCounts {
 public:
  WordCounts();
  WordCounts(WordCounts&&) noexcept;
  WordCounts& operator=(WordCounts&&) noexcept;
  WordCounts(const WordCounts&) = delete;
  WordCounts& operator=(const WordCounts&) = delete;
  ~WordCounts();

  // One row per distinct word, in display order.
  std::span<const WordCount> rows() const { return {rows_.get(), size_}; }
  // The number of words counted, the sum of the rows' counts.
  std::uint64_t total_words() const { return total_words_; }

 private:
  friend class WordCounter;
  struct Storage;

  std::unique_ptr<WordCount[]> rows_;
  std::size_t size_ = 0;
  std::uint64_t total_words_ = 0;
  std::unique_ptr<Storage> storage_;  // the text behind rows_
};

// How a count is spread over threads and blocks. The defaults suit every caller; tests and
// benchmarks set them to reach the threaded paths with small inputs.
struct CountTuning {
  std::size_t block_bytes = 64 * 1024;             // read and decoded at a time, per thread
  std::size_t bytes_per_thread = 4 * 1024 * 1024;  // a file smaller than twice this: one thread
  std::size_t max_threads = 0;                     // 0: as many as the process may run on
};

class WordCounter {
 public:
  // Holds `comparer` (the caller's reference is handed over) until the counter is destroyed.
  explicit WordCounter(ComparerPtr comparer, const CountTuning& tuning = {});
  ~WordCounter();
  WordCounter(const WordCounter&) = delete;
  WordCounter& operator=(const WordCounter&) = delete;

  // Counts the words of `input`, decoded on its own (its own byte-order mark, else the locale's
  // character set, see DecodeText()), after those of the inputs added before. Reads from the
  // input's position to its end, or until its first NUL when nothing after it can change the
  // result. A read that fails ends the text there. Throws only std::bad_alloc; the counter is
  // then unusable.
  void Add(InputFile& input);

  // Counts `words` after those added before. Throws only std::bad_alloc.
  void Add(const WordList& words);

  // The rows of everything added, ordered by `collation`; the counter is left empty. Throws
  // only std::bad_alloc.
  WordCounts Finish(const Collation& collation);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Counts `words` under `comparer` and returns the rows in the order of `collation`. Throws only
// std::bad_alloc.
WordCounts CountWordList(const WordList& words, ComparerPtr comparer, const Collation& collation);

}  // namespace wordcount

#endif  // WORDCOUNT_CORE_WORD_COUNTS_H_
