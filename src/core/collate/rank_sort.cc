#include "collate/rank_sort.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/bucket_places.h"
#include "base/large_array.h"
#include "collate/collator.h"
#include "collate/sample_sort.h"
#include "wordcount/worker_pool.h"

namespace wordcount::internal {
namespace {

// A row with ranks, by its place among the rows.
struct RankedRow {
  std::uint64_t ranks;
  std::size_t row;
};

// Rows are sorted by their ranks when no more than one in this many has none: merging costs an
// ICU comparison or more per row without ranks, and with many of those, sort keys for all the
// rows cost less.
constexpr std::size_t kMostWithoutRanks = 8;

bool SortKeysCostLess(std::size_t rows, std::size_t with_ranks) {
  return (rows - with_ranks) * kMostWithoutRanks > rows;
}

// Puts row entries[i].row of `rows` at place i, for every i, one cycle of the permutation after
// the other, without a copy of the rows: many threads sort buckets at once, and each copy would
// be memory of its own. Leaves entries[i].row == i.
void PermuteInPlace(std::span<CountRow> rows, std::span<RankedRow> entries) {
  for (std::size_t start = 0; start < rows.size(); ++start) {
    if (entries[start].row == start) continue;
    const CountRow held = rows[start];
    std::size_t place = start;
    for (;;) {
      const std::size_t from = std::exchange(entries[place].row, place);
      if (from == start) break;
      rows[place] = rows[from];
      place = from;
    }
    rows[place] = held;
  }
}

// Sorts `entries` by ranks, and runs of equal ranks by FullLess of their rows in `rows`, with
// `own`, a clone of `collator` made when first needed.
void SortEntries(std::span<RankedRow> entries, const CountRow* rows, const UCollator* collator,
                 Collator& own) {
  std::sort(entries.begin(), entries.end(),
            [](const RankedRow& a, const RankedRow& b) { return a.ranks < b.ranks; });
  for (auto run = entries.begin(); run != entries.end();) {
    const auto end = std::find_if(run + 1, entries.end(),
                                  [&](const RankedRow& e) { return e.ranks != run->ranks; });
    if (end - run > 1) {
      if (own == nullptr) own = CloneCollator(collator);
      const FullLess less{own.get()};
      std::sort(run, end, [&](const RankedRow& a, const RankedRow& b) {
        return less(rows[a.row], rows[b.row]);
      });
    }
    run = end;
  }
}

// Sorts the rows of one bucket, all with ranks, in place; `entries` is room to work in, `own` as
// SortEntries() takes it.
void SortBucket(const PlainOrder& plain, const UCollator* collator, std::span<CountRow> bucket,
                std::vector<RankedRow>& entries, Collator& own) {
  if (bucket.size() < 2) return;
  entries.resize(bucket.size());
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    // The words lie all over the keys' storage: fetch each one a few rows ahead.
    if (i + 8 < bucket.size()) __builtin_prefetch(bucket[i + 8].word.data());
    entries[i] = {*plain.RanksOf(bucket[i].word), i};
  }
  SortEntries(entries, bucket.data(), collator, own);
  PermuteInPlace(bucket, entries);
}

// The first bucket of each band of whole buckets that one task sorts, and the end of the last:
// about four bands for each of `slices` threads, of about as many rows each. `bounds` holds where
// each bucket starts and where the last one ends.
std::vector<std::size_t> BandFirsts(std::span<const std::size_t> bounds, std::size_t slices) {
  const std::size_t buckets = bounds.size() - 1;
  const std::size_t rows = bounds[buckets];
  const std::size_t bands = slices == 1 ? 1 : 4 * slices;
  std::vector<std::size_t> firsts(bands + 1, buckets);
  for (std::size_t r = 0; r < bands; ++r) {
    const std::size_t place = rows * r / bands;
    firsts[r] = static_cast<std::size_t>(
        std::lower_bound(bounds.begin(), bounds.begin() + buckets, place) - bounds.begin());
  }
  return firsts;
}

// Merges `rest`, sorted, into the sorted rows before `with_ranks`, whatever `rows` holds from
// there on. Most texts have few rows without ranks.
// From the back: each row of the rest finds its place among the ranked rows by a galloping
// search, and the ranked rows after that place move up by the rows of the rest still to come.
void MergeRest(std::span<CountRow> rows, std::size_t with_ranks, std::span<const CountRow> rest,
               const FullLess& less) {
  auto end = rows.begin() + static_cast<std::ptrdiff_t>(with_ranks);  // ranked rows not moved
  auto out = rows.end();                                              // rows from here are done
  for (auto row = rest.rbegin(); row != rest.rend(); ++row) {
    std::ptrdiff_t step = 1;
    while (step <= end - rows.begin() && less(*row, *(end - step))) step *= 2;
    const auto first = end - std::min(step, end - rows.begin());
    const auto place = std::upper_bound(first, end - step / 2, *row, less);
    out = std::move_backward(place, end, out);
    *--out = *row;
    end = place;
  }
}

}  // namespace

void RankSort::SortRows(std::span<CountRow> rows) const {
  const std::size_t n = rows.size();
  const std::size_t slices = SlicesFor(n, rows_per_thread_);
  // One thread sorts all the rows with ranks as one bucket.
  const unsigned bits = slices == 1 ? 0 : kBucketBits;
  const std::size_t buckets = (std::size_t{1} << bits) + 1;
  std::vector<std::size_t> starts(slices + 1);
  for (std::size_t k = 0; k <= slices; ++k) starts[k] = n * k / slices;
  LargeArray<std::uint16_t> bucket_of(n, LargeArray<std::uint16_t>::Fill::kUninitialised);
  std::vector<std::size_t> places(slices * buckets, 0);  // slice k's rows in bucket b, then place
  RunTasks(slices, [&](std::size_t k) {
    std::size_t* sizes = places.data() + k * buckets;
    for (std::size_t i = starts[k]; i < starts[k + 1]; ++i) {
      // The words lie all over the keys' storage: fetch each one a few rows ahead.
      if (i + 8 < starts[k + 1]) __builtin_prefetch(rows[i + 8].word.data());
      bucket_of[i] = static_cast<std::uint16_t>(BucketOf(rows[i].word, bits));
      ++sizes[bucket_of[i]];
    }
  });
  const std::vector<std::size_t> bounds = PlaceBuckets(places, buckets);
  if (SortKeysCostLess(n, bounds[buckets - 1])) {
    SortByKeys(rows, collator_, rows_per_thread_);
    return;
  }
  // The rows laid out by bucket are sorted here, so that a failure leaves `rows` as they were.
  LargeArray<CountRow> laid_out(n, LargeArray<CountRow>::Fill::kUninitialised);
  RunTasks(slices, [&](std::size_t k) {
    std::size_t* next = places.data() + k * buckets;
    for (std::size_t i = starts[k]; i < starts[k + 1]; ++i)
      laid_out[next[bucket_of[i]]++] = rows[i];
  });
  SortLaidOut({laid_out.data(), n}, bounds);
  // From here on nothing is allocated.
  RunTasks(slices, [&](std::size_t k) {
    std::copy(laid_out.data() + starts[k], laid_out.data() + starts[k + 1],
              rows.data() + starts[k]);
  });
}

void RankSort::SortLaidOut(std::span<CountRow> rows, std::span<const std::size_t> bounds) const {
  const std::size_t ranked_buckets = bounds.size() - 2;
  const std::size_t with_ranks = bounds[ranked_buckets];
  if (SortKeysCostLess(rows.size(), with_ranks)) {
    SortByKeys(rows, collator_, rows_per_thread_);
    return;
  }
  const std::span<CountRow> rest = rows.subspan(with_ranks);
  std::vector<CountRow> rest_copy;
  rest_copy.reserve(rest.size());
  const Collator merger = rest.empty() ? nullptr : CloneCollator(collator_);
  const std::vector<std::size_t> firsts =
      BandFirsts(bounds.first(ranked_buckets + 1), SlicesFor(with_ranks, rows_per_thread_));
  RunTasks(firsts.size() - 1, [&](std::size_t r) {
    std::vector<RankedRow> entries;
    Collator own;  // made for the first run of equal ranks
    for (std::size_t b = firsts[r]; b < firsts[r + 1]; ++b) {
      SortBucket(plain_, collator_, rows.subspan(bounds[b], bounds[b + 1] - bounds[b]), entries,
                 own);
    }
  });
  if (rest.empty()) return;
  SortByKeys(rest, collator_, rows_per_thread_);
  rest_copy.assign(rest.begin(), rest.end());
  MergeRest(rows, with_ranks, rest_copy, FullLess{merger.get()});
}

}  // namespace wordcount::internal
