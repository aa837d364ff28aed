// Sort keys: a row's place in the order as ICU's sort key of its word, made once per row, so
// that comparing two rows is mostly a comparison of integers or a memcmp (internal to the core).

#ifndef WORDCOUNT_COLLATE_SORT_KEYS_H_
#define WORDCOUNT_COLLATE_SORT_KEYS_H_

#include <unicode/ucol.h>
#include <unicode/uiter.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "collate/collator.h"
#include "wordcount/frequency_table.h"

namespace wordcount::internal {

// A row's sort key, or for a long word the start of it, and the row itself, so that the sorted
// rows are read off in one sequential pass. Trivial, so that a large array of them is written
// once.
struct SortKey {
  std::uint64_t first8;       // the first 8 bytes of the sort key, big-endian, zero-filled
  const std::uint8_t* bytes;  // the sort key: whole, its terminating zero included, or a prefix
  std::uint32_t length;
  std::uint32_t partial;  // 1 when `bytes` is only a prefix of the sort key
  // The row, taken apart.
  const char16_t* word;
  std::size_t word_size;
  std::uint64_t count;

  CountRow row() const { return {{word, word_size}, count}; }
};

// Words up to this long get their whole sort key; longer ones a prefix of it, and the rare
// comparisons that the prefixes leave open are made by ICU on the words themselves.
constexpr std::size_t kWholeKeyUnits = 4096;
constexpr std::size_t kPrefixBytes = 256;

// The order of the rows of two keys. Sort keys hold no zero byte before their terminator, so
// zero-filling `first8` keeps the order; most comparisons are settled by it alone.
struct SortKeyLess {
  const UCollator* collator;  // used by one thread only

  bool operator()(const SortKey& a, const SortKey& b) const {
    if (a.first8 != b.first8) return a.first8 < b.first8;
    const std::size_t common = std::min(a.length, b.length);
    const int order = common <= 8 ? 0 : std::memcmp(a.bytes + 8, b.bytes + 8, common - 8);
    if (order != 0) return order < 0;
    if (a.partial != 0 || b.partial != 0) {
      UCharIterator left, right;
      uiter_setString(&left, reinterpret_cast<const UChar*>(a.word), IcuLength(a.word_size));
      uiter_setString(&right, reinterpret_cast<const UChar*>(b.word), IcuLength(b.word_size));
      UErrorCode error = U_ZERO_ERROR;
      const UCollationResult result = ucol_strcollIter(collator, &left, &right, &error);
      if (U_SUCCESS(error) && result != UCOL_EQUAL) return result == UCOL_LESS;
    } else if (a.length != b.length) {
      return a.length < b.length;
    }
    return RowTieLess(a.row(), b.row());
  }
};

// Fills out[0, rows.size()) with the sort keys of `rows` by `collator`; `bytes` holds the keys'
// bytes one after the other and must outlive the keys. Throws std::bad_alloc. `collator` is
// used by the calling thread only.
void MakeSortKeys(const UCollator* collator, std::span<const CountRow> rows, SortKey* out,
                  std::vector<std::uint8_t>& bytes);

}  // namespace wordcount::internal

#endif  // WORDCOUNT_COLLATE_SORT_KEYS_H_
