// The pipeline of a count, from an input's bytes to sorted rows. Each step has one home:
//
//   mark    The first bytes of an input pick its encoding (DetectEncoding, decoder.h).
//   chunks  A large regular file is cut at delimiters into chunks, one per thread of the worker
//           pool (PlanChunks, chunk_plan.h); a character set that cannot be cut without decoding
//           is one chunk. On several threads the chunks are smaller pieces that each thread takes
//           in turn, so that a thread the system runs slower takes fewer; the last of them are
//           shorter still, so that the threads end close together. A stream in UTF-8 without a
//           mark is cut into pieces as it is read, which the workers count while the caller reads
//           on, each into a table of its own, merged in order (AddStreamInPieces()); any other
//           stream is one chunk.
//   blocks  Each chunk is read a block at a time (BlockSource, block_reader.h), which reports a
//           failed read, and decoded (StreamDecoder, decoder.h).
//   words   WordCutter (word_cutter.h) cuts the decoded blocks into words: the delimiters, the
//           empty first word, the first NUL.
//   tables  The words are tallied in batches into a CountTable (count_table.h), one per chunk
//           (or per thread, for pieces), where a word's key is hashed and looked up; under the
//           library's own comparers the tiny words (one or two ASCII code units) and the
//           short ones (three or four) are counted apart (TinyWords and ShortWords,
//           tiny_words.h) and go into the table at the end of the chunk.
//   merge   The tables are merged into the running one in chunk order, so the spelling seen
//           first stays, partition by partition, each by every thread at once, a stretch of its
//           slots each (CountTable::MergeStretch()), and each table's partition given back once
//           merged. The threads' tables of pieces under a comparer that keeps a spelling
//           remember each key's first piece, and the earliest spelling stays when they are
//           merged (CountTable::TrackPieces()).
//   rows    Finish() collects the rows partition by partition, giving each partition's slots
//           back as it goes, and the Collation sorts them. A collation that lays rows out in
//           buckets (Collation::Buckets()) has each row put straight into its bucket, and then
//           sorts bucket by bucket, without a second copy of the rows.
//
// What ends a text: a NUL, or a regular file that ends before a chunk does (it shrank while it
// was read); the chunks after that one are dropped (pieces: those before it are counted again,
// in order, since the threads' tables hold pieces after it too). What empties an input: an
// ill-formed sequence after the UTF-8 mark in any chunk. What fails an input: a read error or a
// word too long in a chunk that holds text. An input that fails, or an exception, leaves the
// running table as it was before the input: the first input's first chunk is counted straight into
// the running table (an empty one, so undoing it is emptying it again); every other chunk, or
// thread of pieces, into a table of its own, merged only once the whole input has been counted.

#include "wordcount/frequency_table.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/large_array.h"
#include "cut/word_cutter.h"
#include "decode/decoder.h"
#include "decode/unit_buffer.h"
#include "read/block_reader.h"
#include "read/chunk_plan.h"
#include "table/count_table.h"
#include "tally/tiny_words.h"
#include "wordcount/collation.h"
#include "wordcount/delimiters.h"
#include "wordcount/error.h"
#include "wordcount/input_stream.h"
#include "wordcount/worker_pool.h"

namespace wordcount {

struct SortedCounts::Storage {
  internal::LargeArray<CountRow> rows;
  internal::KeyStore keys;  // the texts of the longer keys
  // The texts of the keys that their slots held, kSlotUnits code units each.
  internal::LargeArray<char16_t> short_keys;
};

SortedCounts::SortedCounts() = default;
SortedCounts::SortedCounts(SortedCounts&& other) noexcept
    : rows_(std::exchange(other.rows_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      total_words_(std::exchange(other.total_words_, 0)),
      storage_(std::move(other.storage_)) {}
SortedCounts& SortedCounts::operator=(SortedCounts&& other) noexcept {
  rows_ = std::exchange(other.rows_, nullptr);
  size_ = std::exchange(other.size_, 0);
  total_words_ = std::exchange(other.total_words_, 0);
  storage_ = std::move(other.storage_);
  return *this;
}
SortedCounts::~SortedCounts() = default;

namespace {

using internal::BlockSource;
using internal::Chunk;
using internal::CountTable;
using internal::CutStatus;
using internal::Encoding;
using internal::ReadResult;
using internal::StreamDecoder;
using internal::UnitBuffer;

// Tables of the library's own comparers are split this way, so that merging them and collecting
// their rows is spread over threads too.
constexpr unsigned kPartitionBits = 4;
// Below this many rows, collecting them on threads costs more than it saves.
constexpr std::size_t kRowsForThreads = 1 << 17;
// Tables of fewer keys than the one they are merged into, and fewer than this, are merged key by
// key on one thread (CountTable::MergeKeyByKey()); more are worth merging on every thread, though
// their key stores are then kept whole.
constexpr std::size_t kMostKeysOneByOne = std::size_t{1} << 20;
// Below this many keys in the tables merged, merging them on threads costs more than it saves.
constexpr std::size_t kKeysForThreads = 1 << 14;
// The most bytes of an unfinished UTF-8 sequence that a block leaves for the next.
constexpr std::size_t kCarryBytes = 8;
// On several threads, each thread takes pieces of the file one after the other, at least this
// many per thread on average, into a table of its own: a thread that the system runs slower then
// takes fewer, instead of holding up the end of the count.
constexpr std::size_t kPiecesPerThread = 4;
// Then this many per thread come last, a quarter the size of the others, in place of a quarter
// as many of those; on at most this many threads. On 15 threads the ends gained as well, but a
// count of 5 million distinct words took 4 % longer and its peak grew by a twentieth.
constexpr std::size_t kShortPiecesPerThread = 2;
constexpr std::size_t kMostThreadsForShortPieces = 4;
// The pieces of a stream read and not yet merged, at most (and no more than a thread each).
constexpr std::size_t kMostStreamPiecesInFlight = 8;
// A large file is cut into at most this many pieces (CountTuning::piece_bytes).
constexpr std::size_t kMostPieces = 1024;

// glibc's heaps keep what the counting threads free, such as a table's slots below 4 MiB as it
// grows and a merged table's slots, and hand it back only when asked (malloc_trim(3)). Asking
// walks every heap, a millisecond or so: worth it only after this much was freed.
constexpr std::size_t kFreedBytesWorthTrimming = std::size_t{64} << 20;
// While a merge goes on, other partitions' targets take the memory: worth it for less.
// Partitions a merge works on at once, for every partition that takes all threads.
constexpr std::size_t kMergedAtOnce = 2;
constexpr std::size_t kFreedBytesWorthTrimmingInMerge = std::size_t{8} << 20;

void GiveBackFreedHeap(std::size_t freed_bytes, std::size_t worth = kFreedBytesWorthTrimming) {
#if defined(__GLIBC__)
  if (freed_bytes >= worth) malloc_trim(0);
#else
  (void)freed_bytes;
  (void)worth;
#endif
}

// One input as the pipeline sees it: an opened file, pipe or device, or an InputStream that its
// owner reads.
class Input {
 public:
  explicit Input(InputFile& file) : file_(&file) {}
  explicit Input(InputStream& stream) : stream_(&stream) {}

  // A regular file, which can be cut into chunks; nothing for anything read in order.
  std::optional<InputFile::Extent> extent() const {
    return file_ != nullptr ? file_->extent() : std::nullopt;
  }
  int fd() const { return file_->fd(); }

  // The first bytes (of a regular file from its start), at most to.size().
  ReadResult ReadFirst(std::span<unsigned char> to) const {
    if (stream_ != nullptr) {
      BlockSource source = BlockSource::Of(*stream_);
      return source.Next(to);
    }
    if (const std::optional<InputFile::Extent> at = extent()) {
      return internal::ReadFully(fd(), to, at->start);
    }
    // A stream is read only while what it gave could still start a mark, so that one that
    // stalls after a NUL among its first bytes is not waited for.
    ReadResult result;
    while (result.bytes < to.size() && internal::CouldStartMark(to.first(result.bytes))) {
      const ReadResult got = internal::ReadSome(fd(), to.subspan(result.bytes));
      result.bytes += got.bytes;
      result.error = got.error;
      if (got.error != 0 || got.bytes == 0) break;
    }
    return result;
  }

  // Where chunk `n` of `plan` is read from; a plan is empty for anything read in order.
  BlockSource Source(const std::vector<Chunk>& plan, std::size_t n) const {
    if (stream_ != nullptr) return BlockSource::Of(*stream_);
    if (plan.empty()) return BlockSource::Stream(fd());
    return BlockSource::Range(fd(), plan[n].begin, plan[n].end);
  }

  [[noreturn]] void ThrowReadError(int error) const { throw file_->ReadError(error); }

  [[noreturn]] void ThrowWordTooLong(std::uint64_t max_units) const {
    const std::string reason =
        "A word is longer than " + std::to_string(max_units) + " characters (UTF-16 code units)";
    if (stream_ != nullptr) throw stream_->Failure(reason);
    throw file_->ReadError(reason);
  }

  // A regular file's offset ends where reading it stopped, as after reading it in order.
  void LeaveOffset(std::optional<std::int64_t> stopped) const {
    if (stopped && extent()) ::lseek(fd(), *stopped, SEEK_SET);
  }

 private:
  InputFile* file_ = nullptr;
  InputStream* stream_ = nullptr;
};

// The encoding of an input, from its first bytes (step "mark").
struct Mark {
  internal::DetectedEncoding detected;
  // The bytes read past the mark of an input read in order, which its first block starts with.
  unsigned char lead[3];
  std::size_t lead_size = 0;
};

Mark ReadMark(const Input& input, std::atomic<std::uint64_t>* bytes_read) {
  unsigned char first[3];
  const ReadResult got = input.ReadFirst(first);
  if (got.error != 0) input.ThrowReadError(got.error);
  Mark mark{internal::DetectEncoding({first, got.bytes}, internal::FallbackCharset()), {}, 0};
  // A regular file's chunks read it again from just after its mark.
  if (bytes_read != nullptr) {
    const std::size_t once = input.extent() ? mark.detected.mark_bytes : got.bytes;
    bytes_read->fetch_add(once, std::memory_order_relaxed);
  }
  if (!input.extent()) {
    mark.lead_size = got.bytes - mark.detected.mark_bytes;
    std::memcpy(mark.lead, first + mark.detected.mark_bytes, mark.lead_size);
  }
  return mark;
}

// What counting one chunk came to.
struct ChunkOutcome {
  std::uint64_t words = 0;
  bool ended = false;                      // nothing after this chunk is text
  bool emptied = false;                    // strict UTF-8 failed: the whole input is empty
  bool too_long = false;                   // a word is longer than the limit
  int read_error = 0;                      // a read failed with this errno
  std::optional<std::int64_t> stopped_at;  // a regular file's offset after the last byte read
};

// Tallies the batches of words that WordCutter hands on, and under the library's own comparers
// counts the tiny and the short ones apart (TinyWords and ShortWords, through Tiny() and
// Short()), until Flush() puts them into the table too.
template <typename Equality>
class TableSink {
  static constexpr bool kTiny = internal::kCountsTinyWords<Equality>;

 public:
  TableSink(CountTable& table, const Equality& equality) : table_(table), equality_(equality) {}

  void operator()(std::span<const std::u16string_view> words) {
    table_.Tally<true>(words, equality_);
  }

  void Tiny(std::uint32_t first, std::uint32_t second) requires kTiny {
    if (!tiny_.Add(first, second)) [[unlikely]]
      FlushCounts();
  }

  // False for a word that ShortWords has no room for: the table counts it with the others.
  template <typename Unit>
  bool Short(const Unit* word, unsigned units) requires kTiny {
    using Added = typename internal::ShortWords<Equality>::Added;
    const Added added = short_.Add(word, units);
    if (added == Added::kCounted) [[likely]]
      return true;
    if (added == Added::kNotTaken) return false;
    FlushCounts();
    return true;
  }

  // What was counted apart goes into the table: the chunk has ended, or, where no spelling is
  // kept, every chunk of the sink's thread.
  void Flush() {
    FlushCounts();
    if constexpr (kTiny) short_.EndChunk();
  }

 private:
  void FlushCounts() {
    if constexpr (kTiny) {
      tiny_.Flush(table_, equality_);
      short_.Flush(table_, equality_);
    }
  }

  struct Nothing {};
  CountTable& table_;
  const Equality& equality_;
  [[no_unique_address]] std::conditional_t<kTiny, internal::TinyWords<Equality>, Nothing> tiny_;
  [[no_unique_address]] std::conditional_t<kTiny, internal::ShortWords<Equality>, Nothing> short_;
};

// What a thread needs to count chunks into one table, made once and used for chunk after chunk:
// the sink, whose tiny and short words' tables a flush leaves empty, and the buffers of a
// block's bytes and units, which would otherwise be fresh memory for every chunk. Throws
// std::bad_alloc.
template <typename Equality>
struct ChunkCounter {
  ChunkCounter(CountTable& table, const Equality& equality, const CountTuning& tuning)
      : sink(table, equality),
        bytes(std::make_unique_for_overwrite<unsigned char[]>(tuning.block_bytes + kCarryBytes)) {}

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
  static_assert(internal::WordCutter<TableSink<Equality>>::kTakesApart ==
                internal::kCountsTinyWords<Equality>);
  ChunkOutcome outcome;
  TableSink<Equality>& sink = counter.sink;
  internal::WordCutter<TableSink<Equality>> cutter(sink, text_start, tuning.max_word_units);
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

}  // namespace

// A piece of a stream: bytes that the thread reading it cut at a delimiter, counted by a worker
// into a table of its own.
struct StreamPiece {
  explicit StreamPiece(unsigned partition_bits) : table(partition_bits) {}

  std::vector<unsigned char> bytes;
  bool text_start = false;  // the first piece, whose leading delimiter makes an empty word
  int read_error = 0;       // reading failed here: nothing of it is counted
  CountTable table;
  ChunkOutcome outcome;
  std::exception_ptr error;  // what reading (then it is not counted) or counting it threw
  bool done = false;         // counted, under the lock of its StreamPieces
};

// The pieces of a stream in flight, oldest first, between the thread that reads the stream and the
// workers that count them. Whoever finishes a piece adds the pieces at the front that are done,
// in order (`add`, which may throw: the first failure stops it), unless someone else is adding
// then, who will find it; so the reader does nothing but read while the workers keep up. The
// reader must Close() the queue, and see every worker gone, before the pieces go.
class StreamPieces {
 public:
  using Action = std::function<void(StreamPiece&)>;
  StreamPieces(Action count, Action add) : count_(std::move(count)), add_(std::move(add)) {}

  // Hands `piece` to the workers, and returns once fewer than `most` pieces are in flight and no
  // more wait than there are workers to take them; meanwhile the caller counts pieces that no
  // worker has started. False when adding has stopped (the text ended, or a piece failed).
  bool Push(std::unique_ptr<StreamPiece> piece, std::size_t most) {
    std::unique_lock lock(mutex_);
    waiting_.push_back(piece.get());
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
    // More pieces waiting than workers to take them (none, when all are busy elsewhere): the
    // reader counts one rather than read ahead of them, so that the pieces do not pile up.
    while (!stopped_ && (pieces_.size() >= most || waiting_.size() > serving_)) {
      if (waiting_.empty()) {
        changed_.wait(lock);
      } else {
        CountAndAdd(lock);
      }
    }
    return !stopped_;
  }

  // Runs on a worker: counts pieces as they come, until the queue is closed.
  void Serve() {
    std::unique_lock lock(mutex_);
    ++serving_;
    for (;;) {
      changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
      if (closed_) break;
      CountAndAdd(lock);
    }
    --serving_;
  }

  // Counts what no worker has started, waits for the rest and for every piece to be added, and
  // rethrows the first failure. By the reader.
  void Finish() {
    std::unique_lock lock(mutex_);
    while (!waiting_.empty()) CountAndAdd(lock);
    changed_.wait(lock, [&] { return pieces_.empty() && !adding_; });
    if (error_) std::rethrow_exception(error_);
  }

  bool stopped() {
    const std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Said by `add` when the piece it added ended the text: the pieces after it are dropped.
  void EndedText() {
    const std::lock_guard lock(mutex_);
    front_ended_ = true;
  }

  // No worker takes a piece from now on.
  void Close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  // Counts the oldest waiting piece, then adds what is done at the front. Holds `lock` on entry
  // and on return, not while counting or adding.
  void CountAndAdd(std::unique_lock<std::mutex>& lock) {
    StreamPiece& piece = *waiting_.front();
    waiting_.pop_front();
    const bool count = !stopped_;
    lock.unlock();
    if (count) count_(piece);
    lock.lock();
    piece.done = true;
    if (!adding_) {
      adding_ = true;
      while (!pieces_.empty() && pieces_.front()->done) {
        std::unique_ptr<StreamPiece> front = std::move(pieces_.front());
        pieces_.pop_front();
        if (stopped_) continue;
        lock.unlock();
        try {
          add_(*front);
        } catch (...) {
          error_ = std::current_exception();
        }
        front.reset();
        lock.lock();
        if (error_ || front_ended_) stopped_ = true;
      }
      adding_ = false;
    }
    changed_.notify_all();
  }

  Action count_, add_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a piece came, was done or was added, or the queue closed
  std::deque<std::unique_ptr<StreamPiece>> pieces_;  // in flight, oldest first
  std::deque<StreamPiece*> waiting_;                 // of those, the ones nobody has started
  std::size_t serving_ = 0;                          // workers in Serve()
  bool adding_ = false;
  bool stopped_ = false;  // the text ended or a piece failed: nothing more is counted or added
  bool front_ended_ = false;
  bool closed_ = false;
  std::exception_ptr error_;
};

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
    if (total_.empty()) {
      total_ = std::move(later.total_);
    } else if (!later.total_.empty()) {
      internal::WithEquality(*comparer_, [&](const auto& equality) {
        Merge(total_, std::span(&later.total_, 1), equality);
      });
    }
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

  SortedCounts Finish(const Collation& collation) {
    // Until the rows are made, a failure leaves the table as it was.
    SortedCounts counts;
    counts.storage_ = std::make_unique<SortedCounts::Storage>();
    CountTable fresh(partition_bits_);
    const std::size_t size = total_.size();
    const std::size_t bucket_count = collation.Buckets(size);
    const bool bucketed = bucket_count != 0 && bucket_count <= std::size_t{UINT16_MAX} + 1;
    // Rows put into buckets come a few at a time to every bucket: with huge pages, the first few
    // would bring in the whole array while the slots still hold their entries.
    counts.storage_->rows =
        internal::LargeArray<CountRow>(size, internal::LargeArray<CountRow>::Fill::kUninitialised,
                                       bucketed ? internal::LargeArray<CountRow>::Pages::kSmall
                                                : internal::LargeArray<CountRow>::Pages::kHuge);
    std::size_t slot_keys = 0;
    for (std::size_t p = 0; p < total_.partitions(); ++p) slot_keys += total_.slot_keys(p);
    counts.storage_->short_keys = internal::LargeArray<char16_t>(
        slot_keys * internal::kSlotUnits, internal::LargeArray<char16_t>::Fill::kUninitialised);
    // Packed, the slots give back what their empty ones took before the rows need memory. The
    // table keeps its entries, so a failure below still leaves it as it was.
    RunTasks(
        total_.partitions(), [&](std::size_t p) { total_.PackPartition(p); }, RowThreads());
    std::optional<Buckets> buckets;
    if (bucketed) buckets = BucketsFor(collation, bucket_count);
    CountRow* const rows = counts.storage_->rows.data();
    counts.rows_ = rows;
    counts.size_ = size;
    counts.total_words_ = words_;
    // The slots go as their rows are made, before the sort needs memory of its own; from here
    // the rows alone hold the count, so a failure below leaves the table empty.
    CollectRows(rows, counts.storage_->short_keys.data(), buckets ? &*buckets : nullptr);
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

  template <typename Equality>
  void AddInput(const Input& input, OnFailure on_failure, const Equality& equality) {
    Mark mark = ReadMark(input, bytes_read_);
    if constexpr (Equality::kThreadSafe) {
      if (!input.extent() && mark.detected.encoding == Encoding::kUtf8Lenient && Threads() > 1) {
        AddStreamInPieces(input, mark, equality);
        return;
      }
    }
    const Layout layout = Plan(input, mark, Equality::kThreadSafe, Equality::kAnyOrder);
    const std::vector<Chunk>& plan = layout.chunks;
    const std::size_t chunks = std::max<std::size_t>(plan.size(), 1);
    const bool pieces = layout.tables < chunks;
    // Where the spelling seen first stays, the threads' tables of pieces remember which piece
    // each key was first seen in (and none of them is the running table).
    bool ordered = pieces && !Equality::kAnyOrder;

    // Undoing what the first input's first chunk did to the running table is emptying it. An
    // input of one chunk that nothing can empty (only strict UTF-8 does) has nothing to undo but
    // a failure, which a caller that drops the table need not have undone.
    const bool emptied_on_failure = total_.empty();
    const bool nothing_to_undo = on_failure == OnFailure::kDrop && chunks == 1 &&
                                 mark.detected.encoding != Encoding::kUtf8Strict;
    const bool into_total = (emptied_on_failure || nothing_to_undo) && !ordered;
    CountTable spare(partition_bits_);
    std::vector<CountTable> tables;
    tables.reserve(layout.tables);
    for (std::size_t n = 0; n < layout.tables; ++n) {
      tables.emplace_back(partition_bits_);
      if (ordered) tables.back().TrackPieces();
    }
    auto table_of = [&](std::size_t n) -> CountTable& {
      return n == 0 && into_total ? total_ : tables[n];
    };
    std::vector<ChunkOutcome> outcomes(chunks);
    try {
      CountChunks(input, mark, plan, layout.tables, table_of, outcomes, equality);
      // A table that grew freed about as much as its slots now take.
      std::size_t grown = 0;
      for (std::size_t n = 0; n < layout.tables; ++n) grown += table_of(n).slot_bytes();
      GiveBackFreedHeap(grown);
      std::size_t kept = KeptChunks(input, outcomes);
      std::size_t filled = pieces ? layout.tables : kept;  // the tables that hold what is kept
      std::vector<ChunkOutcome> again;
      if (pieces && kept != 0 && kept < chunks) {
        // The text ended in a piece before the last, and the pieces after it are counted in
        // the tables too: count the pieces up to it again, in order, into one table.
        for (std::size_t n = 0; n < layout.tables; ++n) table_of(n) = CountTable(partition_bits_);
        again.resize(kept);
        const std::vector<Chunk> before(plan.begin(), plan.begin() + std::ptrdiff_t(kept));
        CountChunks(input, mark, before, 1, table_of, again, equality);
        kept = KeptChunks(input, again);
        filled = 1;
        ordered = false;
      }
      const std::vector<ChunkOutcome>& counted = again.empty() ? outcomes : again;
      if (kept == 0) {
        if (into_total && emptied_on_failure) total_ = std::move(spare);
      } else {
        const std::size_t first = into_total ? 1 : 0;
        MergeInput(std::span(tables).subspan(first, filled - first), ordered, equality);
        for (std::size_t n = 0; n < kept; ++n) words_ += counted[n].words;
      }
    } catch (...) {
      if (into_total && emptied_on_failure) total_ = std::move(spare);
      throw;
    }
    std::optional<std::int64_t> stopped;
    for (const ChunkOutcome& outcome : outcomes) {
      if (outcome.stopped_at) stopped = std::max(stopped.value_or(0), *outcome.stopped_at);
    }
    input.LeaveOffset(stopped);
  }

  // Step "chunks" for a stream in UTF-8 without a mark, on several threads: the calling thread
  // reads it and cuts it at delimiters into pieces of about piece_bytes, which the workers of
  // the pool count, each into a table of its own, while it reads on; the tables are merged into
  // one in order as they are done (StreamPieces), and that one into the running table at the end.
  // A NUL ends the text, so reading stops at the first. The pieces in flight are bounded: when
  // they are all there are room for, the reader counts one itself or waits. A stream that ends
  // within its first piece is counted by the caller alone.
  template <typename Equality>
  void AddStreamInPieces(const Input& input, const Mark& mark, const Equality& equality) {
    CountTable merged(partition_bits_);
    std::uint64_t words = 0;
    StreamPieces* queue_of_add = nullptr;
    auto count = [&](StreamPiece& piece) {
      if (piece.read_error != 0 || piece.error) return;
      try {
        ChunkCounter<Equality> counter(piece.table, equality, tuning_);
        StreamDecoder decoder(Encoding::kUtf8Lenient, nullptr);
        piece.outcome =
            CountChunk(BlockSource::Bytes(piece.bytes), {}, decoder, Encoding::kUtf8Lenient,
                       piece.text_start, tuning_, nullptr, counter);
        counter.sink.Flush();
      } catch (...) {
        piece.error = std::current_exception();
      }
    };
    // In order, by one thread at a time.
    auto add = [&](StreamPiece& piece) {
      if (piece.error) std::rethrow_exception(piece.error);
      if (piece.read_error != 0) input.ThrowReadError(piece.read_error);
      if (piece.outcome.too_long) input.ThrowWordTooLong(tuning_.max_word_units);
      if (merged.empty()) {
        merged = std::move(piece.table);
      } else {
        Merge(merged, std::span(&piece.table, 1), equality);
      }
      words += piece.outcome.words;
      if (piece.outcome.ended) queue_of_add->EndedText();
    };
    StreamPieces queue(count, add);
    queue_of_add = &queue;
    detail::Job job{
        {[](void* context) noexcept { static_cast<StreamPieces*>(context)->Serve(); }, &queue},
        Threads() - 1};
    // The workers are gone before the pieces they count.
    struct Closer {
      StreamPieces& queue;
      detail::Job& job;
      bool posted = false;
      ~Closer() {
        queue.Close();
        if (posted) detail::Close(job);
      }
    } closer{queue, job};

    const std::size_t most_in_flight = std::min(Threads() + 1, kMostStreamPiecesInFlight);
    BlockSource source = input.Source({}, 0);
    std::vector<unsigned char> carry(mark.lead, mark.lead + mark.lead_size);
    for (bool first = true, last = false; !last && !queue.stopped(); first = false) {
      auto piece = std::make_unique<StreamPiece>(partition_bits_);
      piece->text_start = first;
      try {
        last = ReadPiece(source, carry, *piece);
      } catch (...) {
        // Reported in order: a piece before it may fail first, or end the text.
        piece->error = std::current_exception();
        last = true;
      }
      // A stream that ends within its first piece needs no worker.
      if (!(first && last) && !std::exchange(closer.posted, true)) detail::Post(job);
      if (!queue.Push(std::move(piece), most_in_flight)) break;
    }
    queue.Finish();
    if (total_.empty()) {
      total_ = std::move(merged);
    } else if (!merged.empty()) {
      Merge(total_, std::span(&merged, 1), equality);
    }
    words_ += words;
  }

  // Reads the next piece of a stream into piece.bytes, after `carry` (what the piece before left
  // after its last delimiter), up to about piece_bytes and on to a delimiter, which it ends
  // with; leaves in `carry` what follows it. True for the last piece: the stream ended, a read
  // failed (piece.read_error), or a NUL came (the piece ends after it).
  bool ReadPiece(BlockSource& source, std::vector<unsigned char>& carry, StreamPiece& piece) {
    std::vector<unsigned char>& bytes = piece.bytes;
    bytes.swap(carry);
    carry.clear();
    bytes.reserve(tuning_.piece_bytes + tuning_.block_bytes);
    if (const void* nul = std::memchr(bytes.data(), 0, bytes.size())) {
      bytes.resize(static_cast<const unsigned char*>(nul) - bytes.data() + 1);
      return true;
    }
    std::size_t searched = 0;  // no delimiter among bytes[searched, size) but at its start
    for (;;) {
      if (bytes.size() >= tuning_.piece_bytes) {
        // The last delimiter: an ASCII byte, which no UTF-8 sequence holds but as itself.
        std::size_t cut = bytes.size();
        while (cut > searched && !IsDelimiterByte(bytes[cut - 1])) --cut;
        if (cut > searched) {
          carry.assign(bytes.begin() + std::ptrdiff_t(cut), bytes.end());
          bytes.resize(cut);
          return false;
        }
        searched = bytes.size();
      }
      const std::size_t old = bytes.size();
      bytes.resize(old + tuning_.block_bytes);
      const ReadResult got = source.Next({bytes.data() + old, tuning_.block_bytes});
      bytes.resize(old + got.bytes);
      if (bytes_read_ != nullptr) bytes_read_->fetch_add(got.bytes, std::memory_order_relaxed);
      if (got.error != 0) {
        piece.read_error = got.error;
        return true;
      }
      if (const void* nul = std::memchr(bytes.data() + old, 0, got.bytes)) {
        bytes.resize(static_cast<const unsigned char*>(nul) - bytes.data() + 1);
        return true;
      }
      if (source.done()) return true;
    }
  }

  static bool IsDelimiterByte(unsigned char byte) { return byte < 0x80 && IsDelimiter(byte); }

  // How a regular file is cut: into one chunk per table, or, on several threads, into pieces
  // that the tables' threads take one after the other.
  struct Layout {
    std::vector<Chunk> chunks;  // none for a stream
    std::size_t tables = 1;
  };

  // Step "chunks": the chunks of a regular file, none for a stream. Tables that must remember
  // where their keys were first seen (not `any_order`) tell at most CountTable::kMaxPieces pieces
  // apart.
  Layout Plan(const Input& input, const Mark& mark, bool threads_allowed, bool any_order) const {
    if (!input.extent()) return {};
    const auto mark_bytes = static_cast<std::int64_t>(mark.detected.mark_bytes);
    const std::int64_t begin = input.extent()->start + mark_bytes;
    const std::int64_t size = std::max<std::int64_t>(0, input.extent()->size - mark_bytes);
    std::size_t threads = 1;
    if (threads_allowed) {
      threads = std::clamp<std::size_t>(static_cast<std::size_t>(size) / tuning_.bytes_per_thread,
                                        1, Threads());
    }
    std::size_t chunks = threads;
    std::size_t short_ones = 0;
    if (threads > 1) {
      // Short pieces of a large file: the last one to end then ends soon after the others.
      chunks = std::max(threads * kPiecesPerThread,
                        static_cast<std::size_t>(size) / tuning_.piece_bytes);
      // On a few threads, the last of them cut in quarters, two a thread: what one thread has
      // left when the others run out is then at most a quarter of a piece.
      if (threads <= kMostThreadsForShortPieces) {
        short_ones = (kShortPiecesPerThread * threads + 3) / 4 * 4;
        chunks += short_ones - short_ones / 4;
      }
      chunks = std::min(chunks, kMostPieces);
    }
    if (!any_order) chunks = std::min(chunks, std::max(threads, CountTable::kMaxPieces));
    Layout layout{
        internal::PlanChunks(input.fd(), mark.detected.encoding, begin, size, chunks, short_ones),
        threads};
    // A plan that found fewer places to cut has fewer chunks.
    layout.tables = std::min(layout.tables, layout.chunks.size());
    return layout;
  }

  // Steps "blocks" to "tables" for every chunk, on the worker pool: chunk n into table n, or,
  // with fewer tables than chunks, each table's thread taking the next chunk not yet taken.
  template <typename TableOf, typename Equality>
  void CountChunks(const Input& input, Mark& mark, const std::vector<Chunk>& plan,
                   std::size_t tables, const TableOf& table_of, std::vector<ChunkOutcome>& outcomes,
                   const Equality& equality) {
    const Encoding encoding = mark.detected.encoding;
    // A character set decoded by ICU is one chunk, which takes the input's one converter.
    std::vector<StreamDecoder> decoders;
    decoders.reserve(outcomes.size());
    decoders.emplace_back(encoding, std::move(mark.detected.converter));
    for (std::size_t n = 1; n < outcomes.size(); ++n) decoders.emplace_back(encoding, nullptr);
    // A thread that counts several chunks into one table does so with one ChunkCounter. What
    // its sink counts apart goes into the table after each of them (`flush`), or, where no
    // spelling is kept (kAnyOrder), once after the last: flushing costs a lookup in the table
    // for every tiny and short key of the chunk.
    auto count = [&](std::size_t n, CountTable& table, ChunkCounter<Equality>& counter,
                     bool flush) {
      table.SetPiece(n);
      const BlockSource source = input.Source(plan, n);
      const std::span<const unsigned char> lead(mark.lead, n == 0 ? mark.lead_size : 0);
      outcomes[n] =
          CountChunk(source, lead, decoders[n], encoding, n == 0, tuning_, bytes_read_, counter);
      if (flush) counter.sink.Flush();
    };
    if constexpr (Equality::kThreadSafe) {
      if (tables < outcomes.size()) {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        RunTasks(
            tables,
            [&](std::size_t t) {
              try {
                ChunkCounter<Equality> counter(table_of(t), equality, tuning_);
                for (std::size_t n = next++; n < outcomes.size() && !failed; n = next++)
                  count(n, table_of(t), counter, !Equality::kAnyOrder);
                if constexpr (Equality::kAnyOrder) counter.sink.Flush();
              } catch (...) {
                failed = true;  // the others take no further chunk
                throw;
              }
            },
            tuning_.max_threads);
      } else {
        RunTasks(
            outcomes.size(),
            [&](std::size_t n) {
              ChunkCounter<Equality> counter(table_of(n), equality, tuning_);
              count(n, table_of(n), counter, true);
            },
            tuning_.max_threads);
      }
    } else {
      ChunkCounter<Equality> counter(table_of(0), equality, tuning_);
      count(0, table_of(0), counter, true);  // Plan() gave one chunk
    }
  }

  // How many chunks, from the first, hold text; 0 when strict UTF-8 emptied the input. Throws
  // FileReadError for a failed read or a word too long in any of them.
  std::size_t KeptChunks(const Input& input, std::vector<ChunkOutcome>& outcomes) const {
    for (const ChunkOutcome& outcome : outcomes) {
      if (outcome.read_error != 0) input.ThrowReadError(outcome.read_error);
    }
    for (const ChunkOutcome& outcome : outcomes) {
      if (outcome.emptied) return 0;
    }
    std::size_t kept = 0;
    while (kept < outcomes.size()) {
      if (outcomes[kept].too_long) input.ThrowWordTooLong(tuning_.max_word_units);
      if (outcomes[kept++].ended) break;
    }
    return kept;
  }

  // Step "merge" for one input: its tables (after the first chunk's, counted into the running
  // table), in order, into the running table. Tables that remember where their keys were first
  // seen (`ordered`) are merged into a new one first, which keeps the earliest spellings; its
  // slots are touched only as the keys arrive, while the tables merged so far give theirs back.
  template <typename Equality>
  void MergeInput(std::span<CountTable> tables, bool ordered, const Equality& equality) {
    if (!ordered) {
      Merge(total_, tables, equality);
      return;
    }
    CountTable merged(partition_bits_);
    merged.TrackPieces();
    Merge(merged, tables, equality);
    merged.StopTrackingPieces();
    if (total_.empty()) {
      total_ = std::move(merged);
    } else {
      Merge(total_, std::span(&merged, 1), equality);
    }
  }

  // Adds `later`, in order, to `into`. Every allocation comes first, so that a failure leaves
  // `into` as it was. The partitions are merged one after the other, each by every thread at
  // once, a stretch of its slots each (CountTable::MergeStretch()): a target's slots are touched
  // only when its turn comes, and the partition of `later` goes as soon as it is merged, so that
  // little more than one partition's target is held beside the tables still to be merged. A
  // thread done with its stretch takes one of the next partition's.
  template <typename Equality>
  void Merge(CountTable& into, std::span<CountTable> later, const Equality& equality) {
    if (later.empty()) return;
    const std::size_t partitions = into.partitions();
    std::size_t later_keys = 0;
    for (const CountTable& table : later) later_keys += table.size();
    if (later_keys <= into.size() && later_keys < kMostKeysOneByOne && !into.tracks_pieces() &&
        !later.front().tracks_pieces()) {
      into.MergeKeyByKey(later, equality);
      return;
    }
    // A few keys are merged sooner by the caller alone than by waking the workers.
    const std::size_t threads =
        Equality::kThreadSafe && later_keys >= kKeysForThreads ? Threads() : 1;
    std::vector<CountTable::Room> rooms(partitions);
    std::size_t slots = 0;
    auto size_room = [&](std::size_t p) {
      std::size_t keys = into.size(p);
      for (const CountTable& table : later) keys += table.size(p);
      // Sized ahead for all it will get, since a partition merged in stretches cannot grow.
      rooms[p] = into.RoomFor(p, keys);
      // Slots from the heap are touched already: used at once, the old ones go now. Growing
      // changes no entry, so a failure later still finds `into` holding what it held.
      if (!rooms[p].mapped()) into.Use(p, std::move(rooms[p]));
    };
    RunTasks(partitions, size_room, threads);
    for (std::size_t p = 0; p < partitions; ++p) {
      slots += rooms[p].size() != 0 ? rooms[p].size() : into.SlotsIn(p).size();
    }
    into.ReserveToAbsorb(later);
    std::size_t merged = 0;
    for (const CountTable& table : later) merged += table.slot_bytes();

    // One stretch a thread, of some thousands of slots at least: each stretch reads a run of
    // slots past its end in every table, and what the stretches leave is added on one thread.
    const std::size_t stretches =
        std::clamp<std::size_t>(slots / partitions / tuning_.merge_stretch_slots, 1, threads);
    std::vector<std::once_flag> taken(partitions);
    std::vector<std::atomic<std::size_t>> done(partitions);
    std::vector<std::atomic<bool>> finished(partitions);
    const std::size_t at_once = kMergedAtOnce * ((threads + stretches - 1) / stretches);
    auto merge = [&](std::size_t task) {
      const std::size_t p = task / stretches;
      // No more partitions at once than keep every thread busy twice over: a thread the system
      // runs slower would otherwise hold up the giving back of its partition while the others
      // touch more targets. Tasks are taken in order, so the partition waited for has all its
      // stretches under way, and they throw nothing (a caller's comparer, which might, merges
      // on one thread), so it ends.
      if (p >= at_once) finished[p - at_once].wait(false, std::memory_order_acquire);
      std::call_once(taken[p], [&] { into.Take(p, rooms[p]); });
      into.MergeStretch(p, rooms[p], std::span<const CountTable>(later), task % stretches,
                        stretches, equality);
      if (done[p].fetch_add(1, std::memory_order_acq_rel) + 1 != stretches) return;
      // Mapped slots go back to the system at once; those from the heap only when it is trimmed.
      std::size_t freed = rooms[p].mapped() ? 0 : rooms[p].size() * sizeof(internal::Slot);
      for (const CountTable& table : later) freed += table.heap_slot_bytes(p);
      into.MergeRest(p, rooms[p], later, stretches, equality);
      // The threads' heaps keep what they freed (GiveBackFreedHeap()), and the next partitions'
      // targets are about to be touched.
      GiveBackFreedHeap(freed, kFreedBytesWorthTrimmingInMerge);
      finished[p].store(true, std::memory_order_release);
      finished[p].notify_all();
    };
    RunTasks(partitions * stretches, merge, threads);
    for (CountTable& table : later) into.AbsorbStore(std::move(table));
    GiveBackFreedHeap(merged);
  }

  // The threads a step on the worker pool may take.
  std::size_t Threads() const {
    return std::min(AvailableCores(), tuning_.max_threads != 0 ? tuning_.max_threads : SIZE_MAX);
  }

  // Where each row goes when the collation lays rows out by bucket (Collation::Buckets()). Each
  // partition's slots are cut into `pieces` pieces, collected on threads of their own; piece
  // (p, k) is number p * pieces + k.
  struct Buckets {
    std::size_t count = 0;
    std::size_t pieces = 1;
    internal::LargeArray<std::uint16_t> of;  // the bucket of each row, in collecting order
    std::vector<std::size_t> next;           // piece n's next place in bucket b: n * count + b
    std::vector<std::size_t> bounds;         // bucket b is [bounds[b], bounds[b + 1])
    std::vector<std::size_t> firsts;         // piece n's first row in collecting order
    std::vector<std::size_t> short_firsts;   // piece n's first key copied to short_keys
  };

  // Where collecting starts each partition's rows: they come partition by partition.
  std::vector<std::size_t> PartitionStarts() const {
    std::vector<std::size_t> starts(total_.partitions() + 1, 0);
    for (std::size_t p = 0; p < total_.partitions(); ++p)
      starts[p + 1] = starts[p] + total_.size(p);
    return starts;
  }

  std::size_t RowThreads() const {
    return total_.size() >= kRowsForThreads ? tuning_.max_threads : 1;
  }

  // The slots of piece `k` of `pieces` of partition `p`.
  std::span<const internal::Slot> PieceOf(std::size_t p, std::size_t k, std::size_t pieces) const {
    const std::span<const internal::Slot> slots = total_.SlotsIn(p);
    const std::size_t begin = slots.size() * k / pieces;
    return slots.subspan(begin, slots.size() * (k + 1) / pieces - begin);
  }

  // The buckets of the running table's rows, `count` of them (Collation::Buckets()). Only reads
  // the table. Throws std::bad_alloc.
  Buckets BucketsFor(const Collation& collation, std::size_t count) const {
    const std::size_t partitions = total_.partitions();
    const std::size_t pieces = RowThreads() == 1 ? 1 : Threads();
    const std::size_t all = partitions * pieces;
    Buckets buckets{count,
                    pieces,
                    internal::LargeArray<std::uint16_t>(
                        total_.size(), internal::LargeArray<std::uint16_t>::Fill::kUninitialised),
                    std::vector<std::size_t>(all * count, 0),
                    std::vector<std::size_t>(count + 1, 0),
                    std::vector<std::size_t>(all + 1, 0),
                    std::vector<std::size_t>(all + 1, 0)};
    // First how many rows and short keys each piece holds, for where its buckets go.
    RunTasks(
        all,
        [&](std::size_t n) {
          std::size_t rows = 0;
          std::size_t shorts = 0;
          for (const internal::Slot& slot : PieceOf(n / pieces, n % pieces, pieces)) {
            rows += !slot.empty() ? 1 : 0;
            shorts += !slot.empty() && slot.in_slot() ? 1 : 0;
          }
          buckets.firsts[n + 1] = rows;
          buckets.short_firsts[n + 1] = shorts * internal::kSlotUnits;
        },
        RowThreads());
    for (std::size_t n = 0; n < all; ++n) {
      buckets.firsts[n + 1] += buckets.firsts[n];
      buckets.short_firsts[n + 1] += buckets.short_firsts[n];
    }
    RunTasks(
        all,
        [&](std::size_t n) {
          std::uint16_t* of = buckets.of.data() + buckets.firsts[n];
          std::size_t* sizes = buckets.next.data() + n * count;
          const std::span<const internal::Slot> slots = PieceOf(n / pieces, n % pieces, pieces);
          for (std::size_t i = 0; i < slots.size(); ++i) {
            // A longer key's text lies all over the store: fetch it a few slots ahead.
            if (i + 16 < slots.size()) __builtin_prefetch(slots[i + 16].text().data());
            if (slots[i].empty()) continue;
            const std::size_t bucket = collation.BucketOf(slots[i].text());
            *of++ = static_cast<std::uint16_t>(bucket);
            ++sizes[bucket];
          }
        },
        RowThreads());
    std::size_t place = 0;
    for (std::size_t b = 0; b < count; ++b) {
      buckets.bounds[b] = place;
      for (std::size_t n = 0; n < all; ++n) {
        const std::size_t size = buckets.next[n * count + b];
        buckets.next[n * count + b] = place;
        place += size;
      }
    }
    buckets.bounds[count] = place;
    return buckets;
  }

  // Step "rows": every entry of the running table into `out`, partition by partition, each
  // partition given back once its rows are made; on threads when there are many, so that each
  // thread touches its rows first. The texts that the slots held are copied to `short_keys`,
  // kSlotUnits code units each, so that the rows outlive the slots.
  // Without `buckets`, each partition's rows fill a stretch of their own, a thread a partition.
  // With them, each row goes to the next place in its bucket, and every thread takes a piece of
  // a partition, the partitions one after the other: then little more than the rows of the
  // partitions done are touched (in small pages) while the slots of those still to do are held.
  void CollectRows(CountRow* out, char16_t* short_keys, Buckets* buckets) {
    const std::size_t partitions = total_.partitions();
    const std::size_t pieces = buckets != nullptr ? buckets->pieces : 1;
    std::vector<std::size_t> row_starts;
    std::vector<std::size_t> short_starts;
    if (buckets == nullptr) {
      row_starts = PartitionStarts();
      short_starts.assign(partitions + 1, 0);
      for (std::size_t p = 0; p < partitions; ++p)
        short_starts[p + 1] = short_starts[p] + total_.slot_keys(p) * internal::kSlotUnits;
    }
    std::vector<std::atomic<std::size_t>> done(partitions);
    auto collect = [&](std::size_t n) {
      const std::size_t p = n / pieces;
      CountRow* row = buckets == nullptr ? out + row_starts[p] : nullptr;
      const std::uint16_t* bucket = nullptr;
      std::size_t* next = nullptr;
      char16_t* copy =
          short_keys + (buckets == nullptr ? short_starts[p] : buckets->short_firsts[n]);
      if (buckets != nullptr) {
        bucket = buckets->of.data() + buckets->firsts[n];
        next = buckets->next.data() + n * buckets->count;
      }
      for (const internal::Slot& slot : PieceOf(p, n % pieces, pieces)) {
        if (slot.empty()) continue;
        std::u16string_view word = slot.text();
        if (slot.in_slot()) {
          std::memcpy(copy, slot.units, sizeof slot.units);
          word = {copy, word.size()};
          copy += internal::kSlotUnits;
        }
        if (bucket != nullptr) {
          out[next[*bucket++]++] = {word, slot.count()};
        } else {
          *row++ = {word, slot.count()};
        }
      }
      if (done[p].fetch_add(1, std::memory_order_acq_rel) + 1 == pieces) {
        total_.ReleasePartition(p);
      }
    };
    RunTasks(partitions * pieces, collect, RowThreads());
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
  impl_->Add(Input(input), on_failure);
}
void FrequencyTable::Add(InputStream& input, OnFailure on_failure) {
  impl_->Add(Input(input), on_failure);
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
