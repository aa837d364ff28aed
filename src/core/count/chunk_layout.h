// How many chunks a regular file is cut into, and how many tables count them (step "chunks" of
// the pipeline, count/frequency_table.cc) (internal to the core).
//
// On one thread a file is one chunk. On several, the chunks outnumber the threads: each thread
// takes the next chunk not yet taken into a table of its own, so that a thread the system runs
// slower takes fewer instead of holding up the end of the count. Where the chunks are cut
// is PlanChunks()'s (read/chunk_plan.h).

#ifndef WORDCOUNT_COUNT_CHUNK_LAYOUT_H_
#define WORDCOUNT_COUNT_CHUNK_LAYOUT_H_

#include <cstddef>
#include <vector>

#include "read/chunk_plan.h"
#include "read/input.h"
#include "wordcount/frequency_table.h"

namespace wordcount::internal {

struct ChunkLayout {
  std::vector<Chunk> chunks;  // none for anything read in order
  // One per thread: chunk n goes into table n, or, with fewer tables than chunks, each table's
  // thread takes the chunks in turn.
  std::size_t tables = 1;
};

// The chunks of `input` after `mark`, on at most `threads` threads, and on one unless
// `threads_allowed` (the equality may be used from several threads). Tables that remember the
// chunk their keys were first seen in (not `any_order`) tell at most CountTable::kMaxChunks
// chunks apart. Throws std::bad_alloc.
ChunkLayout LayOutChunks(const Input& input, const Mark& mark, const CountTuning& tuning,
                         std::size_t threads, bool threads_allowed, bool any_order);

}  // namespace wordcount::internal

#endif  // WORDCOUNT_COUNT_CHUNK_LAYOUT_H_
