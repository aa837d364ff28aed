// The vector kernels of the word scan, and the scan itself (internal to the core).
//
// BitsOf() (UnitBits: delimiters, and wide units) and FindNul() are the SSE2 kernels, each beside
// its portable twin (the tests run every code unit through each). On a processor with AVX2 the
// scan takes its bits from UnitBitsAvx2() instead, which classifies 32 code units at once by two
// table lookups of their nibbles: its code is built for AVX2 alone (a function target) and only
// runs where the processor says it has it, so the program still runs on any x86-64. Each kernel
// also reads 64 bytes in place of 64 code units (ByteBits*()): where the units are ASCII bytes
// widened, as most of a UTF-8 text is, the scan reads the bytes, half as much, and needs no
// packing; a short word of such a block is handed on with its bytes, which are its key as they
// stand (ShortWords in tiny_words.h).
// Words start where a delimiter is followed by a word character and end where a word character
// is followed by a delimiter; both are read off the delimiter bits of 64 code units at a time,
// so the loop runs once per word rather than once per code unit, and so are the tiny and the
// short words that a count takes apart (IsTiny(), IsShort()). The scan can stop at the end of a
// block in the middle of a word and go on in the next block.

#ifndef WORDCOUNT_CUT_WORD_SCAN_H_
#define WORDCOUNT_CUT_WORD_SCAN_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define WORDCOUNT_SCAN_AVX2 1
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "wordcount/delimiters.h"

namespace wordcount::internal {

// What the scan needs to know of 64 code units, a bit for each: bit i is of p[i].
struct UnitBits {
  std::uint64_t delimiters = 0;  // IsDelimiter()
  std::uint64_t wide = 0;        // 0x7F or above: a word with such a unit is never tiny or short
  friend bool operator==(const UnitBits&, const UnitBits&) = default;
};

// The bits of the 64 code units from p on, one code unit at a time, by IsDelimiter() itself; or
// of 64 ASCII bytes, each taken for the code unit it widens to.
template <typename Unit>
inline UnitBits BitsPortable(const Unit* p) {
  UnitBits bits;
  for (int i = 0; i < 64; ++i) {
    bits.delimiters |= std::uint64_t{IsDelimiter(p[i])} << i;
    bits.wide |= std::uint64_t{p[i] >= 0x7F} << i;
  }
  return bits;
}
inline UnitBits UnitBitsPortable(const char16_t* p) { return BitsPortable(p); }
inline UnitBits ByteBitsPortable(const unsigned char* p) { return BitsPortable(p); }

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
// Sixteen bytes at a time, by the same ranges: of 64 code units packed to bytes, or of 64 ASCII
// bytes as they stand.
template <typename Unit>
[[gnu::always_inline]] inline UnitBits BitsSse2(const Unit* p) {
  const __m128i zero = _mm_setzero_si128();
  auto at_most = [zero](__m128i x, char limit) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(x, _mm_set1_epi8(limit)), zero);
  };
  auto in_range = [at_most](__m128i x, char low, char high) {
    return at_most(_mm_sub_epi8(x, _mm_set1_epi8(low)), static_cast<char>(high - low));
  };
  UnitBits bits;
  for (int k = 0; k < 4; ++k) {
    __m128i x;
    if constexpr (sizeof(Unit) == 2) {
      x = _mm_packs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 8)));
    } else {
      x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    }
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
[[gnu::always_inline]] inline UnitBits UnitBitsSse2(const char16_t* p) { return BitsSse2(p); }
[[gnu::always_inline]] inline UnitBits ByteBitsSse2(const unsigned char* p) { return BitsSse2(p); }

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

#if defined(WORDCOUNT_SCAN_AVX2)
// The nibble tables of the delimiters below 0x80: a byte b is a delimiter exactly when
// low[b & 0xF] & high[b >> 4] is not zero. Each distinct row of 16 (the delimiters among the
// bytes of one high nibble) gets a bit of its own; high nibbles 8 and up, the wide units' bytes,
// have none.
struct NibbleTables {
  std::array<std::uint8_t, 16> low{};
  std::array<std::uint8_t, 16> high{};
};
consteval NibbleTables DelimiterNibbles() {
  NibbleTables tables;
  std::array<std::uint16_t, 8> rows{};  // the row given each bit
  int bits = 0;
  for (unsigned h = 0; h < 8; ++h) {
    std::uint16_t row = 0;
    for (unsigned l = 0; l < 16; ++l) row |= std::uint16_t(IsDelimiter(char16_t(h << 4 | l))) << l;
    if (row == 0) continue;
    int bit = 0;
    while (bit < bits && rows[bit] != row) ++bit;
    if (bit == bits) {
      if (bits == 8) throw "more distinct rows than a byte has bits";
      rows[bits++] = row;
    }
    tables.high[h] |= std::uint8_t(1u << bit);
    for (unsigned l = 0; l < 16; ++l) {
      if (row >> l & 1) tables.low[l] |= std::uint8_t(1u << bit);
    }
  }
  return tables;
}

// The same bits as UnitBitsPortable(), 32 code units at once, for processors with AVX2. The units
// are packed to bytes as UnitBitsSse2() packs them (packing works within 128-bit halves, so the
// quarters are put back in order after it), then looked up by nibble (DelimiterNibbles()).
template <typename Unit>
[[gnu::target("avx2"), gnu::always_inline]] inline UnitBits BitsAvx2(const Unit* p) {
  static constexpr NibbleTables kTables = DelimiterNibbles();
  const __m128i low128 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTables.low.data()));
  const __m128i high128 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTables.high.data()));
  const __m256i low = _mm256_broadcastsi128_si256(low128);
  const __m256i high = _mm256_broadcastsi128_si256(high128);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i last_narrow = _mm256_set1_epi8(0x7E);
  UnitBits bits;
  for (int k = 0; k < 2; ++k) {
    __m256i x;
    if constexpr (sizeof(Unit) == 2) {
      const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
      const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k + 16));
      x = _mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), 0xD8);
    } else {
      x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    }
    const __m256i classes = _mm256_and_si256(
        _mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble)),
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
    const auto words =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, zero)));
    const auto narrow = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(x, last_narrow), x)));
    bits.delimiters |= std::uint64_t{~words} << (32 * k);
    bits.wide |= std::uint64_t{~narrow} << (32 * k);
  }
  return bits;
}
[[gnu::target("avx2"), gnu::always_inline]] inline UnitBits UnitBitsAvx2(const char16_t* p) {
  return BitsAvx2(p);
}
[[gnu::target("avx2"), gnu::always_inline]] inline UnitBits ByteBitsAvx2(const unsigned char* p) {
  return BitsAvx2(p);
}

inline bool HaveAvx2() { return __builtin_cpu_supports("avx2"); }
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

// The bits of 64 code units, as ScanWords() takes them: from the kernels above, or from AVX2.
struct BaseBits {
  [[gnu::always_inline]] static UnitBits Of(const char16_t* p) { return BitsOf(p); }
  [[gnu::always_inline]] static UnitBits OfBytes(const unsigned char* p) {
#if defined(__SSE2__)
    return ByteBitsSse2(p);
#else
    return ByteBitsPortable(p);
#endif
  }
};
#if defined(WORDCOUNT_SCAN_AVX2)
struct Avx2Bits {
  [[gnu::target("avx2")]] static UnitBits Of(const char16_t* p) { return UnitBitsAvx2(p); }
  [[gnu::target("avx2")]] static UnitBits OfBytes(const unsigned char* p) {
    return ByteBitsAvx2(p);
  }
};
#endif

// Where a scan stands between two blocks.
struct ScanState {
  bool in_word = false;     // a word began and has not ended yet
  std::size_t start = 0;    // where it began
  std::uint64_t carry = 1;  // 1 when the code unit before the next block is a delimiter
};

// A tiny word: one or two code units, each below 0x7F. Under the library's own comparers a tiny
// word equals no word that is not tiny, so tiny words can be counted apart (tiny_words.h).
[[gnu::always_inline]] inline bool IsTiny(const char16_t* word, std::size_t size) {
  return (size == 1 || size == 2) && word[0] < 0x7F && word[size - 1] < 0x7F;
}

// A short word: three or four code units, each below 0x7F. Like a tiny word, it equals no word
// of another kind under the library's own comparers.
[[gnu::always_inline]] inline bool IsShort(const char16_t* word, std::size_t size) {
  return (size == 3 || size == 4) && word[0] < 0x7F && word[1] < 0x7F && word[2] < 0x7F &&
         word[size - 1] < 0x7F;
}

// Hands on the word text[start, stop) by what it is, looked at unit by unit: a tiny one to
// tiny(first, second) (its code units, 0 for the second of a one-unit word), a short one to
// short_word(start, units, nullptr), any other to emit(start, stop); without `kTiny`, every word to
// emit(). For the words that a block's bits cannot tell: one open from the block before, and
// the last of a text (WordCutter::End()).
template <bool kTiny, typename Emit, typename Tiny, typename Short>
[[gnu::always_inline]] inline void EmitWord(const char16_t* text, std::size_t start,
                                            std::size_t stop, Emit& emit, Tiny& tiny,
                                            Short& short_word) {
  const char16_t* const word = text + start;
  const std::size_t units = stop - start;
  if (kTiny && IsTiny(word, units)) {
    tiny(std::uint32_t{word[0]}, units == 2 ? std::uint32_t{word[1]} : 0u);
  } else if (kTiny && IsShort(word, units)) {
    short_word(start, static_cast<unsigned>(units), nullptr);
  } else {
    emit(start, stop);
  }
}

// Scans text[from, size) for words and calls emit(start, stop) for each one that ends in it,
// [start, stop) being positions in `text`. A word still open at `size` is left in `state`; the
// caller either goes on with more text after it or ends it with emit(state.start, size). The
// rules around the scan (the empty first word, the first NUL) are WordCutter's (word_cutter.h).
// Reads whole blocks of 64 code units only where they lie inside [from, size), and takes their
// bits from Bits::Of() (BaseBits, or Avx2Bits where the processor has AVX2), or from
// Bits::OfBytes() for a block inside the `ascii_units` units from `from` on, which are the
// bytes at `ascii` widened. Always inlined, so that the callbacks' state stays in registers: a
// caller built for AVX2 (a function target) inlines it with the AVX2 kernel.
//
// `kTiny`: every tiny word (IsTiny()) goes to tiny(first, second) (EmitWord()) instead, every
// short word (IsShort()) to short_word(start, units, bytes), the others to emit() as before; the
// words of each kind come in order. `bytes` is where the short word's units lie as bytes, when
// its block's bits came from `ascii`, else null: four bytes are readable there, and a caller that
// packs the units to bytes can take them as they are. A word that lies wholly inside a block is
// found tiny or short from the bits alone, for all 64 code units at once. Only a word open from the
// block before, rarely tiny or short, is looked at unit by unit.
template <bool kTiny, typename Bits, typename Emit, typename Tiny, typename Short>
[[gnu::always_inline]] inline void ScanWords(const char16_t* text, std::size_t from,
                                             std::size_t size, ScanState& where, Emit&& emit,
                                             Tiny&& tiny, Short&& short_word,
                                             const unsigned char* ascii = nullptr,
                                             std::size_t ascii_units = 0) {
  ScanState state = where;  // a copy, which emit() cannot alias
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
      std::fill(std::copy(text + base, text + size, last), last + 64, u' ');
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
      EmitWord<kTiny>(text, state.start, stop, emit, tiny, short_word);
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
        short_word(base + at, units, bytes != nullptr ? bytes + at : nullptr);
      }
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

#endif  // WORDCOUNT_CUT_WORD_SCAN_H_
