#include "collate/rank_sort.h"

#include <algorithm>
#include <memory>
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

// Sorts `entries` by ranks, and runs of equal ranks by FullLess of their rows in `rows`.
void SortEntries(std::span<RankedRow> entries, const CountRow* rows, const UCollator* collator) {
  std::sort(entries.begin(), entries.end(),
            [](const RankedRow& a, const RankedRow& b) { return a.ranks < b.ranks; });
  for (auto run = entries.begin(); run != entries.end();) {
    const auto end = std::find_if(run + 1, entries.end(),
                                  [&](const RankedRow& e) { return e.ranks != run->ranks; });
    if (end - run > 1) {
      const FullLess less{collator};
      std::sort(run, end, [&](const RankedRow& a, const RankedRow& b) {
        return less(rows[a.row], rows[b.row]);
      });
    }
    run = end;
  }
}

// A task's share of the buckets, and what it works with, all allocated before the first row is
// written.
struct Band {
  std::size_t first;  // bucket
  std::size_t end;
  std::unique_ptr<RankedRow[]> entries;  // room for the largest bucket, left uninitialised
  Collator own;                          // for the runs of equal ranks
};

// Sorts the rows of one bucket, all with ranks, from `from` into `to`, which is either `from`
// itself or as many rows elsewhere; `ranks`, when not null, holds the ranks of `from`. Allocates
// nothing.
void SortBucket(const PlainOrder& plain, std::span<CountRow> from, const std::uint64_t* ranks,
                CountRow* to, Band& band) {
  if (from.size() < 2) {
    if (to != from.data()) std::copy(from.begin(), from.end(), to);
    return;
  }
  const std::span<RankedRow> entries(band.entries.get(), from.size());
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (ranks != nullptr) {
      entries[i] = {ranks[i], i};
      continue;
    }
    // The words lie all over the keys' storage: fetch each one a few rows ahead.
    if (i + 8 < from.size()) __builtin_prefetch(from[i + 8].word.data());
    entries[i] = {*plain.RanksOf(from[i].word), i};
  }
  SortEntries(entries, from.data(), band.own.get());
  if (to == from.data()) {
    PermuteInPlace(from, entries);
  } else {
    for (std::size_t i = 0; i < from.size(); ++i) to[i] = from[entries[i].row];
  }
}

// The bands of the buckets of rows with ranks: about four for each of `slices` threads, of
// about as many rows each. `bounds` holds where each bucket starts and where the last one ends.
// Throws std::bad_alloc.
std::vector<Band> BandsOf(std::span<const std::size_t> bounds, std::size_t slices,
                          const UCollator* collator) {
  const std::size_t buckets = bounds.size() - 1;
  const std::size_t rows = bounds[buckets];
  std::vector<Band> bands(slices == 1 ? 1 : 4 * slices);
  for (std::size_t r = 0; r < bands.size(); ++r) {
    const std::size_t place = rows * r / bands.size();
    bands[r].first = static_cast<std::size_t>(
        std::lower_bound(bounds.begin(), bounds.begin() + buckets, place) - bounds.begin());
    if (r > 0) bands[r - 1].end = bands[r].first;
  }
  bands.back().end = buckets;
  for (Band& band : bands) {
    std::size_t largest = 0;
    for (std::size_t b = band.first; b < band.end; ++b)
      largest = std::max(largest, bounds[b + 1] - bounds[b]);
    if (largest < 2) continue;
    band.entries = std::make_unique_for_overwrite<RankedRow[]>(largest);
    band.own = CloneCollator(collator);
  }
  return bands;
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
  LargeArray<std::uint64_t> ranks_of(n, LargeArray<std::uint64_t>::Fill::kUninitialised);
  std::vector<std::size_t> places(slices * buckets, 0);  // slice k's rows in bucket b, then place
  RunTasks(slices, [&](std::size_t k) {
    std::size_t* sizes = places.data() + k * buckets;
    for (std::size_t i = starts[k]; i < starts[k + 1]; ++i) {
      // The words lie all over the keys' storage: fetch each one a few rows ahead.
      if (i + 8 < starts[k + 1]) __builtin_prefetch(rows[i + 8].word.data());
      const std::optional<std::uint64_t> ranks = plain_.RanksOf(rows[i].word);
      ranks_of[i] = ranks.value_or(0);
      bucket_of[i] = static_cast<std::uint16_t>(BucketOfRanks(ranks, bits));
      ++sizes[bucket_of[i]];
    }
  });
  const std::vector<std::size_t> bounds = PlaceBuckets(places, buckets);
  if (SortKeysCostLess(n, bounds[buckets - 1])) {
    SortByKeys(rows, collator_, rows_per_thread_);
    return;
  }
  // The rows and, for those with ranks, their ranks, laid out by bucket.
  LargeArray<CountRow> laid_out(n, LargeArray<CountRow>::Fill::kUninitialised);
  LargeArray<std::uint64_t> laid_ranks(n, LargeArray<std::uint64_t>::Fill::kUninitialised);
  RunTasks(slices, [&](std::size_t k) {
    std::size_t* next = places.data() + k * buckets;
    for (std::size_t i = starts[k]; i < starts[k + 1]; ++i) {
      const std::size_t place = next[bucket_of[i]]++;
      laid_out[place] = rows[i];
      laid_ranks[place] = ranks_of[i];
    }
  });
  Sort({laid_out.data(), n}, bounds, rows.data(), laid_ranks.data());
}

void RankSort::SortLaidOut(std::span<CountRow> rows, std::span<const std::size_t> bounds) const {
  Sort(rows, bounds, rows.data(), nullptr);
}

void RankSort::Sort(std::span<CountRow> from, std::span<const std::size_t> bounds, CountRow* to,
                    const std::uint64_t* ranks) const {
  const bool in_place = to == from.data();
  const std::size_t ranked_buckets = bounds.size() - 2;
  const std::size_t with_ranks = bounds[ranked_buckets];
  if (SortKeysCostLess(from.size(), with_ranks)) {
    SortByKeys(from, collator_, rows_per_thread_);
    if (!in_place) std::copy(from.begin(), from.end(), to);
    return;
  }
  // The rows without ranks come last; the rows with ranks that the merge moves up take their
  // place in `to`.
  const std::span<CountRow> rest = from.subspan(with_ranks);
  SortByKeys(rest, collator_, rows_per_thread_);
  std::vector<CountRow> rest_copy;
  if (in_place) rest_copy.assign(rest.begin(), rest.end());
  const std::span<const CountRow> sorted_rest = in_place ? rest_copy : rest;
  const Collator merger = rest.empty() ? nullptr : CloneCollator(collator_);
  std::vector<Band> bands =
      BandsOf(bounds.first(ranked_buckets + 1), SlicesFor(with_ranks, rows_per_thread_), collator_);
  // From here on nothing is allocated.
  RunTasks(bands.size(), [&](std::size_t r) {
    for (std::size_t b = bands[r].first; b < bands[r].end; ++b) {
      SortBucket(plain_, from.subspan(bounds[b], bounds[b + 1] - bounds[b]),
                 ranks != nullptr ? ranks + bounds[b] : nullptr, to + bounds[b], bands[r]);
    }
  });
  if (!rest.empty()) MergeRest({to, from.size()}, with_ranks, sorted_rest, FullLess{merger.get()});
}

}  // namespace wordcount::internal
