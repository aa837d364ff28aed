// WidenAsciiSse2(): the kernel of ascii_run.h with SSE2, sixteen bytes at a time (internal to the
// core). Every x86-64 processor has SSE2, so it is chosen when the code is built, not when it
// runs. A plain function: any thread.

#ifndef WORDCOUNT_DECODE_ASCII_RUN_SSE2_H_
#define WORDCOUNT_DECODE_ASCII_RUN_SSE2_H_

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstddef>

#include "decode/ascii_run.h"

namespace wordcount::internal {

// Sixteen bytes at a time, then the portable kernel for the last block of 8, so that it widens
// exactly the bytes that WidenAsciiPortable() widens.
[[gnu::always_inline]] inline std::size_t WidenAsciiSse2(const unsigned char* in, std::size_t n,
                                                         char16_t* out) {
  std::size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; n - i >= 16; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(block) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(block, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(block, zero));
  }
  return i + WidenAsciiPortable(in + i, n - i, out + i);
}
}  // namespace wordcount::internal

#endif  // defined(__SSE2__)

#endif  // WORDCOUNT_DECODE_ASCII_RUN_SSE2_H_
