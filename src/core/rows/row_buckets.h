// Where each row goes when the collation lays rows out by bucket (Collation::Buckets()) (internal
// to the core).
//
// A counting sort by bucket, on threads: each stretch of slots (rows/slot_stretches.h) counts its
// rows by bucket, and then has a place of its own in each bucket (PlaceBuckets()), to which
// CollectRows() moves them without a lock. RowBuckets is owned by the caller of Finish().

#ifndef WORDCOUNT_ROWS_ROW_BUCKETS_H_
#define WORDCOUNT_ROWS_ROW_BUCKETS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/large_array.h"
#include "table/count_table.h"
#include "wordcount/collation.h"

namespace wordcount::internal {

struct RowBuckets {
  std::size_t count = 0;
  std::size_t stretches = 1;              // per partition
  LargeArray<std::uint16_t> of;           // the bucket of each row, in collecting order
  std::vector<std::size_t> next;          // stretch n's next place in bucket b: n * count + b
  std::vector<std::size_t> bounds;        // bucket b is [bounds[b], bounds[b + 1])
  std::vector<std::size_t> firsts;        // stretch n's first row in collecting order
  std::vector<std::size_t> short_firsts;  // stretch n's first key copied to the short keys
};

// Collation::BucketOf(), which only FrequencyTable may name: it hands it on.
using BucketOfWord = std::size_t (Collation::*)(std::u16string_view word) const;

// The buckets of `table`'s rows in `collation`, `count` of them (at most 2^16), each word's from
// `bucket_of`, with each partition cut into `stretches` stretches, on up to `threads` threads
// (0: all). Only reads the table. Throws std::bad_alloc; from one thread.
RowBuckets BucketRows(const CountTable& table, const Collation& collation, BucketOfWord bucket_of,
                      std::size_t count, std::size_t stretches, std::size_t threads);

}  // namespace wordcount::internal

#endif  // WORDCOUNT_ROWS_ROW_BUCKETS_H_
