// The sort of rows by their sort keys, on the worker pool when there are many (internal to the
// core).

#ifndef WORDCOUNT_COLLATE_SAMPLE_SORT_H_
#define WORDCOUNT_COLLATE_SAMPLE_SORT_H_

#include <unicode/ucol.h>

#include <cstddef>
#include <span>

#include "wordcount/frequency_table.h"

namespace wordcount::internal {

// The number of threads, each a slice of the rows, that sort `rows` rows: one for every
// `rows_per_thread` of them (at least 1), at most AvailableCores().
std::size_t SlicesFor(std::size_t rows, std::size_t rows_per_thread);

// Sorts `rows` by the sort keys of their words by `collator` (which is only cloned, once for each
// thread), then by RowTieLess(); on SlicesFor() threads: each makes and sorts the keys of a
// slice, and the slices are merged by ranges of keys cut at sampled splitters. Throws only
// std::bad_alloc, leaving `rows` as they were. May be called from any thread.
void SortByKeys(std::span<CountRow> rows, const UCollator* collator, std::size_t rows_per_thread);

}  // namespace wordcount::internal

#endif  // WORDCOUNT_COLLATE_SAMPLE_SORT_H_
