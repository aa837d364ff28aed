// WidenAsciiAvx2(): the kernel of ascii_run.h with AVX2, 32 bytes at a time (internal to the
// core). Built for AVX2 alone (a function target), it may run only where HasAvx2() (base/cpu.h)
// says the processor has it. A plain function: any thread.

#ifndef WORDCOUNT_DECODE_ASCII_RUN_AVX2_H_
#define WORDCOUNT_DECODE_ASCII_RUN_AVX2_H_

#include "base/cpu.h"

#if defined(WORDCOUNT_AVX2_KERNELS)

#include <immintrin.h>

#include <cstddef>

#include "decode/ascii_run_sse2.h"

namespace wordcount::internal {

// 32 bytes at a time, then the SSE2 kernel for the rest, so that it widens exactly the bytes
// that WidenAsciiPortable() widens.
[[gnu::target("avx2")]] inline std::size_t WidenAsciiAvx2(const unsigned char* in, std::size_t n,
                                                          char16_t* out) {
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    if (_mm256_movemask_epi8(block) != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(block)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(block, 1)));
  }
  return i + WidenAsciiSse2(in + i, n - i, out + i);
}

}  // namespace wordcount::internal

#endif  // defined(WORDCOUNT_AVX2_KERNELS)

#endif  // WORDCOUNT_DECODE_ASCII_RUN_AVX2_H_
