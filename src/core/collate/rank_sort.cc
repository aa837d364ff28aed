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
  std::unique_ptr<RankedRow[]> entries;  // room for the largest bucket, when asked for
  Collator own;                          // for the runs of equal ranks
};

// The bands of the buckets of rows with ranks: about four for each of `slices` threads, of
// about as many rows each. `bounds` holds where each bucket starts and where the last one ends.
// Throws std::bad_alloc.
std::vector<Band> BandsOf(std::span<const std::size_t> bounds, std::size_t slices,
                          const UCollator* collator, bool with_room) {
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
    if (with_room) band.entries = std::make_unique_for_overwrite<RankedRow[]>(largest);
    band.own = CloneCollator(collator);
  }
  return bands;
}

// Calls sort_bucket(b, band) for every bucket b of rows with ranks, on threads, each band's
// buckets on one of them; `bounds` as BandsOf() takes it. Allocates only before the first call.
// Throws std::bad_alloc, before the first call.
template <typename SortBucket>
void SortBands(std::span<const std::size_t> bounds, std::size_t slices, const UCollator* collator,
               bool with_room, const SortBucket& sort_bucket) {
  std::vector<Band> bands = BandsOf(bounds, slices, collator, with_room);
  RunTasks(bands.size(), [&](std::size_t r) {
    for (std::size_t b = bands[r].first; b < bands[r].end; ++b) sort_bucket(b, bands[r]);
  });
}

// Sorts the rows of one bucket, all with ranks, in place, with the room of `band`. Allocates
// nothing.
void SortBucketInPlace(const PlainOrder& plain, std::span<CountRow> bucket, Band& band) {
  if (bucket.size() < 2) return;
  const std::span<RankedRow> entries(band.entries.get(), bucket.size());
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    // The words lie all over the keys' storage: fetch each one a few rows ahead.
    if (i + 8 < bucket.size()) __builtin_prefetch(bucket[i + 8].word.data());
    entries[i] = {*plain.RanksOf(bucket[i].word), i};
  }
  SortEntries(entries, bucket.data(), band.own.get());
  PermuteInPlace(bucket, entries);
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

// The rows without ranks, sorted by their sort keys, and the collator that merges them in (none
// when there are none): made before the first row with ranks is written.
struct SortedRest {
  SortedRest(std::vector<CountRow> rest, const UCollator* collator, std::size_t rows_per_thread)
      : rows(std::move(rest)), merger(rows.empty() ? nullptr : CloneCollator(collator)) {
    SortByKeys(rows, collator, rows_per_thread);
  }

  // Merges the rest into `sorted`, whose first `with_ranks` rows are the sorted rows with ranks.
  // Allocates nothing.
  void MergeInto(std::span<CountRow> sorted, std::size_t with_ranks) const {
    if (!rows.empty()) MergeRest(sorted, with_ranks, rows, FullLess{merger.get()});
  }

  std::vector<CountRow> rows;
  Collator merger;
};

// The entries of every slice's rows with ranks (slice k's `ranked[k]` of them from `came`'s
// place starts[k]), laid out by bucket, the top `bits` of the ranks, and within a bucket by slice
// at the places that `places` holds, as PlaceBuckets() leaves them. Throws std::bad_alloc.
LargeArray<RankedRow> LaidOut(const LargeArray<RankedRow>& came,
                              std::span<const std::size_t> starts,
                              std::span<const std::size_t> ranked, std::vector<std::size_t>& places,
                              unsigned bits) {
  const std::size_t buckets = std::size_t{1} << bits;
  std::size_t with_ranks = 0;
  for (std::size_t count : ranked) with_ranks += count;
  LargeArray<RankedRow> laid(with_ranks, LargeArray<RankedRow>::Fill::kUninitialised);
  RunTasks(ranked.size(), [&](std::size_t k) {
    std::size_t* next = places.data() + k * buckets;
    for (std::size_t i = starts[k]; i < starts[k] + ranked[k]; ++i)
      laid[next[RankSort::BucketOfRanks(came[i].ranks, bits)]++] = came[i];
  });
  return laid;
}

}  // namespace

// The rows are copied as they came, and only an entry of ranks and place for each row with
// ranks is laid out by bucket and sorted: the sorted rows are then read from the copy.
void RankSort::SortRows(std::span<CountRow> rows) const {
  const std::size_t n = rows.size();
  const std::size_t slices = SlicesFor(n, rows_per_thread_);
  // One thread sorts all the rows with ranks as one bucket, which needs no laying out.
  const unsigned bits = slices == 1 ? 0 : kBucketBits;
  const std::size_t buckets = std::size_t{1} << bits;  // of rows with ranks
  std::vector<std::size_t> starts(slices + 1);
  for (std::size_t k = 0; k <= slices; ++k) starts[k] = n * k / slices;
  LargeArray<CountRow> copy(n, LargeArray<CountRow>::Fill::kUninitialised);
  LargeArray<RankedRow> came(n, LargeArray<RankedRow>::Fill::kUninitialised);
  std::vector<std::size_t> ranked(slices);               // slice k's entries, from starts[k]
  std::vector<std::size_t> places(slices * buckets, 0);  // slice k's rows in bucket b, then place
  std::vector<std::vector<CountRow>> without(slices);    // each slice's rows without ranks
  RunTasks(slices, [&](std::size_t k) {
    RankedRow* out = came.data() + starts[k];
    std::size_t* sizes = places.data() + k * buckets;
    for (std::size_t i = starts[k]; i < starts[k + 1]; ++i) {
      // The words lie all over the keys' storage: fetch each one a few rows ahead.
      if (i + 8 < starts[k + 1]) __builtin_prefetch(rows[i + 8].word.data());
      copy[i] = rows[i];
      if (const std::optional<std::uint64_t> ranks = plain_.RanksOf(rows[i].word)) {
        *out++ = {*ranks, i};
        ++sizes[BucketOfRanks(ranks, bits)];
      } else {
        without[k].push_back(rows[i]);
      }
    }
    ranked[k] = static_cast<std::size_t>(out - (came.data() + starts[k]));
  });
  const std::vector<std::size_t> bounds = PlaceBuckets(places, buckets);
  const std::size_t with_ranks = bounds[buckets];
  if (SortKeysCostLess(n, with_ranks)) {
    SortByKeys(rows, collator_, rows_per_thread_);
    return;
  }
  LargeArray<RankedRow> entries =
      slices == 1 ? std::move(came) : LaidOut(came, starts, ranked, places, bits);
  std::vector<CountRow> rest;
  rest.reserve(n - with_ranks);
  for (const std::vector<CountRow>& part : without)
    rest.insert(rest.end(), part.begin(), part.end());
  const SortedRest sorted_rest(std::move(rest), collator_, rows_per_thread_);
  SortBands(bounds, SlicesFor(with_ranks, rows_per_thread_), collator_, false,
            [&](std::size_t b, Band& band) {
              const std::span<RankedRow> bucket(entries.data() + bounds[b],
                                                bounds[b + 1] - bounds[b]);
              SortEntries(bucket, copy.data(), band.own.get());
            });
  // From here on nothing is allocated.
  RunTasks(slices, [&](std::size_t k) {
    const std::size_t end = with_ranks * (k + 1) / slices;
    for (std::size_t i = with_ranks * k / slices; i < end; ++i) rows[i] = copy[entries[i].row];
  });
  sorted_rest.MergeInto(rows, with_ranks);
}

void RankSort::SortLaidOut(std::span<CountRow> rows, std::span<const std::size_t> bounds) const {
  const std::size_t ranked_buckets = bounds.size() - 2;
  const std::size_t with_ranks = bounds[ranked_buckets];
  if (SortKeysCostLess(rows.size(), with_ranks)) {
    SortByKeys(rows, collator_, rows_per_thread_);
    return;
  }
  // A copy, since the merge moves rows with ranks up into their place.
  const SortedRest rest({rows.begin() + static_cast<std::ptrdiff_t>(with_ranks), rows.end()},
                        collator_, rows_per_thread_);
  SortBands(bounds.first(ranked_buckets + 1), SlicesFor(with_ranks, rows_per_thread_), collator_,
            true, [&](std::size_t b, Band& band) {
              SortBucketInPlace(plain_, rows.subspan(bounds[b], bounds[b + 1] - bounds[b]), band);
            });
  rest.MergeInto(rows, with_ranks);
}

}  // namespace wordcount::internal
