#include "core/word_counts.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "core/collation.h"
#include "core/decoding.h"
#include "core/internal/count_table.h"
#include "core/internal/stream_decoder.h"
#include "core/internal/unit_buffer.h"
#include "core/internal/word_scan.h"
#include "core/tasks.h"

namespace wordcount {

struct WordCounts::Storage {
  internal::KeyStore keys;
};

WordCounts::WordCounts() = default;
WordCounts::WordCounts(WordCounts&&) noexcept = default;
WordCounts& WordCounts::operator=(WordCounts&&) noexcept = default;
WordCounts::~WordCounts() = default;

namespace {

using internal::CountTable;
using internal::DetectedEncoding;
using internal::Encoding;
using internal::StreamDecoder;
using internal::UnitBuffer;

// Tables of the library's own comparers are split this way, so that merging them is spread
// over threads too.
constexpr unsigned kPartitionBits = 4;
// How far past a chunk's nominal start a delimiter is looked for before the chunk is given up
// and joined to the one before it.
constexpr std::int64_t kCutSearchBytes = 1 << 20;
// Below this many rows, collecting them on threads costs more than it saves.
constexpr std::size_t kRowsForThreads = 1 << 17;

// Marks a stream, read from its position on, where an offset would stand.
constexpr std::int64_t kStream = -1;

// Reads up to `n` bytes from `offset` on, or from the file position for kStream. Stops early
// only at the end of the input or at an error, which ends the text there.
std::size_t ReadUpTo(int fd, unsigned char* to, std::size_t n, std::int64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = offset != kStream ? ::pread(fd, to + got, n - got, offset + std::int64_t(got))
                                        : ::read(fd, to + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Cuts decoded text into words block by block and tallies them in batches.
template <typename Equality>
class BlockCounter {
 public:
  // `text_start`: the first unit fed is the first of the text (which decides the empty word).
  BlockCounter(CountTable& table, const Equality& equality, bool text_start)
      : table_(table), equality_(equality), text_start_(text_start) {}
  BlockCounter(const BlockCounter&) = delete;
  BlockCounter& operator=(const BlockCounter&) = delete;

  // Tallies the words that end in units[from, size); an unfinished last word moves to the front
  // of `units`, which the next block is appended to.
  void Feed(UnitBuffer& units, std::size_t from) {
    const char16_t* text = units.data();
    auto emit = [&](std::size_t start, std::size_t stop) { Emit({text + start, stop - start}); };
    if (text_start_ && units.size() > from) {
      text_start_ = false;
      if (IsDelimiter(text[from])) emit(from, from);
    }
    internal::ScanWords(text, from, units.size(), state_, emit);
    Flush();  // the batch points into `units`, which changes below
    if (state_.in_word) {
      units.EraseFront(state_.start);
      state_.start = 0;
    } else {
      units.Resize(0);
    }
  }

  // The text ends after `units`: an open word counts.
  void End(UnitBuffer& units) {
    if (state_.in_word) Emit({units.data() + state_.start, units.size() - state_.start});
    state_ = {};
    Flush();
    units.Resize(0);
  }

  std::uint64_t words() const { return words_; }

 private:
  void Emit(std::u16string_view word) {
    batch_[count_++] = word;
    if (count_ == kBatch) Flush();
  }
  void Flush() {
    table_.Tally<true>(std::span<const std::u16string_view>(batch_, count_), equality_);
    words_ += count_;
    count_ = 0;
  }

  static constexpr std::size_t kBatch = 512;
  CountTable& table_;
  const Equality& equality_;
  bool text_start_;
  internal::ScanState state_;
  std::u16string_view batch_[kBatch];
  std::size_t count_ = 0;
  std::uint64_t words_ = 0;
};

// Where a piece of an input is read from: [begin, end) of a regular file, or a stream from
// its position to its end.
struct ByteRange {
  std::int64_t begin = kStream;
  std::int64_t end = 0;
};

struct RangeResult {
  std::uint64_t words = 0;
  bool ended = false;   // a NUL, or a read that stopped short: nothing after it is text
  bool failed = false;  // the decoding failed: the whole input is empty
};

// Decodes and counts one range. `lead` bytes already read from the range's start (a stream's
// first bytes, after its mark) come first.
template <typename Equality>
RangeResult CountRange(int fd, ByteRange range, std::span<const unsigned char> lead,
                       const DetectedEncoding& encoding, std::size_t block_bytes, bool text_start,
                       CountTable& table, const Equality& equality) {
  RangeResult result;
  StreamDecoder decoder(encoding);
  UnitBuffer units;
  BlockCounter<Equality> counter(table, equality, text_start);
  constexpr std::size_t kCarry = 8;  // an unfinished sequence kept for the next block
  const auto bytes = std::make_unique_for_overwrite<unsigned char[]>(block_bytes + kCarry);
  if (!lead.empty()) std::memcpy(bytes.get(), lead.data(), lead.size());
  std::size_t pending = lead.size();
  std::int64_t offset = range.begin;
  const bool stream = offset == kStream;
  bool counting = true;  // false once the text has ended but a strict decoding must go on
  for (;;) {
    std::size_t want = block_bytes;
    if (!stream) want = static_cast<std::size_t>(std::min<std::int64_t>(want, range.end - offset));
    const std::size_t got = ReadUpTo(fd, bytes.get() + pending, want, offset);
    if (!stream) offset += static_cast<std::int64_t>(got);
    const bool last = got < want || (!stream && offset == range.end);
    // A regular file that ends before its range did was cut short while it was read: the rest
    // counts as NULs, which end the text.
    if (!stream && got < want) result.ended = true;
    const std::size_t n = pending + got;
    const std::size_t from = units.size();
    const std::size_t used = decoder.Decode(bytes.get(), n, last, units);
    if (decoder.failed()) {
      result.failed = true;
      return result;
    }
    std::memmove(bytes.get(), bytes.get() + used, n - used);
    pending = n - used;
    if (counting) {
      const std::size_t nul = internal::FindNul(units.data() + from, units.size() - from);
      if (from + nul < units.size()) {
        units.Resize(from + nul);
        counter.Feed(units, from);
        counter.End(units);
        result.ended = true;
        counting = false;
        // Only a strict decoding can still change the result: an ill-formed sequence further
        // on empties the whole text.
        if (encoding.encoding != Encoding::kUtf8Strict) break;
      } else {
        counter.Feed(units, from);
      }
    } else {
      units.Resize(0);
    }
    if (last) break;
  }
  if (counting) counter.End(units);
  result.words = counter.words();
  return result;
}

// The position right after the first delimiter at or after `from` and before `limit`, found
// without decoding; nothing when there is none. `from` is aligned to the code units.
std::optional<std::int64_t> FindCut(int fd, Encoding encoding, std::int64_t from,
                                    std::int64_t limit) {
  const bool utf16 = encoding == Encoding::kUtf16Le || encoding == Encoding::kUtf16Be;
  unsigned char window[4096];
  while (from < limit) {
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(sizeof window, limit - from));
    if (utf16) want &= ~std::size_t{1};  // whole code units only
    if (want == 0) break;
    const std::size_t got = ReadUpTo(fd, window, want, from);
    if (utf16) {
      for (std::size_t i = 0; i + 1 < got; i += 2) {
        const char16_t unit = encoding == Encoding::kUtf16Le ? window[i] | window[i + 1] << 8
                                                             : window[i] << 8 | window[i + 1];
        if (IsDelimiter(unit)) return from + std::int64_t(i) + 2;
      }
    } else {
      for (std::size_t i = 0; i < got; ++i) {
        if (window[i] < 0x80 && IsDelimiter(window[i])) return from + std::int64_t(i) + 1;
      }
    }
    if (got < want) break;
    from += std::int64_t(got);
  }
  return std::nullopt;
}

}  // namespace

class WordCounter::Impl {
 public:
  Impl(ComparerPtr comparer, const CountTuning& tuning)
      : comparer_(std::move(comparer)),
        tuning_(tuning),
        partition_bits_(internal::WithEquality(
            *comparer_,
            [](const auto& equality) {
              return std::decay_t<decltype(equality)>::kThreadSafe ? kPartitionBits : 0u;
            })),
        total_(partition_bits_) {
    tuning_.block_bytes = std::max<std::size_t>(tuning_.block_bytes, 16) & ~std::size_t{1};
    tuning_.bytes_per_thread = std::max<std::size_t>(tuning_.bytes_per_thread, 1);
  }

  void Add(InputFile& input) {
    internal::WithEquality(*comparer_, [&](const auto& equality) { Add(input, equality); });
  }

  void Add(const WordList& words) {
    internal::WithEquality(*comparer_, [&](const auto& equality) {
      words.ForEachBatch([&](std::span<const std::u16string_view> batch) {
        total_.Tally<true>(batch, equality);
        words_ += batch.size();
      });
    });
  }

  WordCounts Finish(const Collation& collation) {
    WordCounts counts;
    const std::size_t size = total_.size();
    counts.rows_ = std::make_unique_for_overwrite<WordCount[]>(size);
    counts.size_ = size;
    // Partition by partition, each into its own stretch of the rows; on threads when there are
    // many, so that each thread touches its stretch first.
    std::vector<std::size_t> starts(total_.partitions() + 1, 0);
    for (std::size_t p = 0; p < total_.partitions(); ++p)
      starts[p + 1] = starts[p] + total_.size(p);
    auto collect = [&](std::size_t p) {
      WordCount* out = counts.rows_.get() + starts[p];
      total_.ForEachEntryIn(p, [&out](const internal::Slot& slot) {
        *out++ = {{slot.data, slot.size}, slot.count};
      });
    };
    if (size >= kRowsForThreads) {
      RunTasks(total_.partitions(), collect);
    } else {
      for (std::size_t p = 0; p < total_.partitions(); ++p) collect(p);
    }
    counts.total_words_ = words_;
    counts.storage_ = std::make_unique<WordCounts::Storage>();
    counts.storage_->keys = std::move(total_).TakeStore();
    total_ = CountTable(partition_bits_);  // frees the slots before the sort needs memory
    words_ = 0;
    collation.SortRows({counts.rows_.get(), size});
    return counts;
  }

 private:
  template <typename Equality>
  void Add(InputFile& input, const Equality& equality) {
    // The mark decides the encoding: the first three bytes, or all when there are fewer.
    unsigned char first[3];
    const std::size_t got =
        ReadUpTo(input.fd(), first, sizeof first, input.seekable() ? input.start() : kStream);
    const DetectedEncoding encoding = internal::DetectEncoding({first, got}, FallbackCharset());
    const std::span<const unsigned char> after_mark(first + encoding.mark_bytes,
                                                    got - encoding.mark_bytes);

    std::vector<ByteRange> ranges;
    if (input.seekable()) {
      const std::int64_t begin = input.start() + std::int64_t(encoding.mark_bytes);
      ranges = Chunks(input, encoding.encoding, begin, Equality::kThreadSafe);
    } else {
      ranges.push_back({kStream, 0});
    }
    // A strict decoding may yet empty the whole input, so its words wait in a table of their
    // own unless there is nothing to keep apart from.
    const bool apart = encoding.encoding == Encoding::kUtf8Strict && !total_.empty();
    std::vector<CountTable> tables;
    tables.reserve(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) tables.emplace_back(partition_bits_);
    std::vector<RangeResult> results(ranges.size());
    auto count = [&](std::size_t n) {
      CountTable& table = n == 0 && !apart ? total_ : tables[n];
      const std::span<const unsigned char> lead =
          ranges[n].begin == kStream ? after_mark : std::span<const unsigned char>();
      results[n] = CountRange(input.fd(), ranges[n], lead, encoding, tuning_.block_bytes, n == 0,
                              table, equality);
    };
    if constexpr (Equality::kThreadSafe) {
      RunTasks(ranges.size(), count);
    } else {
      count(0);  // Chunks() gave one range
    }

    for (const RangeResult& result : results) {
      if (result.failed) {
        if (!apart) total_ = CountTable(partition_bits_);  // it held nothing before this input
        return;
      }
    }
    std::size_t last = 0;  // the last range that holds text
    while (last + 1 < ranges.size() && !results[last].ended) ++last;
    for (std::size_t n = 0; n <= last; ++n) words_ += results[n].words;
    const std::size_t first_merged = apart ? 0 : 1;
    if (first_merged > last) return;
    if constexpr (Equality::kThreadSafe) {
      RunTasks(total_.partitions(), [&](std::size_t p) {
        std::size_t keys = total_.size(p);
        for (std::size_t n = first_merged; n <= last; ++n) keys += tables[n].size(p);
        total_.Reserve(p, keys);
        for (std::size_t n = first_merged; n <= last; ++n) {
          total_.MergePartition(p, tables[n], equality);
        }
      });
    } else {
      for (std::size_t p = 0; p < total_.partitions(); ++p) {
        total_.MergePartition(p, tables[0], equality);
      }
    }
    for (std::size_t n = first_merged; n <= last; ++n) total_.AbsorbStore(std::move(tables[n]));
  }

  // The ranges of a regular file to count on threads of their own, cut right after delimiters.
  std::vector<ByteRange> Chunks(const InputFile& input, Encoding encoding, std::int64_t begin,
                                bool threads_allowed) const {
    const std::int64_t end = std::max(begin, input.end());
    std::size_t threads = 1;
    if (threads_allowed && internal::CanCutAtDelimiters(encoding)) {
      const std::size_t cores = tuning_.max_threads != 0 ? tuning_.max_threads : AvailableCores();
      threads = std::clamp<std::size_t>(
          static_cast<std::size_t>(end - begin) / tuning_.bytes_per_thread, 1, cores);
    }
    std::vector<ByteRange> ranges;
    std::int64_t start = begin;
    for (std::size_t t = 1; t < threads; ++t) {
      std::int64_t nominal = begin + (end - begin) * std::int64_t(t) / std::int64_t(threads);
      nominal -= (nominal - begin) & 1;  // UTF-16 is cut between code units
      if (nominal <= start) continue;
      const std::optional<std::int64_t> cut =
          FindCut(input.fd(), encoding, nominal, std::min(end, nominal + kCutSearchBytes));
      if (!cut || *cut >= end) continue;
      ranges.push_back({start, *cut});
      start = *cut;
    }
    ranges.push_back({start, end});
    return ranges;
  }

  ComparerPtr comparer_;
  CountTuning tuning_;
  unsigned partition_bits_;
  CountTable total_;
  std::uint64_t words_ = 0;
};

WordCounter::WordCounter(ComparerPtr comparer, const CountTuning& tuning)
    : impl_(std::make_unique<Impl>(std::move(comparer), tuning)) {}
WordCounter::~WordCounter() = default;

void WordCounter::Add(InputFile& input) { impl_->Add(input); }
void WordCounter::Add(const WordList& words) { impl_->Add(words); }
WordCounts WordCounter::Finish(const Collation& collation) { return impl_->Finish(collation); }

WordCounts CountWordList(const WordList& words, ComparerPtr comparer, const Collation& collation) {
  WordCounter counter(std::move(comparer));
  counter.Add(words);
  return counter.Finish(collation);
}

}  // namespace wordcount
