// Counting one chunk: its blocks read, decoded, cut into words and tallied into one table
// (steps "blocks", "words" and "tables" of the pipeline, count/frequency_table.cc) (internal to
// the core).
//
// A ChunkCounter is owned by the thread that counts with it, chunk after chunk, into one table;
// it refers to the table and the equality, which outlive it.

#ifndef WORDCOUNT_COUNT_CHUNK_COUNTER_H_
#define WORDCOUNT_COUNT_CHUNK_COUNTER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cut/word_cutter.h"
#include "decode/decoder.h"
#include "decode/unit_buffer.h"
#include "read/block_reader.h"
#include "read/input.h"
#include "table/count_table.h"
#include "tally/table_sink.h"
#include "tally/tiny_and_short_words.h"
#include "wordcount/frequency_table.h"

namespace wordcount::internal {

// The most bytes that come before a block's in the buffer it is read into: what the decoding of
// the block before did not use (StreamDecoder::Decode(), at most 3), or the bytes read with the
// mark of an input read in order past the mark (Mark::lead).
inline constexpr std::size_t kMostCarriedBytes = 3;
static_assert(Mark::kReadBytes <= kMostCarriedBytes);

// What counting one chunk came to.
struct ChunkOutcome {
  std::uint64_t words = 0;
  bool ended = false;                      // nothing after this chunk is text
  bool emptied = false;                    // strict UTF-8 failed: the whole input is empty
  bool too_long = false;                   // a word is longer than the limit
  int read_error = 0;                      // a read failed with this errno
  std::optional<std::int64_t> stopped_at;  // a regular file's offset after the last byte read
};

// What a thread needs to count chunks into one table, made once and used for chunk after chunk:
// the sink, whose tiny and short words' tables a flush leaves empty, and the buffers of a
// block's bytes and units, which would otherwise be fresh memory for every chunk. Throws
// std::bad_alloc.
template <typename Equality>
struct ChunkCounter {
  ChunkCounter(CountTable& table, const Equality& equality, const CountTuning& tuning)
      : sink(table, equality),
        bytes(std::make_unique_for_overwrite<unsigned char[]>(kMostCarriedBytes +
                                                              tuning.block_bytes)) {}

  TableSink<Equality> sink;
  std::unique_ptr<unsigned char[]> bytes;  // a block, after what the block before left
  UnitBuffer units;
};

// Reads, decodes, cuts and tallies one chunk (steps "blocks", "words" and "tables") with
// `counter`, whose sink the caller flushes (TableSink::Flush()) before the table is read. `lead`
// bytes come before the first block; `text_start` says that the chunk starts the text.
template <typename Equality>
ChunkOutcome CountChunk(BlockSource source, std::span<const unsigned char> lead,
                        StreamDecoder& decoder, Encoding encoding, bool text_start,
                        const CountTuning& tuning, std::atomic<std::uint64_t>* bytes_read,
                        ChunkCounter<Equality>& counter) {
  // The cutter takes tiny and short words apart exactly where the sink counts them.
  static_assert(WordCutter<TableSink<Equality>>::kTakesApart == kCountsTinyWords<Equality>);
  ChunkOutcome outcome;
  TableSink<Equality>& sink = counter.sink;
  WordCutter<TableSink<Equality>> cutter(sink, text_start, tuning.max_word_units);
  UnitBuffer& units = counter.units;
  units.Resize(0);  // what an earlier chunk that stopped short left
  const std::unique_ptr<unsigned char[]>& bytes = counter.bytes;
  if (!lead.empty()) std::memcpy(bytes.get(), lead.data(), lead.size());
  std::size_t pending = lead.size();
  bool cutting = true;  // false once the text has ended or a word was too long
  for (;;) {
    const ReadResult got = source.Next({bytes.get() + pending, tuning.block_bytes});
    if (bytes_read != nullptr) bytes_read->fetch_add(got.bytes, std::memory_order_relaxed);
    if (got.error != 0) {
      outcome.read_error = got.error;
      break;
    }
    const bool last = source.done();
    const std::size_t n = pending + got.bytes;
    const std::size_t from = units.size();
    const std::size_t used = decoder.Decode(bytes.get(), n, last, units);
    if (decoder.failed()) {
      outcome.emptied = true;
      break;
    }
    if (cutting) {
      // The bytes widened one to one, which the scan can take its bits from.
      const std::span<const unsigned char> ascii(bytes.get(), decoder.ascii_units());
      const CutStatus status = cutter.Feed(units, from, ascii);
      if (status != CutStatus::kGoingOn) {
        cutting = false;
        outcome.too_long = status == CutStatus::kTooLong;
        outcome.ended = status == CutStatus::kEnded;
        // Only a strict decoding can still change the result: an ill-formed sequence further
        // on empties the whole text, which neither a word too long nor the end of the text
        // before it can be reported over.
        if (encoding != Encoding::kUtf8Strict) break;
      }
    } else {
      units.Resize(0);
    }
    std::memmove(bytes.get(), bytes.get() + used, n - used);
    pending = n - used;
    if (last) break;
  }
  if (cutting) cutter.End(units);
  if (source.cut_short()) outcome.ended = true;
  outcome.words = cutter.words();
  outcome.stopped_at = source.offset();
  return outcome;
}

// How many chunks, from the first, hold text; 0 when strict UTF-8 emptied the input. Throws the
// input's FileReadError for a failed read, or for a word longer than `max_word_units` in a chunk
// that holds text.
std::size_t KeptChunks(const Input& input, std::span<const ChunkOutcome> outcomes,
                       std::uint64_t max_word_units);

// The furthest offset that reading any of the chunks stopped at; nothing for a stream.
std::optional<std::int64_t> StoppedAt(std::span<const ChunkOutcome> outcomes);

}  // namespace wordcount::internal

#endif  // WORDCOUNT_COUNT_CHUNK_COUNTER_H_
