// Avx2Bits: the kernel of unit_bits.h with AVX2, 32 code units or bytes at a time, by two table
// lookups of their nibbles (internal to the core). It gives the bits that PortableBits gives.
//
// Its functions are built for AVX2 alone (a function target) and must only run where HasAvx2()
// (base/cpu.h) says so; they are inlined into a function built for AVX2 (WordCutter's scan of a
// block), and called from any other. The code units are packed to bytes as Sse2Bits packs them
// (packing works within 128-bit halves, so the quarters are put back in order after it); a byte b
// below kFirstWideUnit is a delimiter exactly when low[b & 0xF] & high[b >> 4] is not zero, the
// tables worked out from IsDelimiter() when the code is built. Plain functions: they never fail,
// and any thread may call them.

#ifndef WORDCOUNT_CUT_UNIT_BITS_AVX2_H_
#define WORDCOUNT_CUT_UNIT_BITS_AVX2_H_

#include "base/cpu.h"

#if defined(WORDCOUNT_AVX2_KERNELS)

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "cut/unit_bits.h"
#include "wordcount/delimiters.h"

namespace wordcount::internal {

// Each distinct row of 16 (the delimiters among the bytes of one high nibble) gets a bit of its
// own; high nibbles 8 and up, the wide units' bytes, have none.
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

struct Avx2Bits {
  [[gnu::target("avx2")]] static UnitBits Of(const char16_t* p) { return BitsOf(p); }
  [[gnu::target("avx2")]] static UnitBits OfBytes(const unsigned char* p) { return BitsOf(p); }

 private:
  template <typename Unit>
  [[gnu::target("avx2"), gnu::always_inline]] static UnitBits BitsOf(const Unit* p) {
    static constexpr NibbleTables kTables = DelimiterNibbles();
    const __m128i low128 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTables.low.data()));
    const __m128i high128 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTables.high.data()));
    const __m256i low = _mm256_broadcastsi128_si256(low128);
    const __m256i high = _mm256_broadcastsi128_si256(high128);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i last_narrow = _mm256_set1_epi8(static_cast<char>(kFirstWideUnit - 1));
    UnitBits bits;
    for (int k = 0; k < 2; ++k) {
      __m256i x;
      if constexpr (sizeof(Unit) == 2) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        const __m256i second =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k + 16));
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
};

}  // namespace wordcount::internal

#endif  // defined(WORDCOUNT_AVX2_KERNELS)

#endif  // WORDCOUNT_CUT_UNIT_BITS_AVX2_H_
