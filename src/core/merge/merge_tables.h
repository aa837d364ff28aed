// Merging a count's tables into the running one (step "merge" of the pipeline,
// count/frequency_table.cc) (internal to the core).
//
// The tables are added in order, so the spelling seen first stays. A small merge goes key by key
// on one thread (CountTable::MergeKeyByKey()); a large one partition by partition, each by every
// thread at once, a stretch of its slots each (CountTable::MergeStretch()), each table's
// partition given back once merged. What the tables' own merge does is count_table.h's; this is
// when and on how many threads. The caller owns every table, and calls from one thread.

#ifndef WORDCOUNT_MERGE_MERGE_TABLES_H_
#define WORDCOUNT_MERGE_MERGE_TABLES_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "base/heap_trim.h"
#include "table/count_table.h"
#include "wordcount/worker_pool.h"

namespace wordcount::internal {

// What a merge may take.
struct MergeSettings {
  std::size_t threads = 1;  // on the worker pool, the caller's included
  // CountTuning::merge_stretch_slots: the fewest slots of a stretch, on average.
  std::size_t stretch_slots = 1;
};

// Whether adding `later` to `into` goes key by key on one thread.
bool MergesKeyByKey(const CountTable& into, std::span<const CountTable> later);

// Sizes every partition of `into` ahead for all that `later` brings, on up to `threads` threads,
// and makes room for `later`'s key texts: a partition merged in stretches cannot grow. Room from
// the heap is used at once (CountTable::Use()); mapped room is handed back, to be taken when the
// partition's turn comes. Returns each partition's room. Throws std::bad_alloc, leaving `into`
// holding what it held.
std::vector<CountTable::Room> MakeRoom(CountTable& into, std::span<const CountTable> later,
                                       std::size_t threads);

// The stretches each partition is cut into: one a thread, of `settings.stretch_slots` slots at
// least, with `rooms` made by MakeRoom().
std::size_t StretchesFor(const CountTable& into, std::span<const CountTable::Room> rooms,
                         const MergeSettings& settings);

// The heap bytes that merging partition `p` gives back: `room`'s, from the heap, which the
// partition held before, and `later`'s slots of it.
std::size_t FreedByMerge(std::size_t p, const CountTable::Room& room,
                         std::span<const CountTable> later);

// Partitions merged at once, for every partition that takes all threads.
inline constexpr std::size_t kMergedAtOnce = 2;
// While a merge goes on, the next partitions' targets are about to take the memory that one
// partition's merge freed: a trim is worth it for less (GiveBackFreedHeap()).
inline constexpr std::size_t kFreedBytesWorthTrimmingInMerge = std::size_t{8} << 20;

// Merges every partition of `later` into `into`, each in `stretches` stretches on `threads`
// threads, with `rooms` made by MakeRoom(). A thread done with its stretch takes one of the next
// partition's; no more partitions at once than keep every thread busy twice over, so that little
// more than one partition's target is held beside the tables still to be merged. Allocates
// nothing and throws nothing (a caller's comparer, which might, merges on one thread).
template <typename Equality>
void MergeInStretches(CountTable& into, std::span<CountTable> later,
                      std::vector<CountTable::Room>& rooms, std::size_t stretches,
                      std::size_t threads, const Equality& equality) {
  const std::size_t partitions = into.partitions();
  std::vector<std::once_flag> taken(partitions);
  std::vector<std::atomic<std::size_t>> done(partitions);
  std::vector<std::atomic<bool>> finished(partitions);
  const std::size_t at_once = kMergedAtOnce * ((threads + stretches - 1) / stretches);
  auto merge = [&](std::size_t task) {
    const std::size_t p = task / stretches;
    // A thread the system runs slower would otherwise hold up the giving back of its partition
    // while the others touch more targets. Tasks are taken in order, so the partition waited for
    // has all its stretches under way, and they throw nothing, so it ends.
    if (p >= at_once) finished[p - at_once].wait(false, std::memory_order_acquire);
    std::call_once(taken[p], [&] { into.Take(p, rooms[p]); });
    into.MergeStretch(p, rooms[p], std::span<const CountTable>(later), task % stretches, stretches,
                      equality);
    if (done[p].fetch_add(1, std::memory_order_acq_rel) + 1 != stretches) return;
    const std::size_t freed = FreedByMerge(p, rooms[p], later);
    into.MergeRest(p, rooms[p], later, stretches, equality);
    GiveBackFreedHeap(freed, kFreedBytesWorthTrimmingInMerge);
    finished[p].store(true, std::memory_order_release);
    finished[p].notify_all();
  };
  RunTasks(partitions * stretches, merge, threads);
}

// Below this many keys in the tables merged, merging them on threads costs more than it saves.
inline constexpr std::size_t kKeysForThreads = 1 << 14;

// Adds `later`, in order, to `into`, leaving `later` to be dropped. Every allocation comes first,
// so that a failure leaves `into` as it was: throws std::bad_alloc, or what a caller's comparer
// throws.
template <typename Equality>
void Merge(CountTable& into, std::span<CountTable> later, const Equality& equality,
           const MergeSettings& settings) {
  if (later.empty()) return;
  if (MergesKeyByKey(into, later)) {
    into.MergeKeyByKey(later, equality);
    return;
  }
  std::size_t later_keys = 0;
  for (const CountTable& table : later) later_keys += table.size();
  // A few keys are merged sooner by the caller alone than by waking the workers.
  const std::size_t threads =
      Equality::kThreadSafe && later_keys >= kKeysForThreads ? settings.threads : 1;
  std::vector<CountTable::Room> rooms = MakeRoom(into, later, threads);
  std::size_t merged = 0;
  for (const CountTable& table : later) merged += table.slot_bytes();
  const std::size_t stretches = StretchesFor(into, rooms, {threads, settings.stretch_slots});
  MergeInStretches(into, later, rooms, stretches, threads, equality);
  for (CountTable& table : later) into.AbsorbStore(std::move(table));
  GiveBackFreedHeap(merged);
}

// Adds `later` to `into`; an empty `into` takes it whole. As Merge().
template <typename Equality>
void MergeOne(CountTable& into, CountTable& later, const Equality& equality,
              const MergeSettings& settings) {
  if (into.empty()) {
    into = std::move(later);
  } else if (!later.empty()) {
    Merge(into, std::span(&later, 1), equality, settings);
  }
}

// Adds one input's `tables`, in order, to `into`. Tables that remember the chunk their keys were
// first seen in (`ordered`) are merged into a new one first, which keeps the earliest spellings;
// its slots are touched only as the keys arrive, while the tables merged so far give theirs
// back; it has 2^`partition_bits` partitions, as `into`. As Merge().
template <typename Equality>
void MergeInput(CountTable& into, std::span<CountTable> tables, bool ordered,
                unsigned partition_bits, const Equality& equality, const MergeSettings& settings) {
  if (!ordered) {
    Merge(into, tables, equality, settings);
    return;
  }
  CountTable merged(partition_bits);
  merged.TrackChunks();
  Merge(merged, tables, equality, settings);
  merged.StopTrackingChunks();
  MergeOne(into, merged, equality, settings);
}

}  // namespace wordcount::internal

#endif  // WORDCOUNT_MERGE_MERGE_TABLES_H_
