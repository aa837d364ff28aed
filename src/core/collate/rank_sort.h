// RankSort: the sort of rows by the ranks of their words' plain characters (PlainOrder), on the
// worker pool when there are many (internal to the core).
//
// The rows are laid out in buckets first: a bucket for each value of the top bits of the ranks,
// and one more, the last, for the rows without ranks. Each bucket of rows with ranks is then
// sorted on its own, by ranks and runs of equal ranks by ICU; the rows without ranks by their
// sort keys (SortByKeys()), and merged in. A count can lay out its rows in buckets as it collects
// them (SortLaidOut()); SortRows() lays out only an entry of ranks and place for each row, and
// reads the sorted rows from a copy of them.
//
// A RankSort holds only references: the PlainOrder and the collator must outlive it. It may be
// used from any thread.

#ifndef WORDCOUNT_COLLATE_RANK_SORT_H_
#define WORDCOUNT_COLLATE_RANK_SORT_H_

#include <unicode/ucol.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "collate/plain_order.h"
#include "wordcount/frequency_table.h"

namespace wordcount::internal {

class RankSort {
 public:
  // The top bits of the ranks that pick the bucket of a row with ranks, when rows are sorted on
  // threads: 2^kBucketBits buckets, and one more for the rows without ranks.
  static constexpr unsigned kBucketBits = 11;

  // `collator` is only cloned, once for each thread that compares words; `rows_per_thread` as
  // SlicesFor() takes it.
  RankSort(const PlainOrder& plain, const UCollator* collator, std::size_t rows_per_thread)
      : plain_(plain), collator_(collator), rows_per_thread_(rows_per_thread) {}

  // The bucket of `word` among 2^bits + 1 (bits at most kBucketBits): the top `bits` of its
  // ranks, or 2^bits for a word without ranks.
  std::size_t BucketOf(std::u16string_view word, unsigned bits) const {
    return BucketOfRanks(plain_.RanksOf(word), bits);
  }

  // Sorts `rows` as Collation::SortRows() does. Throws only std::bad_alloc, leaving `rows` as
  // they were.
  void SortRows(std::span<CountRow> rows) const;

  // Sorts `rows`, laid out by BucketOf() with some `bits`: bucket b is [bounds[b], bounds[b + 1]),
  // the last one that of the rows without ranks. Throws only std::bad_alloc, leaving the same
  // rows in some order.
  void SortLaidOut(std::span<CountRow> rows, std::span<const std::size_t> bounds) const;

  // BucketOf() of a word whose ranks, if it has any, are `ranks`.
  static std::size_t BucketOfRanks(std::optional<std::uint64_t> ranks, unsigned bits) {
    if (!ranks) return std::size_t{1} << bits;
    return bits == 0 ? 0 : static_cast<std::size_t>(*ranks >> (64 - bits));
  }

 private:
  const PlainOrder& plain_;
  const UCollator* collator_;
  std::size_t rows_per_thread_;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_COLLATE_RANK_SORT_H_
