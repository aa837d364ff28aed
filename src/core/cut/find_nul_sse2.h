// FindNulSse2(): the kernel of find_nul.h with SSE2 (internal to the core). Every x86-64
// processor has SSE2, so it is chosen when the code is built, not when it runs. A plain
// function: any thread.

#ifndef WORDCOUNT_CUT_FIND_NUL_SSE2_H_
#define WORDCOUNT_CUT_FIND_NUL_SSE2_H_

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstddef>

#include "cut/find_nul.h"

namespace wordcount::internal {

// The first NUL: 64 code units at a time, packed to bytes with signed saturation as Sse2Bits
// packs them (unit_bits_sse2.h), where only a NUL unit becomes a zero byte, so that the least
// of the bytes is zero exactly when the 64 units hold a NUL; then eight at a time to find it,
// and the last few one at a time.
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

}  // namespace wordcount::internal

#endif  // defined(__SSE2__)

#endif  // WORDCOUNT_CUT_FIND_NUL_SSE2_H_
