// The pipeline of a count, from an input's bytes to sorted rows. Each step has one home:
//
//   mark    The first bytes of an input pick its encoding (ReadMark(), read/input.h, and
//           DetectEncoding(), decode/decoder.h).
//   chunks  A large regular file is cut at delimiters into chunks (PlanChunks(),
//           read/chunk_plan.h), as many as count/chunk_layout.h says: one per thread, or on
//           several threads more, which each thread takes in turn into its table
//           (count/chunk_schedule.h); a character set that cannot be cut without decoding is one
//           chunk. A stream in UTF-8 without a mark is cut into pieces as it is read, which the
//           workers count while the caller reads on, each into a table of its own, merged in
//           order (count/stream_count.h, count/stream_pieces.h); any other stream is one chunk.
//   blocks  Each chunk is read a block at a time (BlockSource, read/block_reader.h), which reports
//           a failed read, and decoded (StreamDecoder, decode/decoder.h; UTF-8 by the core's own
//           decoder, decode/utf8_decode.h), by CountChunk() (count/chunk_counter.h).
//   words   WordCutter (cut/word_cutter.h) cuts the decoded blocks into words: the delimiters,
//           the empty first word, the first NUL.
//   tables  The words are tallied in batches (TableSink, tally/table_sink.h) into a CountTable
//           (table/count_table.h), one per chunk (or per thread, for chunks taken in turn), where
//           a word's key is hashed and looked up; under the library's own comparers the tiny
//           words (one or two ASCII code units) and the short ones (three or four) are counted
//           apart (TinyWords and ShortWords, tally/tiny_and_short_words.h) and go into the table at
//           the end of the chunk.
//   merge   The tables are merged into the running one in chunk order, so the spelling seen
//           first stays (merge/merge_tables.h). Tables of chunks taken in turn, under a comparer
//           that keeps a spelling, remember the chunk each key was first seen in, and the
//           earliest spelling stays when they are merged (CountTable::TrackChunks()).
//   rows    Finish() collects the rows partition by partition, giving each partition's slots
//           back as it goes (rows/collect_rows.h), into SortedCounts' storage
//           (rows/row_storage.h), and the Collation (wordcount/collation.h, collate/) sorts them.
//           A collation that lays rows out in buckets (Collation::Buckets()) has each row put
//           straight into its bucket (rows/row_buckets.h), and then sorts bucket by bucket
//           (Collation::SortBucketed()), without a second copy.
//
// Words with one meaning here:
//   chunk    a part of an input counted into one table: the bytes of a regular file between two
//            cuts, or a whole input read in order.
//   piece    a part of a stream, cut at a delimiter as it is read, counted into a table of its own.
//   block    what is read and decoded at a time (CountTuning::block_bytes).
//   stretch  a range of one partition's slots, which one thread merges or makes rows of.
//
// What ends a text: a NUL, or a regular file that ends before a chunk does (it shrank while it
// was read); the chunks after that one are dropped (chunks taken in turn: those before it are
// counted again, in order, since the threads' tables hold chunks after it too). What empties an
// input: an ill-formed sequence after the UTF-8 mark in any chunk. What fails an input: a read
// error or a word too long in a chunk that holds text. An input that fails, or an exception,
// leaves the running table as it was before the input: the first input's first chunk is counted
// straight into the running table (an empty one, so undoing it is emptying it again); every other
// chunk, or thread of chunks taken in turn, into a table of its own, merged only once the whole
// input has been counted.

#include "wordcount/frequency_table.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/heap_trim.h"
#include "count/chunk_counter.h"
#include "count/chunk_layout.h"
#include "count/chunk_schedule.h"
#include "count/stream_count.h"
#include "merge/merge_tables.h"
#include "read/input.h"
#include "rows/collect_rows.h"
#include "rows/row_buckets.h"
#include "rows/row_storage.h"
#include "table/count_table.h"
#include "wordcount/collation.h"
#include "wordcount/error.h"
#include "wordcount/input_stream.h"
#include "wordcount/worker_pool.h"

namespace wordcount {
namespace {

using internal::ChunkLayout;
using internal::ChunkOutcome;
using internal::CountTable;
using internal::Encoding;
using internal::Input;
using internal::Mark;

// Tables of the library's own comparers are split this way, so that merging them and collecting
// their rows is spread over threads too.
constexpr unsigned kPartitionBits = 4;

}  // namespace

class FrequencyTable::Impl {
 public:
  Impl(ComparerPtr comparer, const CountTuning& tuning)
      : comparer_(std::move(comparer)),
        tuning_(Checked(tuning)),
        partition_bits_(internal::WithEquality(
            *comparer_,
            [](const auto& equality) {
              return std::decay_t<decltype(equality)>::kThreadSafe ? kPartitionBits : 0u;
            })),
        total_(partition_bits_) {}

  void Add(const Input& input, OnFailure on_failure) {
    internal::WithEquality(*comparer_,
                           [&](const auto& equality) { AddInput(input, on_failure, equality); });
  }

  void Add(Impl& later) {
    std::uint64_t words;
    if (__builtin_add_overflow(words_, later.words_, &words)) {
      throw std::overflow_error("count past 2^64 - 1");
    }
    CountTable emptied(partition_bits_);
    internal::WithEquality(*comparer_, [&](const auto& equality) {
      internal::MergeOne(total_, later.total_, equality, Merging());
    });
    later.total_ = std::move(emptied);
    words_ = words;
    later.words_ = 0;
  }

  void Tally(std::u16string_view word, std::uint64_t count) {
    if (word.size() > internal::kMaxKeyUnits) throw std::length_error("word too long to count");
    std::uint64_t words;
    if (__builtin_add_overflow(words_, count, &words)) {
      throw std::overflow_error("count past 2^64 - 1");
    }
    internal::WithEquality(*comparer_,
                           [&](const auto& equality) { total_.TallyOne(word, count, equality); });
    words_ = words;
  }

  void ReportBytesReadTo(std::atomic<std::uint64_t>* bytes_read) { bytes_read_ = bytes_read; }

  std::size_t distinct_words() const { return total_.size(); }
  std::uint64_t total_words() const { return words_; }

  // Step "rows".
  SortedCounts Finish(const Collation& collation) {
    // Until the rows are made, a failure leaves the table as it was.
    SortedCounts counts;
    CountTable fresh(partition_bits_);
    const std::size_t size = total_.size();
    const std::size_t bucket_count = collation.Buckets(size);
    const bool bucketed = bucket_count != 0 && bucket_count <= std::size_t{UINT16_MAX} + 1;
    counts.storage_ = SortedCounts::Storage::For(total_, bucketed);
    const std::size_t row_threads = internal::RowThreads(size, tuning_.max_threads);
    // Packed, the slots give back what their empty ones took before the rows need memory. The
    // table keeps its entries, so a failure below still leaves it as it was.
    internal::PackPartitions(total_, row_threads);
    std::optional<internal::RowBuckets> buckets;
    if (bucketed) {
      const std::size_t stretches = row_threads == 1 ? 1 : Threads();
      buckets = internal::BucketRows(total_, collation, &Collation::BucketOf, bucket_count,
                                     stretches, row_threads);
    }
    CountRow* const rows = counts.storage_->rows.data();
    counts.rows_ = rows;
    counts.size_ = size;
    counts.total_words_ = words_;
    // The slots go as their rows are made, before the sort needs memory of its own; from here
    // the rows alone hold the count, so a failure below leaves the table empty.
    internal::CollectRows(total_, rows, counts.storage_->short_keys.data(),
                          buckets ? &*buckets : nullptr, row_threads);
    counts.storage_->keys = std::move(total_).TakeStore();
    total_ = std::move(fresh);
    words_ = 0;
    if (buckets) {
      collation.SortBucketed({rows, size}, buckets->bounds);
    } else {
      collation.SortRows({rows, size});
    }
    return counts;
  }

 private:
  static CountTuning Checked(CountTuning tuning) {
    tuning.block_bytes = std::max<std::size_t>(tuning.block_bytes, 16) & ~std::size_t{1};
    tuning.bytes_per_thread = std::max<std::size_t>(tuning.bytes_per_thread, 1);
    tuning.piece_bytes = std::max<std::size_t>(tuning.piece_bytes, 1);
    tuning.merge_stretch_slots = std::max<std::size_t>(tuning.merge_stretch_slots, 1);
    tuning.max_word_units = std::min(tuning.max_word_units, internal::kMaxKeyUnits);
    return tuning;
  }

  // The threads a step on the worker pool may take.
  std::size_t Threads() const {
    return std::min(AvailableCores(), tuning_.max_threads != 0 ? tuning_.max_threads : SIZE_MAX);
  }

  internal::MergeSettings Merging() const { return {Threads(), tuning_.merge_stretch_slots}; }

  template <typename Equality>
  void AddInput(const Input& input, OnFailure on_failure, const Equality& equality) {
    Mark mark = internal::ReadMark(input, bytes_read_);
    if constexpr (Equality::kThreadSafe) {
      if (!input.extent() && mark.detected.encoding == Encoding::kUtf8Lenient && Threads() > 1) {
        internal::StreamCount counted = internal::CountStreamInPieces(
            input, mark, equality, {tuning_, partition_bits_, Threads(), bytes_read_});
        internal::MergeOne(total_, counted.table, equality, Merging());
        words_ += counted.words;
        return;
      }
    }
    const ChunkLayout layout = internal::LayOutChunks(input, mark, tuning_, Threads(),
                                                      Equality::kThreadSafe, Equality::kAnyOrder);
    AddChunks(input, mark, layout, on_failure, equality);
  }

  // The tables that one input's chunks are counted into, the first of them maybe the running
  // table itself.
  struct ChunkTables {
    std::vector<CountTable> tables;
    bool into_total = false;  // table 0 is the running table
    // The tables remember the chunk each key was first seen in: chunks are taken in turn, and
    // the spelling seen first stays.
    bool ordered = false;
  };

  // What one input's chunks came to: how many of them hold text, and their words in the first
  // `filled` tables.
  struct Counted {
    std::size_t kept = 0;
    std::uint64_t words = 0;
    std::size_t filled = 0;
    bool ordered = false;
  };

  // Steps "chunks" to "merge" for a regular file, or a stream counted as one chunk.
  template <typename Equality>
  void AddChunks(const Input& input, Mark& mark, const ChunkLayout& layout, OnFailure on_failure,
                 const Equality& equality) {
    const std::size_t chunks = std::max<std::size_t>(layout.chunks.size(), 1);
    // Undoing what the first input's first chunk did to the running table is emptying it. An
    // input of one chunk that nothing can empty (only strict UTF-8 does) has nothing to undo but
    // a failure, which a caller that drops the table need not have undone.
    const bool emptied_on_failure = total_.empty();
    const bool nothing_to_undo = on_failure == OnFailure::kDrop && chunks == 1 &&
                                 mark.detected.encoding != Encoding::kUtf8Strict;
    ChunkTables tables;
    tables.ordered = layout.tables < chunks && !Equality::kAnyOrder;
    tables.into_total = (emptied_on_failure || nothing_to_undo) && !tables.ordered;
    CountTable spare(partition_bits_);
    tables.tables.reserve(layout.tables);
    for (std::size_t n = 0; n < layout.tables; ++n) {
      tables.tables.emplace_back(partition_bits_);
      if (tables.ordered) tables.tables.back().TrackChunks();
    }
    const bool undo_by_emptying = tables.into_total && emptied_on_failure;
    std::vector<ChunkOutcome> outcomes(chunks);
    try {
      const Counted counted = CountInput(input, mark, layout, tables, outcomes, equality);
      if (counted.kept == 0) {
        if (undo_by_emptying) total_ = std::move(spare);
      } else {
        const std::size_t first = tables.into_total ? 1 : 0;
        internal::MergeInput(total_,
                             std::span(tables.tables).subspan(first, counted.filled - first),
                             counted.ordered, partition_bits_, equality, Merging());
        words_ += counted.words;
      }
    } catch (...) {
      if (undo_by_emptying) total_ = std::move(spare);
      throw;
    }
    input.LeaveOffset(internal::StoppedAt(outcomes));
  }

  // Counts every chunk of `layout` into `tables`, their outcomes into `outcomes`. When the text
  // ended in a chunk before the last, with chunks taken in turn, the tables hold chunks after it
  // too: the chunks up to it are counted again, in order, into the first table. Throws the
  // input's FileReadError for a failed read or a word too long, std::bad_alloc, or what the
  // comparer or an InputStream throws.
  template <typename Equality>
  Counted CountInput(const Input& input, Mark& mark, const ChunkLayout& layout, ChunkTables& tables,
                     std::vector<ChunkOutcome>& outcomes, const Equality& equality) {
    auto table_of = [&](std::size_t n) -> CountTable& {
      return n == 0 && tables.into_total ? total_ : tables.tables[n];
    };
    internal::ChunkSchedule<Equality>(input, mark, layout.chunks, outcomes, equality, tuning_,
                                      bytes_read_)
        .Run(layout.tables, table_of);
    // A table that grew freed about as much as its slots now take.
    std::size_t grown = 0;
    for (std::size_t n = 0; n < layout.tables; ++n) grown += table_of(n).slot_bytes();
    internal::GiveBackFreedHeap(grown);
    const std::size_t kept = internal::KeptChunks(input, outcomes, tuning_.max_word_units);
    const bool taken_in_turn = layout.tables < outcomes.size();
    if (!taken_in_turn || kept == 0 || kept == outcomes.size()) {
      return {kept, WordsOf(outcomes, kept), taken_in_turn ? layout.tables : kept, tables.ordered};
    }
    for (std::size_t n = 0; n < layout.tables; ++n) table_of(n) = CountTable(partition_bits_);
    std::vector<ChunkOutcome> again(kept);
    const std::vector<internal::Chunk> before(layout.chunks.begin(),
                                              layout.chunks.begin() + std::ptrdiff_t(kept));
    internal::ChunkSchedule<Equality>(input, mark, before, again, equality, tuning_, bytes_read_)
        .Run(1, table_of);
    const std::size_t kept_again = internal::KeptChunks(input, again, tuning_.max_word_units);
    return {kept_again, WordsOf(again, kept_again), 1, false};
  }

  // The words of the first `kept` chunks.
  static std::uint64_t WordsOf(std::span<const ChunkOutcome> outcomes, std::size_t kept) {
    std::uint64_t words = 0;
    for (std::size_t n = 0; n < kept; ++n) words += outcomes[n].words;
    return words;
  }

  ComparerPtr comparer_;
  CountTuning tuning_;
  unsigned partition_bits_;
  CountTable total_;
  std::uint64_t words_ = 0;
  std::atomic<std::uint64_t>* bytes_read_ = nullptr;
};

FrequencyTable::FrequencyTable(ComparerPtr comparer, const CountTuning& tuning)
    : impl_(std::make_unique<Impl>(std::move(comparer), tuning)) {}
FrequencyTable::~FrequencyTable() = default;

void FrequencyTable::Add(InputFile& input, OnFailure on_failure) {
  impl_->Add(internal::Input(input), on_failure);
}
void FrequencyTable::Add(InputStream& input, OnFailure on_failure) {
  impl_->Add(internal::Input(input), on_failure);
}
void FrequencyTable::Add(FrequencyTable&& later) { impl_->Add(*later.impl_); }
void FrequencyTable::Tally(std::u16string_view word, std::uint64_t count) {
  impl_->Tally(word, count);
}
void FrequencyTable::ReportBytesReadTo(std::atomic<std::uint64_t>* bytes_read) {
  impl_->ReportBytesReadTo(bytes_read);
}
std::size_t FrequencyTable::distinct_words() const { return impl_->distinct_words(); }
std::uint64_t FrequencyTable::total_words() const { return impl_->total_words(); }
SortedCounts FrequencyTable::Finish(const Collation& collation) { return impl_->Finish(collation); }

}  // namespace wordcount
