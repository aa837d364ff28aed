// Sse2Bits: the kernel of unit_bits.h with SSE2, sixteen code units or bytes at a time (internal
// to the core). Every x86-64 processor has SSE2, so it is chosen when the code is built, not
// when it runs; it gives the bits that PortableBits gives.
//
// Every delimiter is below kFirstWideUnit (checked below), so the code units are first packed
// to bytes with signed saturation: 0x80 to 0x7FFF become 0x7F, 0x8000 to 0xFF80 become 0x80 and
// 0xFF81 to 0xFFFF keep their low byte (0x81 to 0xFF), none of them a delimiter, and the rest
// stay as they are; a unit is wide exactly when its byte is 0x7F or above. The delimiters among
// the bytes are then found as the few ranges that IsDelimiter() holds below 0x7F, worked out
// from it when the code is built. Plain functions: they never fail, and any thread may call them.

#ifndef WORDCOUNT_CUT_UNIT_BITS_SSE2_H_
#define WORDCOUNT_CUT_UNIT_BITS_SSE2_H_

#if defined(__SSE2__)

#include <emmintrin.h>

#include <array>
#include <cstdint>

#include "cut/unit_bits.h"
#include "wordcount/delimiters.h"

namespace wordcount::internal {

// The delimiters below kFirstWideUnit as runs of consecutive code units, low and high included.
struct DelimiterRanges {
  struct Range {
    unsigned char low = 0;
    unsigned char high = 0;
  };
  std::array<Range, 8> ranges{};
  int count = 0;
};

consteval DelimiterRanges NarrowDelimiterRanges() {
  DelimiterRanges runs;
  for (unsigned c = 0; c < 0x10000; ++c) {
    if (!IsDelimiter(static_cast<char16_t>(c))) continue;
    if (c >= kFirstWideUnit) throw "a delimiter that the packing to bytes would lose";
    if (runs.count > 0 && runs.ranges[runs.count - 1].high + 1u == c) {
      runs.ranges[runs.count - 1].high = static_cast<unsigned char>(c);
    } else {
      if (runs.count == static_cast<int>(runs.ranges.size())) throw "too many ranges";
      runs.ranges[runs.count++] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c)};
    }
  }
  return runs;
}

struct Sse2Bits {
  [[gnu::always_inline]] static UnitBits Of(const char16_t* p) { return BitsOf(p); }
  [[gnu::always_inline]] static UnitBits OfBytes(const unsigned char* p) { return BitsOf(p); }

 private:
  // The 0xFF bytes of 16 bytes x that lie in [low, high]: x - low <= high - low, unsigned, exactly
  // when the saturating difference of the two is zero.
  [[gnu::always_inline]] static __m128i InRange(__m128i x, DelimiterRanges::Range range) {
    const __m128i offset = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(range.low)));
    const __m128i above =
        _mm_subs_epu8(offset, _mm_set1_epi8(static_cast<char>(range.high - range.low)));
    return _mm_cmpeq_epi8(above, _mm_setzero_si128());
  }

  // Sixteen bytes at a time: of 64 code units packed to bytes, or of 64 ASCII bytes as they stand.
  template <typename Unit>
  [[gnu::always_inline]] static UnitBits BitsOf(const Unit* p) {
    static constexpr DelimiterRanges kDelimiters = NarrowDelimiterRanges();
    UnitBits bits;
    for (int k = 0; k < 4; ++k) {
      __m128i x;
      if constexpr (sizeof(Unit) == 2) {
        x = _mm_packs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 8)));
      } else {
        x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      }
      __m128i delimiters = InRange(x, kDelimiters.ranges[0]);
      for (int r = 1; r < kDelimiters.count; ++r) {
        delimiters = _mm_or_si128(delimiters, InRange(x, kDelimiters.ranges[r]));
      }
      const __m128i first_wide = _mm_set1_epi8(static_cast<char>(kFirstWideUnit));
      const __m128i wide = _mm_cmpeq_epi8(_mm_max_epu8(x, first_wide), x);
      const auto shift = 16 * k;
      bits.delimiters |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(delimiters))}
                         << shift;
      bits.wide |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(wide))} << shift;
    }
    return bits;
  }
};

}  // namespace wordcount::internal

#endif  // defined(__SSE2__)

#endif  // WORDCOUNT_CUT_UNIT_BITS_SSE2_H_
