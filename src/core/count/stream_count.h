// Counting a stream in UTF-8 without a mark on several threads (step "chunks" of the pipeline,
// count/frequency_table.cc, for a stream) (internal to the core).
//
// The calling thread reads the stream and cuts it at delimiters into pieces of about
// piece_bytes, which the workers of the pool count, each into a table of its own, while it reads
// on; the tables are merged into one in order as they are done (StreamPieces,
// count/stream_pieces.h). A NUL ends the text, so reading stops at the first. The pieces in
// flight are bounded: when they are all there is room for, the reader counts one itself or
// waits. A stream that ends within its first piece is counted by the caller alone.

#ifndef WORDCOUNT_COUNT_STREAM_COUNT_H_
#define WORDCOUNT_COUNT_STREAM_COUNT_H_

#include <cstdint>
#include <exception>
#include <span>

#include "count/chunk_counter.h"
#include "count/stream_pieces.h"
#include "decode/decoder.h"
#include "merge/merge_tables.h"
#include "read/input.h"
#include "table/count_table.h"

namespace wordcount::internal {

// What a stream counted in pieces came to.
struct StreamCount {
  CountTable table;
  std::uint64_t words = 0;
};

// Counts `piece` into its table, unless reading it failed; what counting throws goes into
// piece.error. Never throws.
template <typename Equality>
void CountPiece(StreamPiece& piece, const Equality& equality, const CountTuning& tuning) noexcept {
  if (piece.read_error != 0 || piece.error) return;
  try {
    ChunkCounter<Equality> counter(piece.table, equality, tuning);
    StreamDecoder decoder(Encoding::kUtf8Lenient, nullptr);
    piece.outcome = CountChunk(BlockSource::Bytes(piece.bytes), {}, decoder, Encoding::kUtf8Lenient,
                               piece.text_start, tuning, nullptr, counter);
    counter.sink.Flush();
  } catch (...) {
    piece.error = std::current_exception();
  }
}

// Counts the stream `input`, after `mark` (UTF-8 without one), on reading.threads threads. Throws
// the input's FileReadError for a failed read or a word too long, std::bad_alloc, or what the
// InputStream's Read() throws.
template <typename Equality>
StreamCount CountStreamInPieces(const Input& input, const Mark& mark, const Equality& equality,
                                const PieceReading& reading) {
  StreamCount count{CountTable(reading.partition_bits), 0};
  const MergeSettings merging{reading.threads, reading.tuning.merge_stretch_slots};
  // In order, by one thread at a time.
  auto add = [&](StreamPiece& piece) {
    if (piece.error) std::rethrow_exception(piece.error);
    if (piece.read_error != 0) input.ThrowReadError(piece.read_error);
    if (piece.outcome.too_long) input.ThrowWordTooLong(reading.tuning.max_word_units);
    MergeOne(count.table, piece.table, equality, merging);
    count.words += piece.outcome.words;
    return piece.outcome.ended;
  };
  StreamPieces queue([&](StreamPiece& piece) { CountPiece(piece, equality, reading.tuning); }, add);
  PieceWorkers workers(queue, reading.threads - 1);
  ReadInPieces(input.Source({}, 0), std::span(mark.lead, mark.lead_size), queue, workers, reading);
  queue.Finish();
  return count;
}

}  // namespace wordcount::internal

#endif  // WORDCOUNT_COUNT_STREAM_COUNT_H_
