// FindNulPortable(): where the first NUL of a block of code units lies, which ends the text
// (WordCutter, word_cutter.h), one code unit at a time (internal to the core). The vector kernel
// lives beside it (find_nul_sse2.h); the tests hold it to this one. Plain functions: any thread.

#ifndef WORDCOUNT_CUT_FIND_NUL_H_
#define WORDCOUNT_CUT_FIND_NUL_H_

#include <cstddef>

namespace wordcount::internal {

// The position of the first NUL in text[0, size), or size.
inline std::size_t FindNulPortable(const char16_t* text, std::size_t size) {
  std::size_t i = 0;
  while (i < size && text[i] != u'\0') ++i;
  return i;
}

}  // namespace wordcount::internal

#endif  // WORDCOUNT_CUT_FIND_NUL_H_
