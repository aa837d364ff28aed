#include "rows/row_buckets.h"

#include "base/bucket_places.h"
#include "rows/slot_stretches.h"
#include "wordcount/worker_pool.h"

namespace wordcount::internal {
namespace {

// How many rows and short keys come before each stretch: buckets.firsts and short_firsts.
void CountStretches(const CountTable& table, RowBuckets& buckets, std::size_t threads) {
  const std::size_t all = buckets.firsts.size() - 1;
  RunTasks(
      all,
      [&](std::size_t n) {
        std::size_t rows = 0;
        std::size_t shorts = 0;
        for (const Slot& slot : SlotStretch(table, n, buckets.stretches)) {
          rows += !slot.empty() ? 1 : 0;
          shorts += !slot.empty() && slot.in_slot() ? 1 : 0;
        }
        buckets.firsts[n + 1] = rows;
        buckets.short_firsts[n + 1] = shorts * kSlotUnits;
      },
      threads);
  for (std::size_t n = 0; n < all; ++n) {
    buckets.firsts[n + 1] += buckets.firsts[n];
    buckets.short_firsts[n + 1] += buckets.short_firsts[n];
  }
}

// The bucket of each row into buckets.of, and how many rows of each stretch each bucket has into
// buckets.next.
void FindBuckets(const CountTable& table, const Collation& collation, BucketOfWord bucket_of,
                 RowBuckets& buckets, std::size_t threads) {
  RunTasks(
      buckets.firsts.size() - 1,
      [&](std::size_t n) {
        std::uint16_t* of = buckets.of.data() + buckets.firsts[n];
        std::size_t* sizes = buckets.next.data() + n * buckets.count;
        const std::span<const Slot> slots = SlotStretch(table, n, buckets.stretches);
        for (std::size_t i = 0; i < slots.size(); ++i) {
          // A longer key's text lies all over the store: fetch it a few slots ahead.
          if (i + 16 < slots.size()) __builtin_prefetch(slots[i + 16].text().data());
          if (slots[i].empty()) continue;
          const std::size_t bucket = (collation.*bucket_of)(slots[i].text());
          *of++ = static_cast<std::uint16_t>(bucket);
          ++sizes[bucket];
        }
      },
      threads);
}

}  // namespace

RowBuckets BucketRows(const CountTable& table, const Collation& collation, BucketOfWord bucket_of,
                      std::size_t count, std::size_t stretches, std::size_t threads) {
  const std::size_t all = table.partitions() * stretches;
  RowBuckets buckets{
      count,
      stretches,
      LargeArray<std::uint16_t>(table.size(), LargeArray<std::uint16_t>::Fill::kUninitialised),
      std::vector<std::size_t>(all * count, 0),
      {},
      std::vector<std::size_t>(all + 1, 0),
      std::vector<std::size_t>(all + 1, 0)};
  CountStretches(table, buckets, threads);
  FindBuckets(table, collation, bucket_of, buckets, threads);
  buckets.bounds = PlaceBuckets(buckets.next, count);
  return buckets;
}

}  // namespace wordcount::internal
