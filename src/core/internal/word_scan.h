// The vector kernels of the word scan, and the scan itself (internal to the core).
//
// BitsOf() (UnitBits: delimiters, and wide units) and FindNul() are the SSE2 kernels, each beside
// its portable twin (the tests run every code unit through both). Words start where a delimiter
// is followed by a word character and end where a word character is followed by a delimiter;
// both are read off the delimiter bits of 64 code units at a time, so the loop runs once per word
// rather than once per code unit, and so are the tiny words that a count takes apart (IsTiny()).
// The scan can stop at the end of a block in the middle of a word and go on in the next block.

#ifndef WORDCOUNT_INTERNAL_WORD_SCAN_H_
#define WORDCOUNT_INTERNAL_WORD_SCAN_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "wordcount/delimiters.h"

namespace wordcount::internal {

// What the scan needs to know of 64 code units, a bit for each: bit i is of p[i].
struct UnitBits {
  std::uint64_t delimiters = 0;  // IsDelimiter()
  std::uint64_t wide = 0;        // 0x7F or above: a word with such a unit is never tiny
  friend bool operator==(const UnitBits&, const UnitBits&) = default;
};

// The bits of the 64 code units from p on, one code unit at a time, by IsDelimiter() itself.
inline UnitBits UnitBitsPortable(const char16_t* p) {
  UnitBits bits;
  for (int i = 0; i < 64; ++i) {
    bits.delimiters |= std::uint64_t{IsDelimiter(p[i])} << i;
    bits.wide |= std::uint64_t{p[i] >= 0x7F} << i;
  }
  return bits;
}

// The position of the first NUL in text[0, size), or size: one code unit at a time.
inline std::size_t FindNulPortable(const char16_t* text, std::size_t size) {
  std::size_t i = 0;
  while (i < size && text[i] != u'\0') ++i;
  return i;
}

#if defined(__SSE2__)
// The same bits, sixteen code units at once. Every delimiter is below 0x80, so the code units are
// first packed to bytes with signed saturation: 0x80 to 0x7FFF become 0x7F, 0x8000 to 0xFF80
// become 0x80 and 0xFF81 to 0xFFFF keep their low byte (0x81 to 0xFF), none of them a delimiter,
// and the rest stay as they are; a unit is wide exactly when its byte is 0x7F or above. The ranges
// below are IsDelimiter()'s bitmap written out: at most 0x30, 3A-3B, 3F-40 and 5B-61. x <= limit
// exactly when the saturating difference x - limit is zero.
[[gnu::always_inline]] inline UnitBits UnitBitsSse2(const char16_t* p) {
  const __m128i zero = _mm_setzero_si128();
  auto at_most = [zero](__m128i x, char limit) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(x, _mm_set1_epi8(limit)), zero);
  };
  auto in_range = [at_most](__m128i x, char low, char high) {
    return at_most(_mm_sub_epi8(x, _mm_set1_epi8(low)), static_cast<char>(high - low));
  };
  UnitBits bits;
  for (int k = 0; k < 4; ++k) {
    const __m128i x =
        _mm_packs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 8)));
    const __m128i delimiters =
        _mm_or_si128(_mm_or_si128(at_most(x, 0x30), in_range(x, 0x3A, 0x3B)),
                     _mm_or_si128(in_range(x, 0x3F, 0x40), in_range(x, 0x5B, 0x61)));
    const __m128i wide = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x7F)), x);
    const auto shift = 16 * k;
    bits.delimiters |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(delimiters))}
                       << shift;
    bits.wide |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(wide))} << shift;
  }
  return bits;
}

// The first NUL: 64 code units at a time, packed to bytes as UnitBitsSse2() packs them, where
// only a NUL unit becomes a zero byte, so that the least of the bytes is zero exactly when the
// 64 units hold a NUL; then eight at a time to find it.
inline std::size_t FindNulSse2(const char16_t* text, std::size_t size) {
  std::size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  auto packed = [text](std::size_t at) {
    return _mm_packs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 8)));
  };
  for (; size - i >= 64; i += 64) {
    const __m128i least = _mm_min_epu8(_mm_min_epu8(packed(i), packed(i + 16)),
                                       _mm_min_epu8(packed(i + 32), packed(i + 48)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0) break;
  }
  for (; size - i >= 8; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(x, zero)) != 0) break;
  }
  return i + FindNulPortable(text + i, size - i);
}
#endif

// The kernels the scan uses.
[[gnu::always_inline]] inline UnitBits BitsOf(const char16_t* p) {
#if defined(__SSE2__)
  return UnitBitsSse2(p);
#else
  return UnitBitsPortable(p);
#endif
}

inline std::size_t FindNul(const char16_t* text, std::size_t size) {
#if defined(__SSE2__)
  return FindNulSse2(text, size);
#else
  return FindNulPortable(text, size);
#endif
}

// Where a scan stands between two blocks.
struct ScanState {
  bool in_word = false;     // a word began and has not ended yet
  std::size_t start = 0;    // where it began
  std::uint64_t carry = 1;  // 1 when the code unit before the next block is a delimiter
};

// A tiny word: one or two code units, each below 0x7F. Under the library's own comparers a tiny
// word equals no word that is not tiny, so tiny words can be counted apart (tiny_words.h).
inline bool IsTiny(const char16_t* word, std::size_t size) {
  return (size == 1 || size == 2) && word[0] < 0x7F && word[size - 1] < 0x7F;
}

// Calls tiny(first, second) for the tiny word at `word`: its code units, 0 for the second of a
// one-unit word.
template <typename Tiny>
void EmitTiny(const char16_t* word, std::size_t size, Tiny& tiny) {
  tiny(std::uint32_t{word[0]}, size == 2 ? std::uint32_t{word[1]} : 0u);
}

// What a scan without tiny words calls for them: nothing, never.
struct NoTiny {
  void operator()(std::uint32_t, std::uint32_t) const {}
};

// Scans text[from, size) for words and calls emit(start, stop) for each one that ends in it,
// [start, stop) being positions in `text`. A word still open at `size` is left in `state`; the
// caller either goes on with more text after it or ends it with emit(state.start, size). The
// rules around the scan (the empty first word, the first NUL) are WordCutter's (word_cutter.h).
// Reads whole blocks of 64 code units only where they lie inside [from, size).
//
// `kTiny`: every tiny word (IsTiny()) goes to tiny(first, second) (EmitTiny()) instead, the others
// to emit() as before; the words of each kind come in order. A word that lies wholly inside a
// block is found tiny from the bits alone, for all 64 code units at once: it starts at a start
// with a stop one or two units on, and neither of its units is wide. Only a word open from the
// block before, rarely tiny, is looked at unit by unit.
template <bool kTiny = false, typename Emit, typename Tiny = NoTiny>
void ScanWords(const char16_t* text, std::size_t from, std::size_t size, ScanState& where,
               Emit&& emit, Tiny&& tiny = {}) {
  ScanState state = where;  // a copy, which emit() cannot alias
  for (std::size_t base = from; base < size; base += 64) {
    const std::size_t n = std::min<std::size_t>(size - base, 64);
    UnitBits bits;
    if (n == 64) {
      bits = BitsOf(text + base);
    } else {
      char16_t last[64];
      std::fill(std::copy(text + base, text + size, last), last + 64, u' ');
      bits = BitsOf(last);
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
      if (kTiny && IsTiny(text + state.start, stop - state.start)) {
        EmitTiny(text + state.start, stop - state.start, tiny);
      } else {
        emit(state.start, stop);
      }
      stops &= stops - 1;
      state.in_word = false;
    }
    if constexpr (kTiny) {
      // The unit after a one-unit word is a delimiter, never wide; a word that starts at the
      // last unit, or at the one before without ending there, ends in a later block.
      std::uint64_t tiny_starts =
          starts & (stops >> 1 | stops >> 2) & ~bits.wide & ~(bits.wide >> 1);
      // Taken out of the starts and stops in pairs, which keeps them alternating.
      starts &= ~tiny_starts;
      stops &= ~((tiny_starts << 1 | tiny_starts << 2) & stops);
      while (tiny_starts != 0) {
        const auto at = static_cast<unsigned>(std::countr_zero(tiny_starts));
        tiny_starts &= tiny_starts - 1;
        const char16_t* const word = text + base + at;
        // at <= 62, so the shift stays inside the word.
        const std::uint32_t one_unit = static_cast<std::uint32_t>(delimiters >> (at + 1)) & 1;
        tiny(std::uint32_t{word[0]}, std::uint32_t{word[1]} & (one_unit - 1));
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
      emit(start, base + static_cast<std::size_t>(std::countr_zero(stops)));
      stops &= stops - 1;
    }
  }
  where = state;
}

}  // namespace wordcount::internal

#endif  // WORDCOUNT_INTERNAL_WORD_SCAN_H_
