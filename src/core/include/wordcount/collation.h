// Collation orders the rows of a count for display by a locale's collation (ICU).
//
// The order ignores case, for every letter, but not accents; words that it holds equal are
// ordered by the same locale with case taken into account, words still equal by their code
// units, and equal words by count, so the result is the same on every run. The C and POSIX
// locales collate like ICU's root locale.
//
// A Collation is immutable once made and may be used from any thread; the caller owns it.

#ifndef WORDCOUNT_COLLATION_H_
#define WORDCOUNT_COLLATION_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "wordcount/frequency_table.h"

namespace wordcount {

// How many rows take which way of sorting. The order is the same whatever they are: only the
// cost differs. The defaults suit a program; small values send small sets of rows down every
// way (the fuzz target uses that).
struct CollationTuning {
  // Rows per thread of a sort on the worker pool: fewer rows are sorted on one thread.
  std::size_t rows_per_thread = 16384;
  // Fewer rows are sorted by their sort keys, not by the ranks of their plain characters: the
  // first collation of a process that finds its plain characters loads ICU's data for it, which
  // costs milliseconds, more than ranks save on fewer rows.
  std::size_t rows_for_ranks = 8192;
  // The same once a collation of the process has found its plain characters: another one then
  // finds its own in microseconds.
  std::size_t rows_for_ranks_once_found = 512;
  // Fewer rows are not laid out in buckets by a count (FrequencyTable::Finish()) but sorted at
  // once, where thousands of buckets of a few rows each cost more than a copy of the rows.
  std::size_t rows_for_buckets = 16384;
};

class Collation {
 public:
  // The collation of a POSIX locale name such as "da_DK.UTF-8", "de_DE@euro", "C" or "POSIX"; the
  // codeset and modifier are ignored. A name that ICU does not know gives the root collation.
  // Throws only std::bad_alloc; when no ICU collator can be opened, rows are ordered by the code
  // units of their words.
  static std::unique_ptr<Collation> ForLocale(std::string_view posix_locale,
                                              const CollationTuning& tuning = {});

  // ForLocale() of the process's LC_COLLATE locale (setlocale(LC_COLLATE, nullptr)).
  static std::unique_ptr<Collation> ForUserLocale();

  virtual ~Collation() = default;
  Collation(const Collation&) = delete;
  Collation& operator=(const Collation&) = delete;

  // Sorts `rows` ascending by word; rows whose words are equal stand by ascending count. A large
  // set is worked on by the worker pool. Words of any length are ordered by their whole text.
  // Throws only std::bad_alloc, leaving `rows` as they were.
  virtual void SortRows(std::span<CountRow> rows) const = 0;

  // Pays ahead what the first sort of many rows pays once (ICU's data for it), so that a caller
  // can do that while it waits anyway. Never needed for the order. Throws only std::bad_alloc.
  virtual void Prepare() const {}

 protected:
  Collation() = default;

 private:
  friend class FrequencyTable;

  // For FrequencyTable::Finish(), which can lay its rows out in buckets as it collects them, so
  // that the sort needs no second copy of them. A collation that has no use for that keeps these
  // defaults, and the rows reach SortRows() instead.
  //
  // The number of buckets that `rows` rows go into; 0 for none. Throws only std::bad_alloc.
  virtual std::size_t Buckets(std::size_t rows) const {
    static_cast<void>(rows);
    return 0;
  }
  // The bucket of `word`, less than Buckets(). Every word of a bucket comes after every word of
  // the buckets before it. May be called from any thread.
  virtual std::size_t BucketOf(std::u16string_view word) const {
    static_cast<void>(word);
    return 0;
  }
  // Sorts as SortRows() does `rows`, laid out by bucket: bucket b is [bounds[b], bounds[b + 1]).
  // Throws only std::bad_alloc, leaving the same rows in some order.
  virtual void SortBucketed(std::span<CountRow> rows, std::span<const std::size_t> bounds) const {
    static_cast<void>(bounds);
    SortRows(rows);
  }
};

}  // namespace wordcount

#endif  // WORDCOUNT_COLLATION_H_
