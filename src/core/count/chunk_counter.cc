/*
 * Folds the outcomes of one input's chunks into a single result: an error, the chunks to keep, the
 * offset reached.
 */
#include "count/chunk_counter.h"

#include <algorithm>

namespace wordcount::internal {

std::size_t KeptChunks(const Input& input, std::span<const ChunkOutcome> outcomes,
                       std::uint64_t max_word_units) {
  for (const ChunkOutcome& outcome : outcomes) {
    if (outcome.read_error != 0) input.ThrowReadError(outcome.read_error);
  }
  for (const ChunkOutcome& outcome : outcomes) {
    if (outcome.emptied) return 0;
  }
  std::size_t kept = 0;
  // For outcomes plain, ended, too long, this gives 2: the ended chunk counts, and the long word
  // after it goes unreported.
  while (kept < outcomes.size()) {
    if (outcomes[kept].too_long) input.ThrowWordTooLong(max_word_units);
    if (outcomes[kept++].ended) break;
  }
  return kept;
}

std::optional<std::int64_t> StoppedAt(std::span<const ChunkOutcome> outcomes) {
  std::optional<std::int64_t> stopped;
  for (const ChunkOutcome& outcome : outcomes) {
    // Chunks without an offset are skipped; if none has one, the result stays empty.
    if (outcome.stopped_at) stopped = std::max(stopped.value_or(0), *outcome.stopped_at);
  }
  return stopped;
}

}  // namespace wordcount::internal
