// Making the rows of a count's table (step "rows" of the pipeline, count/frequency_table.cc)
// (internal to the core).
//
// The rows are made partition by partition, each partition given back once its rows are made;
// on threads when there are many, so that each thread touches its rows first. The texts that
// the slots held are copied out, so that the rows outlive the slots. Called from one thread,
// which owns the table; the work may go to the worker pool.

#ifndef WORDCOUNT_ROWS_COLLECT_ROWS_H_
#define WORDCOUNT_ROWS_COLLECT_ROWS_H_

#include <cstddef>

#include "rows/row_buckets.h"
#include "table/count_table.h"
#include "wordcount/frequency_table.h"

namespace wordcount::internal {

// The threads that make `rows` rows may take (0: all, as for RunTasks()), of `max_threads`:
// below kRowsForThreads, one.
std::size_t RowThreads(std::size_t rows, std::size_t max_threads);

// Packs every partition of `table` (CountTable::PackPartition()) on up to `threads` threads, so
// that the slots give back what their empty ones took before the rows need memory. The table
// keeps its entries. Never fails.
void PackPartitions(CountTable& table, std::size_t threads);

// Every entry of `table` into `out` (table.size() rows), and the texts that its slots held into
// `short_keys`, kSlotUnits code units each, on up to `threads` threads; each partition is
// released once its rows are made. Without `buckets`, each partition's rows fill a stretch of
// their own, a thread a partition. With them, each row goes to the next place in its bucket, and
// every thread takes a stretch of a partition, the partitions one after the other: then little
// more than the rows of the partitions done are touched (in small pages) while the slots of those
// still to do are held. Throws std::bad_alloc before it has changed anything.
void CollectRows(CountTable& table, CountRow* out, char16_t* short_keys, RowBuckets* buckets,
                 std::size_t threads);

}  // namespace wordcount::internal

#endif  // WORDCOUNT_ROWS_COLLECT_ROWS_H_
