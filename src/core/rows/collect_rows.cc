/*
 * Turns the table's slots into rows, one stretch of a partition per task. Where a task writes is
 * settled before it starts, by running totals over the partitions or by the buckets' tables, so
 * tasks fill the shared arrays without locks.
 */
#include "rows/collect_rows.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "rows/slot_stretches.h"
#include "wordcount/worker_pool.h"

namespace wordcount::internal {
namespace {

// Below this many rows, making them on threads costs more than it saves.
constexpr std::size_t kRowsForThreads = 1 << 17;

// Where each partition's rows and short keys start when they come partition by partition.
struct PartitionStarts {
  // Running totals with one entry more than there are partitions: partitions of 3 and 5 rows give
  // rows = {0, 3, 8}.
  explicit PartitionStarts(const CountTable& table)
      : rows(table.partitions() + 1, 0), short_keys(table.partitions() + 1, 0) {
    for (std::size_t p = 0; p < table.partitions(); ++p) {
      rows[p + 1] = rows[p] + table.size(p);
      short_keys[p + 1] = short_keys[p] + table.slot_keys(p) * kSlotUnits;
    }
  }

  std::vector<std::size_t> rows;
  std::vector<std::size_t> short_keys;
};

}  // namespace

std::size_t RowThreads(std::size_t rows, std::size_t max_threads) {
  return rows >= kRowsForThreads ? max_threads : 1;
}

void PackPartitions(CountTable& table, std::size_t threads) {
  RunTasks(
      table.partitions(), [&](std::size_t p) { table.PackPartition(p); }, threads);
}

void CollectRows(CountTable& table, CountRow* out, char16_t* short_keys, RowBuckets* buckets,
                 std::size_t threads) {
  const std::size_t partitions = table.partitions();
  const std::size_t stretches = buckets != nullptr ? buckets->stretches : 1;
  std::optional<PartitionStarts> starts;
  if (buckets == nullptr) starts.emplace(table);
  std::vector<std::atomic<std::size_t>> done(partitions);
  auto collect = [&](std::size_t n) {
    // With 4 stretches per partition, task 6 is stretch 2 of partition 1.
    const std::size_t p = n / stretches;
    CountRow* row = buckets == nullptr ? out + starts->rows[p] : nullptr;
    const std::uint16_t* bucket = nullptr;
    std::size_t* next = nullptr;
    char16_t* copy =
        short_keys + (buckets == nullptr ? starts->short_keys[p] : buckets->short_firsts[n]);
    // The slots must be unchanged since BucketRows(): the same walk then meets each row's bucket
    // in turn.
    if (buckets != nullptr) {
      bucket = buckets->of.data() + buckets->firsts[n];
      next = buckets->next.data() + n * buckets->count;
    }
    for (const Slot& slot : SlotStretch(table, n, stretches)) {
      if (slot.empty()) continue;
      std::u16string_view word = slot.text();
      // A longer key's view is kept as it is, so its row needs the key store to stay alive.
      if (slot.in_slot()) {
        // Copies the whole array whatever the word's length; the view keeps the true length.
        std::memcpy(copy, slot.units, sizeof slot.units);
        word = {copy, word.size()};
        copy += kSlotUnits;
      }
      if (bucket != nullptr) {
        // If next[b] is 7, the row goes to out[7] and next[b] becomes 8, so collecting uses the
        // places up.
        out[next[*bucket++]++] = {word, slot.count()};
      } else {
        *row++ = {word, slot.count()};
      }
    }
    // fetch_add() returns the count before: of 4 stretches, the one that gets 3 is last. The
    // acquire-release order makes the other tasks' reads of the slots happen before their release.
    if (done[p].fetch_add(1, std::memory_order_acq_rel) + 1 == stretches) table.ReleasePartition(p);
  };
  RunTasks(partitions * stretches, collect, threads);
}

}  // namespace wordcount::internal
