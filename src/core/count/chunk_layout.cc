#include "count/chunk_layout.h"

#include <algorithm>
#include <cstdint>

#include "table/count_table.h"

namespace wordcount::internal {
namespace {

// On several threads, the chunks each thread takes in turn, at least, on average.
constexpr std::size_t kChunksTakenPerThread = 4;
// A large file is cut into at most this many chunks, of about CountTuning::piece_bytes.
constexpr std::size_t kMostChunks = 1024;

// The chunks of a file of `size` bytes on `threads` threads.
std::size_t ChunkCount(std::int64_t size, std::size_t threads, const CountTuning& tuning) {
  if (threads == 1) return 1;
  const std::size_t chunks = std::max(threads * kChunksTakenPerThread,
                                      static_cast<std::size_t>(size) / tuning.piece_bytes);
  return std::min(chunks, kMostChunks);
}

}  // namespace

ChunkLayout LayOutChunks(const Input& input, const Mark& mark, const CountTuning& tuning,
                         std::size_t threads, bool threads_allowed, bool any_order) {
  if (!input.extent()) return {};
  const auto mark_bytes = static_cast<std::int64_t>(mark.detected.mark_bytes);
  const std::int64_t begin = input.extent()->start + mark_bytes;
  const std::int64_t size = std::max<std::int64_t>(0, input.extent()->size - mark_bytes);
  std::size_t used = 1;
  if (threads_allowed) {
    used = std::clamp<std::size_t>(static_cast<std::size_t>(size) / tuning.bytes_per_thread, 1,
                                   threads);
  }
  std::size_t chunks = ChunkCount(size, used, tuning);
  if (!any_order) chunks = std::min(chunks, std::max(used, CountTable::kMaxChunks));
  ChunkLayout layout{PlanChunks(input.fd(), mark.detected.encoding, begin, size, chunks), used};
  // A plan that found fewer places to cut has fewer chunks.
  layout.tables = std::min(layout.tables, layout.chunks.size());
  return layout;
}

}  // namespace wordcount::internal
