// TinyWords: the words of one or two ASCII code units, counted in a flat array beside the count
// table (internal to the core).
//
// Why: text cut at this program's delimiters, among them "a" and "0", is mostly short words:
// about half of all the words of an English book have one or two code units ("I", "of", "th",
// "nd"). Looking one up in the count table costs some 80 instructions (its head, hash, probe and
// comparison, in two passes over a group); here it costs one increment at an index made of the
// two code units themselves. The scan finds the tiny words of 64 code units at once from its
// bit masks and hands them here one by one (ScanWords() in word_scan.h), so that no branch on a
// word's length, which follows no pattern a predictor could learn, decides where a word goes.
//
// The counts go into the table (Flush()) before anything reads it: at the end of every chunk,
// and before a count could pass 2^32 - 1. Under the case-insensitive comparer the index is of
// the code units with their ASCII letters folded, and the spelling met first of each index is
// kept beside its count. No tiny word is equal to a word that is not tiny under either comparer,
// and every tiny word of a chunk comes here, so what the table holds of tiny words was all put
// there before the chunk (by earlier flushes, or a word tallied on its own), and each flush
// comes after it: the table keeps the spelling met first. Only for the library's own two
// comparers: any other decides for itself what is equal.

#ifndef WORDCOUNT_INTERNAL_TINY_WORDS_H_
#define WORDCOUNT_INTERNAL_TINY_WORDS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "internal/count_table.h"

namespace wordcount::internal {

// Whether the words that `Equality` counts may go through TinyWords.
template <typename Equality>
inline constexpr bool kCountsTinyWords =
    std::is_same_v<Equality, InlinedExact> || std::is_same_v<Equality, InlinedFolded>;

template <typename Equality>
class TinyWords {
  static_assert(kCountsTinyWords<Equality>);

 public:
  // Room for the counters; Add() asks for a flush once a count reaches `most` (tests ask
  // sooner than 2^32 - 1, which keeps every count in 32 bits). Throws std::bad_alloc.
  explicit TinyWords(std::uint32_t most = kMost)
      : counts_(std::make_unique<std::uint32_t[]>(kIndices)), most_(most) {
    if constexpr (kFolded) firsts_ = std::make_unique_for_overwrite<std::uint16_t[]>(kIndices);
  }
  TinyWords(const TinyWords&) = delete;
  TinyWords& operator=(const TinyWords&) = delete;

  // Counts the tiny word of code units `first` and `second` (0 for a one-unit word). Returns
  // false once the counts must be flushed (Flush()) before the next word.
  bool Add(std::uint32_t first, std::uint32_t second) {
    const std::uint32_t index = Fold(first) | Fold(second) << 7;
    std::uint32_t& count = counts_[index];
    if constexpr (kFolded) {
      // A branch that is almost never taken: a chunk meets each tiny word anew only once.
      if (count == 0) [[unlikely]]
        firsts_[index] = static_cast<std::uint16_t>(first | second << 7);
    }
    return ++count < most_;
  }

  // Tallies every count into `table` and clears it. Throws what CountTable::TallyOne() throws;
  // the counts not yet tallied then stay.
  void Flush(CountTable& table, const Equality& equality) {
    std::uint32_t* const counts = counts_.get();
    for (std::uint32_t index = 0; index < kIndices; ++index) {
      if (counts[index] == 0) continue;
      const std::uint32_t spelt = kFolded ? firsts_[index] : index;
      const char16_t units[2] = {static_cast<char16_t>(spelt & 0x7F),
                                 static_cast<char16_t>(spelt >> 7)};
      table.TallyOne({units, units[1] == 0 ? 1u : 2u}, counts[index], equality);
      counts[index] = 0;
    }
  }

 private:
  static constexpr bool kFolded = std::is_same_v<Equality, InlinedFolded>;
  // Two units below 0x7F, the first in the low 7 bits.
  static constexpr std::uint32_t kIndices = 0x80 * 0x80;
  // The most a count reaches before a flush: no count passes 2^32 - 1.
  static constexpr std::uint32_t kMost = UINT32_MAX;

  // A unit below 0x80 with its ASCII letter folded to capital, by a table: the comparison and
  // subtraction would take the place of one load.
  static std::uint32_t Fold(std::uint32_t unit) {
    if constexpr (kFolded) return kFoldTable[unit];
    return unit;
  }
  static constexpr auto kFoldTable = [] {
    std::array<std::uint8_t, 0x80> table{};
    for (std::uint32_t unit = 0; unit < 0x80; ++unit)
      table[unit] = static_cast<std::uint8_t>(unit - (unit - u'a' < 26 ? 0x20 : 0));
    return table;
  }();

  std::unique_ptr<std::uint32_t[]> counts_;  // by index
  std::unique_ptr<std::uint16_t[]> firsts_;  // under kFolded: the spelling met first, by index
  std::uint32_t most_;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_INTERNAL_TINY_WORDS_H_
