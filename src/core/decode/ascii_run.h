// The runs of ASCII bytes that the UTF-8 decoder copies to code units whole, and
// WidenAsciiPortable(), the portable kernel that widens them (internal to the core).
//
// Every kernel widens the same bytes: from the front, whole blocks of 8 bytes while a block is
// all ASCII, and returns how many bytes that was (a multiple of 8, at most n); it writes no code
// unit past them. The vector kernels live beside this one (ascii_run_sse2.h, ascii_run_avx2.h);
// the tests hold them to this one. Plain functions: any thread.

#ifndef WORDCOUNT_DECODE_ASCII_RUN_H_
#define WORDCOUNT_DECODE_ASCII_RUN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wordcount::internal {

// Eight bytes at a time, each block read as one 64-bit word.
[[gnu::always_inline]] inline std::size_t WidenAsciiPortable(const unsigned char* in, std::size_t n,
                                                             char16_t* out) {
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    std::uint64_t block;
    std::memcpy(&block, in + i, 8);
    if (block & 0x8080808080808080u) break;
    for (int k = 0; k < 8; ++k) out[i + k] = in[i + k];
  }
  return i;
}

}  // namespace wordcount::internal

#endif  // WORDCOUNT_DECODE_ASCII_RUN_H_
