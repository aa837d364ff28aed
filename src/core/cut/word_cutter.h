// WordCutter: where the decoded text of an input is cut into words (internal to the core).
//
// The rules of what a word is, each in one place:
// - a word is a maximal run of code units that are not delimiters: the set is IsDelimiter()
//   (wordcount/delimiters.h), from which the scan's vector kernel is worked out (unit_bits_sse2.h);
//   where the runs begin and end is found by ScanWords() (word_scan.h);
// - the text ends at its first NUL, and nothing after it is cut: EndAtNul() below;
// - only the first word of a text can be empty, when the text starts with a delimiter:
//   CutEmptyFirstWord() below;
// - a word longer than the limit refuses the input: TooLong() below (the limit itself is the
//   count's, CountTuning::max_word_units; the count table keeps lengths in 32 bits).
// The text comes a block at a time; a word still open at the end of a block moves to the front
// of the buffer, and the next block is decoded after it. Words go to the sink in batches of
// views into the buffer, each followed by kPaddingUnits readable code units.
//
// A cutter belongs to the one thread that feeds it.

#ifndef WORDCOUNT_CUT_WORD_CUTTER_H_
#define WORDCOUNT_CUT_WORD_CUTTER_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/cpu.h"
#include "cut/find_nul.h"
#include "cut/find_nul_sse2.h"
#include "cut/unit_bits_avx2.h"
#include "cut/word_scan.h"
#include "decode/unit_buffer.h"
#include "wordcount/delimiters.h"

namespace wordcount::internal {

enum class CutStatus {
  kGoingOn,  // more text may follow
  kEnded,    // a NUL ended the text: nothing after it is text
  kTooLong,  // a word is longer than the limit: the input cannot be counted
};

// `Sink` is called as sink(std::span<const std::u16string_view>) with each batch; a sink that
// has Tiny(first, second) and Short(word, units) gets the tiny and the short words (IsTiny() and
// IsShort() in word_scan.h) there instead, one at a time. Short() takes the word's code units,
// or, where they were widened from ASCII bytes, those bytes: four readable either way. It
// returns false for a word it does not take, which then comes in a batch after all: ahead of
// the longer words of its block of 64 code units, but in order among the short words, which
// are all a short word can equal. What the sink throws passes through.
//
// `Bits`: the kernel the scan takes its bits from (unit_bits.h): by default ScanBits, or Avx2Bits
// in its place where the processor has AVX2; tests name one to hold the cut by each to the others.
template <typename Sink, typename Bits = ScanBits>
class WordCutter {
 public:
  // Whether the sink takes tiny and short words apart.
  static constexpr bool kTakesApart = requires(Sink & sink, const char16_t* word) {
    sink.Tiny(0u, 0u);
    { sink.Short(word, 3u) } -> std::same_as<bool>;
    { sink.Short(reinterpret_cast<const unsigned char*>(word), 3u) } -> std::same_as<bool>;
  };

  // `text_start`: the first code unit fed is the first of the text, which decides the empty
  // word. Words longer than `max_units` code units are refused.
  WordCutter(Sink& sink, bool text_start, std::uint64_t max_units)
      : sink_(sink), text_start_(text_start), max_units_(max_units) {}
  WordCutter(const WordCutter&) = delete;
  WordCutter& operator=(const WordCutter&) = delete;

  // Cuts the words that end in units[from, size()), the units decoded last. The unfinished last
  // word moves to the front of `units`. After kEnded or kTooLong, feed nothing more. `ascii`:
  // the bytes that units[from, from + ascii.size()) were widened from, one to one (UTF-8 gives
  // them), which the scan takes its bits from where it can, reading half as much.
  CutStatus Feed(UnitBuffer& units, std::size_t from, std::span<const unsigned char> ascii = {}) {
    const bool ended = EndAtNul(units, from);
    CutEmptyFirstWord(units, from);
    if (ScanBlock(units, from, ascii)) return CutStatus::kTooLong;
    if (ended) return End(units);
    KeepOpenWord(units);
    return CutStatus::kGoingOn;
  }

  // The text ends after `units`: a word still open counts.
  CutStatus End(UnitBuffer& units) {
    if (state_.in_word) {
      Receiver<false> to(*this, units.data());
      HandOnWord<kTakesApart>(units.data(), state_.start, units.size(), to);
      to.Done();
    }
    state_ = {};
    Flush();
    units.Resize(0);
    return CutStatus::kEnded;
  }

  // The words handed to the sink so far.
  std::uint64_t words() const { return words_; }

 private:
  // Where ScanWords() hands the words of one scan (word_scan.h): batched for the sink, or taken
  // apart. `kChecked`: each word is held to the limit, and too_long says whether one passed it.
  // Its counts are locals, which the batch's stores cannot alias, until Done().
  template <bool kChecked>
  struct Receiver {
    Receiver(WordCutter& cutter, const char16_t* text)
        : cutter(cutter), text(text), count(cutter.count_) {}

    [[gnu::always_inline]] void Word(std::size_t start, std::size_t stop) {
      Check(stop - start);
      cutter.batch_[count++] = {text + start, stop - start};
      if (count == kBatch) {
        cutter.count_ = count;
        cutter.Flush();
        count = 0;
      }
    }
    [[gnu::always_inline]] void Tiny(std::uint32_t first, std::uint32_t second) {
      Check(second != 0 ? 2 : 1);
      ++apart;
      if constexpr (kTakesApart) cutter.sink_.Tiny(first, second);
    }
    [[gnu::always_inline]] void Short(std::size_t start, unsigned units,
                                      const unsigned char* bytes) {
      if constexpr (kTakesApart) {
        const bool taken = bytes != nullptr ? cutter.sink_.Short(bytes, units)
                                            : cutter.sink_.Short(text + start, units);
        if (taken) {
          Check(units);
          ++apart;
          return;
        }
      }
      Word(start, start + units);
    }
    [[gnu::always_inline]] void Check(std::size_t units) {
      if constexpr (kChecked) too_long |= cutter.TooLong(units);
    }
    // Hands the counts back to the cutter.
    void Done() {
      cutter.count_ = count;
      cutter.words_ += apart;
    }

    WordCutter& cutter;
    const char16_t* const text;
    std::size_t count;        // words in the batch
    std::uint64_t apart = 0;  // tiny and short words taken apart
    bool too_long = false;
  };

  // Whether a word of `units` code units is longer than the limit.
  bool TooLong(std::uint64_t units) const { return units > max_units_; }

  // Drops what follows the first NUL of units[from, size()); returns whether there was one.
  static bool EndAtNul(UnitBuffer& units, std::size_t from) {
#if defined(__SSE2__)
    const std::size_t nul = FindNulSse2(units.data() + from, units.size() - from);
#else
    const std::size_t nul = FindNulPortable(units.data() + from, units.size() - from);
#endif
    if (from + nul == units.size()) return false;
    units.Resize(from + nul);
    return true;
  }

  // A text that starts with a delimiter starts with an empty word.
  void CutEmptyFirstWord(const UnitBuffer& units, std::size_t from) {
    if (!text_start_ || units.size() == from) return;
    text_start_ = false;
    if (IsDelimiter(units.data()[from])) Emit(units.data() + from, 0);
  }

  // Cuts units[from, size()) (Feed()); returns whether a word is longer than the limit. The
  // kernel is picked once a block: AVX2 where the processor has it, unless the cutter was made
  // with a kernel of its own (the tests'). No word here is longer than the buffer, which is
  // mostly far below the limit: then no word needs the check.
  bool ScanBlock(UnitBuffer& units, std::size_t from, std::span<const unsigned char> ascii) {
    const bool checked = units.size() > max_units_;
#if defined(WORDCOUNT_AVX2_KERNELS)
    if constexpr (std::is_same_v<Bits, ScanBits>) {
      if (HasAvx2()) {
        return checked ? ScanAvx2<true>(units, from, ascii) : ScanAvx2<false>(units, from, ascii);
      }
    }
#endif
    return checked ? Scan<true, Bits>(units, from, ascii) : Scan<false, Bits>(units, from, ascii);
  }

#if defined(WORDCOUNT_AVX2_KERNELS)
  // The scan built for AVX2 as a whole, so that its kernel is inlined into the loop.
  template <bool kChecked>
  [[gnu::target("avx2")]] bool ScanAvx2(UnitBuffer& units, std::size_t from,
                                        std::span<const unsigned char> ascii) {
    return Scan<kChecked, Avx2Bits>(units, from, ascii);
  }
#endif

  // The scan with the kernel `Kernel`; only `kChecked` looks for a word longer than the limit.
  template <bool kChecked, typename Kernel>
  [[gnu::always_inline]] bool Scan(UnitBuffer& units, std::size_t from,
                                   std::span<const unsigned char> ascii) {
    Receiver<kChecked> to(*this, units.data());
    ScanWords<kTakesApart, Kernel>(units.data(), from, units.size(), state_, to, ascii.data(),
                                   ascii.size());
    to.Done();
    if (state_.in_word) to.Check(units.size() - state_.start);
    return to.too_long;
  }

  // Hands on the batch, which points into `units`, and moves the word still open to the front.
  void KeepOpenWord(UnitBuffer& units) {
    Flush();
    if (state_.in_word) {
      units.EraseFront(state_.start);
      state_.start = 0;
    } else {
      units.Resize(0);
    }
  }

  void Emit(const char16_t* start, std::size_t size) {
    batch_[count_++] = {start, size};
    if (count_ == kBatch) Flush();
  }
  void Flush() {
    if (count_ == 0) return;
    sink_(std::span<const std::u16string_view>(batch_, count_));
    words_ += count_;
    count_ = 0;
  }

  static constexpr std::size_t kBatch = 512;
  Sink& sink_;
  bool text_start_;
  std::uint64_t max_units_;
  ScanState state_;
  std::u16string_view batch_[kBatch];
  std::size_t count_ = 0;
  std::uint64_t words_ = 0;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_CUT_WORD_CUTTER_H_
