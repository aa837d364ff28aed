// WordCutter: where the decoded text of an input is cut into words (internal to the core).
//
// Every rule of what a word is lives here or in the scan it drives (word_scan.h):
// - a word is a maximal run of code units that are not delimiters (IsDelimiter());
// - the text ends at its first NUL: nothing after it is cut;
// - only the first word of a text can be empty, when the text starts with a delimiter;
// - a word longer than the limit refuses the input (the count table keeps lengths in 32 bits).
// The text comes a block at a time; a word still open at the end of a block moves to the front
// of the buffer, and the next block is decoded after it. Words go to the sink in batches of
// views into the buffer, each followed by kPaddingUnits readable code units.

#ifndef WORDCOUNT_CUT_WORD_CUTTER_H_
#define WORDCOUNT_CUT_WORD_CUTTER_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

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
// `Bits`: where the scan takes its bits from (word_scan.h); by default Avx2Bits where the
// processor has AVX2, BaseBits elsewhere. Tests name one to run each.
template <typename Sink, typename Bits = void>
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
    if constexpr (!std::is_void_v<Bits>) {
      return FeedWith<Bits>(units, from, ascii);
    } else {
#if defined(WORDCOUNT_SCAN_AVX2)
      if (HaveAvx2()) return FeedAvx2(units, from, ascii);
#endif
      return FeedWith<BaseBits>(units, from, ascii);
    }
  }

  // The text ends after `units`: a word still open counts.
  CutStatus End(UnitBuffer& units) {
    if (state_.in_word) {
      const char16_t* const text = units.data();
      auto emit = [&](std::size_t start, std::size_t stop) { Emit(text + start, stop - start); };
      auto tiny = [&](std::uint32_t first, std::uint32_t second) {
        if constexpr (kTakesApart) sink_.Tiny(first, second);
        ++words_;
      };
      auto short_word = [&](std::size_t start, unsigned length, const unsigned char*) {
        if constexpr (kTakesApart) {
          if (sink_.Short(text + start, length)) {
            ++words_;
            return;
          }
        }
        emit(start, start + length);
      };
      EmitWord<kTakesApart>(text, state_.start, units.size(), emit, tiny, short_word);
    }
    state_ = {};
    Flush();
    units.Resize(0);
    return CutStatus::kEnded;
  }

  // The words handed to the sink so far.
  std::uint64_t words() const { return words_; }

 private:
#if defined(WORDCOUNT_SCAN_AVX2)
  [[gnu::target("avx2")]] CutStatus FeedAvx2(UnitBuffer& units, std::size_t from,
                                             std::span<const unsigned char> ascii) {
    return FeedWith<Avx2Bits>(units, from, ascii);
  }
#endif

  // Feed(), with the scan's bits from Kernel::Of(), or Kernel::OfBytes() for ASCII (word_scan.h).
  template <typename Kernel>
  [[gnu::always_inline]] CutStatus FeedWith(UnitBuffer& units, std::size_t from,
                                            std::span<const unsigned char> ascii) {
    const std::size_t nul = FindNul(units.data() + from, units.size() - from);
    const bool ended = from + nul < units.size();
    if (ended) units.Resize(from + nul);
    const char16_t* text = units.data();
    if (text_start_ && units.size() > from) {
      text_start_ = false;
      if (IsDelimiter(text[from])) Emit(text + from, 0);
    }
    bool too_long = false;
    std::size_t count = count_;  // a local, which the batch's stores cannot alias
    auto emit = [&](std::size_t start, std::size_t stop, auto checked) {
      if constexpr (decltype(checked)::value) too_long |= stop - start > max_units_;
      batch_[count++] = {text + start, stop - start};
      if (count == kBatch) {
        count_ = count;
        Flush();
        count = 0;
      }
    };
    std::uint64_t tiny_words = 0;  // tiny and short words taken apart
    auto tiny = [&](std::uint32_t first, std::uint32_t second, auto checked) {
      if constexpr (decltype(checked)::value) too_long |= (second != 0 ? 2u : 1u) > max_units_;
      ++tiny_words;
      if constexpr (kTakesApart) sink_.Tiny(first, second);
    };
    auto short_word = [&](std::size_t start, unsigned length, const unsigned char* bytes,
                          auto checked) {
      if constexpr (kTakesApart) {
        const bool taken =
            bytes != nullptr ? sink_.Short(bytes, length) : sink_.Short(text + start, length);
        if (taken) {
          if constexpr (decltype(checked)::value) too_long |= length > max_units_;
          ++tiny_words;
          return;
        }
      }
      emit(start, start + length, checked);
    };
    // No word here is longer than the buffer, which is mostly far below the limit: then no word
    // needs the check.
    if (units.size() <= max_units_) {
      ScanWords<kTakesApart, Kernel>(
          text, from, units.size(), state_,
          [&](std::size_t start, std::size_t stop) { emit(start, stop, std::false_type()); },
          [&](std::uint32_t first, std::uint32_t second) {
            tiny(first, second, std::false_type());
          },
          [&](std::size_t start, unsigned length, const unsigned char* bytes) {
            short_word(start, length, bytes, std::false_type());
          },
          ascii.data(), ascii.size());
    } else {
      ScanWords<kTakesApart, Kernel>(
          text, from, units.size(), state_,
          [&](std::size_t start, std::size_t stop) { emit(start, stop, std::true_type()); },
          [&](std::uint32_t first, std::uint32_t second) { tiny(first, second, std::true_type()); },
          [&](std::size_t start, unsigned length, const unsigned char* bytes) {
            short_word(start, length, bytes, std::true_type());
          },
          ascii.data(), ascii.size());
    }
    words_ += tiny_words;
    count_ = count;
    if (state_.in_word && units.size() - state_.start > max_units_) too_long = true;
    if (too_long) return CutStatus::kTooLong;
    if (ended) return End(units);
    Flush();  // the batch points into `units`, which changes below
    if (state_.in_word) {
      units.EraseFront(state_.start);
      state_.start = 0;
    } else {
      units.Resize(0);
    }
    return CutStatus::kGoingOn;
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
