// ScanWords(): where a block of code units is cut into words, by the bits of 64 code units at a
// time (internal to the core).
//
// Words start where a delimiter is followed by a word character and end where a word character
// is followed by a delimiter; both are read off the delimiter bits of 64 code units at a time
// (UnitBits, unit_bits.h), so the loop runs once per word rather than once per code unit, and so
// are the tiny and the short words that a count takes apart (IsTiny(), IsShort()). Where the
// units are ASCII bytes widened, as most of a UTF-8 text is, the scan reads the bytes, half as
// much; a short word of such a block is handed on with its bytes, which are its key as they
// stand (ShortWords in tally/tiny_and_short_words.h). The scan can stop at the end of a block in
// the middle of a word and go on in the next block. Plain functions: they work on what they are
// given, from the thread that owns it, and pass on what the receiver throws.

#ifndef WORDCOUNT_CUT_WORD_SCAN_H_
#define WORDCOUNT_CUT_WORD_SCAN_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "cut/unit_bits.h"
#include "cut/unit_bits_sse2.h"
#include "wordcount/delimiters.h"

namespace wordcount::internal {

// The kernel that the scan takes its bits from: SSE2 wherever the code is built for it.
#if defined(__SSE2__)
using ScanBits = Sse2Bits;
#else
using ScanBits = PortableBits;
#endif

// What a short last block is filled up to 64 code units with: a delimiter, which no word can
// run into.
inline constexpr char16_t kFiller = u' ';
static_assert(IsDelimiter(kFiller));

// Where a scan stands between two blocks.
struct ScanState {
  bool in_word = false;     // a word began and has not ended yet
  std::size_t start = 0;    // where it began
  std::uint64_t carry = 1;  // 1 when the code unit before the next block is a delimiter
};

// A tiny word: one or two code units, each below 0x7F. Under the library's own comparers a tiny
// word equals no word that is not tiny, so tiny words can be counted apart
// (tiny_and_short_words.h).
[[gnu::always_inline]] inline bool IsTiny(const char16_t* word, std::size_t size) {
  return (size == 1 || size == 2) && word[0] < kFirstWideUnit && word[size - 1] < kFirstWideUnit;
}

// A short word: three or four code units, each below 0x7F. Like a tiny word, it equals no word
// of another kind under the library's own comparers.
[[gnu::always_inline]] inline bool IsShort(const char16_t* word, std::size_t size) {
  return (size == 3 || size == 4) && word[0] < kFirstWideUnit && word[1] < kFirstWideUnit &&
         word[2] < kFirstWideUnit && word[size - 1] < kFirstWideUnit;
}

// What ScanWords() hands the words to, `to` below: a type with
//   to.Word(start, stop)             the word text[start, stop)
//   to.Tiny(first, second)           a tiny word (IsTiny()): its code units, 0 for the second of
//                                    a one-unit word
//   to.Short(start, units, bytes)    a short word (IsShort()) of `units` code units from
//                                    text[start]; `bytes`: where they lie as ASCII bytes, or null
// Without `kTiny` every word goes to Word().

// Hands on the word text[start, stop) by what it is, looked at unit by unit. For the words that
// a block's bits cannot tell: one open from the block before, and the last of a text
// (WordCutter::End()).
template <bool kTiny, typename To>
[[gnu::always_inline]] inline void HandOnWord(const char16_t* text, std::size_t start,
                                              std::size_t stop, To& to) {
  const char16_t* const word = text + start;
  const std::size_t units = stop - start;
  if (kTiny && IsTiny(word, units)) {
    to.Tiny(std::uint32_t{word[0]}, units == 2 ? std::uint32_t{word[1]} : 0u);
  } else if (kTiny && IsShort(word, units)) {
    to.Short(start, static_cast<unsigned>(units), nullptr);
  } else {
    to.Word(start, stop);
  }
}

// Scans text[from, size) for words and hands each one that ends in it to `to`, [start, stop)
// being positions in `text`. A word still open at `size` is left in `where`; the caller either
// goes on with more text after it or ends it with HandOnWord(text, where.start, size, to). The
// rules around the scan (the empty first word, the first NUL, the length limit) are
// WordCutter's (word_cutter.h). Reads whole blocks of 64 code units only where they lie inside
// [from, size), and takes their bits from Bits::Of() (a kernel of unit_bits.h: ScanBits, or
// another that a test names), or from Bits::OfBytes() for a block inside the `ascii_units`
// units from `from` on, which are the bytes at `ascii` widened. Always inlined, so that the
// state of `to` stays in registers.
//
// `kTiny`: tiny words go to to.Tiny(), short words to to.Short(), the others to to.Word(); the
// words of each kind come in order. A short word's `bytes` are given when its block's bits came
// from `ascii`: four bytes are readable there, and a caller that packs the units to bytes can
// take them as they are. A word that lies wholly inside a block is found tiny or short from the
// bits alone, for all 64 code units at once. Only a word open from the block before, rarely tiny
// or short, is looked at unit by unit.
// One loop over the blocks, kept whole so that its masks and the state of `to` stay in registers.
template <bool kTiny, typename Bits, typename To>
[[gnu::always_inline]] inline void ScanWords(const char16_t* text, std::size_t from,
                                             std::size_t size, ScanState& where, To& to,
                                             const unsigned char* ascii = nullptr,
                                             std::size_t ascii_units = 0) {
  ScanState state = where;  // a copy, which `to` cannot alias
  const std::size_t ascii_end = from + ascii_units;
  for (std::size_t base = from; base < size; base += 64) {
    const std::size_t n = std::min<std::size_t>(size - base, 64);
    UnitBits bits;
    const unsigned char* bytes = nullptr;  // the block's units as bytes
    if (n == 64 && base + 64 <= ascii_end) {
      bytes = ascii + (base - from);
      bits = Bits::OfBytes(bytes);
    } else if (n == 64) {
      bits = Bits::Of(text + base);
    } else {
      char16_t last[64];
      std::fill(std::copy(text + base, text + size, last), last + 64, kFiller);
      bits = Bits::Of(last);
    }
    const std::uint64_t delimiters = bits.delimiters;
    const std::uint64_t before = delimiters << 1 | state.carry;
    std::uint64_t starts = ~delimiters & before;
    std::uint64_t stops = delimiters & ~before;
    // The filling past the end is not text: a word open there may go on in the next block.
    if (n < 64) stops &= (std::uint64_t{1} << n) - 1;
    state.carry = delimiters >> (n - 1) & 1;
    // A word open from before ends at the first stop; after that, starts and stops alternate,
    // so the k-th start pairs with the k-th stop, and a start without one stays open.
    if (state.in_word) {
      if (stops == 0) continue;  // then there is no start either
      const std::size_t stop = base + static_cast<std::size_t>(std::countr_zero(stops));
      HandOnWord<kTiny>(text, state.start, stop, to);
      stops &= stops - 1;
      state.in_word = false;
    }
    if constexpr (kTiny) {
      // A word ends at the first stop after its start. It is tiny when that stop is one or two
      // units on, short when it is three or four on, and neither of its first two (four) units
      // is wide: a stop is a delimiter, never wide. A word whose stop would lie past the last
      // unit ends in a later block.
      const std::uint64_t narrow2 = ~bits.wide & ~(bits.wide >> 1);
      const std::uint64_t near = stops >> 1 | stops >> 2;
      std::uint64_t tiny_starts = starts & near & narrow2;
      std::uint64_t short_starts =
          starts & ~near & (stops >> 3 | stops >> 4) & narrow2 & narrow2 >> 2;
      const std::uint64_t all_stops = stops;
      // Taken out of the starts and stops in pairs, which keeps them alternating.
      starts &= ~(tiny_starts | short_starts);
      stops &=
          ~((tiny_starts << 1 | tiny_starts << 2 | short_starts << 3 | short_starts << 4) & stops);
      while (short_starts != 0) {
        const auto at = static_cast<unsigned>(std::countr_zero(short_starts));
        short_starts &= short_starts - 1;
        // at <= 60, so the shift stays inside the block, and so do four bytes from `at`: four
        // units, or three when the fourth is the stop.
        const auto units = 4 - static_cast<unsigned>(all_stops >> (at + 3) & 1);
        to.Short(base + at, units, bytes != nullptr ? bytes + at : nullptr);
      }
      while (tiny_starts != 0) {
        const auto at = static_cast<unsigned>(std::countr_zero(tiny_starts));
        tiny_starts &= tiny_starts - 1;
        const char16_t* const word = text + base + at;
        // at <= 62, so the shift stays inside the word.
        const std::uint32_t one_unit = static_cast<std::uint32_t>(delimiters >> (at + 1)) & 1;
        to.Tiny(std::uint32_t{word[0]}, std::uint32_t{word[1]} & (one_unit - 1));
      }
    }
    while (starts != 0) {
      const std::size_t start = base + static_cast<std::size_t>(std::countr_zero(starts));
      starts &= starts - 1;
      if (stops == 0) {
        state.in_word = true;
        state.start = start;
        break;
      }
      to.Word(start, base + static_cast<std::size_t>(std::countr_zero(stops)));
      stops &= stops - 1;
    }
  }
  where = state;
}

}  // namespace wordcount::internal

#endif  // WORDCOUNT_CUT_WORD_SCAN_H_
