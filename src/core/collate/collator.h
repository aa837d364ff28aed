// ICU's collator as the collation holds it, and the whole order of two rows by it (internal to
// the core).
//
// A UCollator may be used by one thread at a time: each thread that compares words gets a clone
// of its own (CloneCollator()), which it owns.

#ifndef WORDCOUNT_COLLATE_COLLATOR_H_
#define WORDCOUNT_COLLATE_COLLATOR_H_

#include <unicode/ucol.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "wordcount/frequency_table.h"

namespace wordcount::internal {

struct CollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

// A collator of its own, with the settings of `collator`. Throws std::bad_alloc, the only
// failure that ICU reports here. May be called from any thread.
Collator CloneCollator(const UCollator* collator);

// ICU takes lengths as int32_t; a longer word is ordered by its first 2^31 - 1 code units (and
// then by all of them).
inline int32_t IcuLength(std::size_t units) {
  return static_cast<int32_t>(std::min<std::size_t>(units, std::numeric_limits<int32_t>::max()));
}

// Rows whose words the collation holds equal stand by their code units, and equal words by
// count, which is also what keeps Order() stable.
inline bool RowTieLess(const CountRow& a, const CountRow& b) {
  const int units = a.word.compare(b.word);
  return units != 0 ? units < 0 : a.count < b.count;
}

// The whole order of two rows: ICU's comparison of the words, then RowTieLess().
struct FullLess {
  const UCollator* collator;  // used by one thread only

  bool operator()(const CountRow& a, const CountRow& b) const {
    const UCollationResult result = ucol_strcoll(
        collator, reinterpret_cast<const UChar*>(a.word.data()), IcuLength(a.word.size()),
        reinterpret_cast<const UChar*>(b.word.data()), IcuLength(b.word.size()));
    if (result != UCOL_EQUAL) return result == UCOL_LESS;
    return RowTieLess(a, b);
  }
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_COLLATE_COLLATOR_H_
