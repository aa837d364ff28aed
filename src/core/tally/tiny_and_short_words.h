// TinyWords and ShortWords: the words of one or two, and of three or four, ASCII code units,
// counted beside the count table (internal to the core).
//
// Why: text cut at this program's delimiters, among them "a" and "0", is mostly short words:
// about half of all the words of an English book have one or two code units ("I", "of", "th",
// "nd"), and another third three or four ("the", "unto", "LORD"). Looking one up in the count
// table takes its head, hash, probe and comparison, in two passes over a group; a tiny word here
// costs one increment at an index made of its two code units, a short one a probe of a small
// table keyed by its four code units packed into 32 bits, which stays in the nearest caches. The
// scan finds the tiny and the short words of 64 code units at once from its bit masks and hands
// them here one by one (ScanWords() in word_scan.h), so that no branch on a word's length, which
// follows no pattern a predictor could learn, decides where a word goes.
//
// The counts go into the table (Flush()) before anything reads it: at the end of every chunk,
// and before a count could pass 2^32 - 1. Under the case-insensitive comparer TinyWords counts
// each spelling apart and tallies the spellings in the order they were met; ShortWords keys the
// words with their ASCII letters folded and keeps the spelling met first beside each count. No
// tiny or short word is equal to a word of another kind under either comparer, and every tiny
// word of a chunk comes here, so what the table holds of tiny words was all put there before the
// chunk (by earlier flushes, or a word tallied on its own), and each flush comes after it: the
// table keeps the spelling met first. ShortWords holds a bounded number of keys; once it is
// full, a short word of a key it does not hold is not taken (Add() says so) and goes to the
// table with the other words, and so does every new key after it until the chunk ends, even
// after a flush within the chunk. A key is then either here or in the table for the rest of the
// chunk, never both, and the same reasoning holds. Only for the library's own two comparers:
// any other decides for itself what is equal.

#ifndef WORDCOUNT_TALLY_TINY_AND_SHORT_WORDS_H_
#define WORDCOUNT_TALLY_TINY_AND_SHORT_WORDS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "table/count_table.h"
#include "table/key_hash.h"

namespace wordcount::internal {

// Whether the words that `Equality` counts may go through TinyWords.
template <typename Equality>
inline constexpr bool kCountsTinyWords =
    std::is_same_v<Equality, InlinedExact> || std::is_same_v<Equality, InlinedFolded>;

// The words of one or two code units below 0x7F, counted at an index made of the units as they
// are spelt. Each index is listed when first counted, so a flush tallies them in the order they
// were met: under the case-insensitive comparer the table then keeps, of the spellings of one
// word, the one met first, and no unit is folded here at all.
template <typename Equality>
class TinyWords {
  static_assert(kCountsTinyWords<Equality>);

 public:
  // Room for the counters; Add() asks for a flush once a count reaches `most` (tests ask
  // sooner than 2^32 - 1, which keeps every count in 32 bits). Throws std::bad_alloc.
  explicit TinyWords(std::uint32_t most = kMost)
      : counts_(std::make_unique<std::uint32_t[]>(kIndices)),
        met_(std::make_unique_for_overwrite<std::uint16_t[]>(kIndices)),
        most_(most) {}
  TinyWords(const TinyWords&) = delete;
  TinyWords& operator=(const TinyWords&) = delete;

  // Counts the tiny word of code units `first` and `second` (0 for a one-unit word). Returns
  // false once the counts must be flushed (Flush()) before the next word.
  bool Add(std::uint32_t first, std::uint32_t second) {
    const std::uint32_t index = first | second << 7;
    std::uint32_t& count = counts_[index];
    // A branch that is almost never taken: a chunk meets each tiny word anew only once.
    if (count == 0) [[unlikely]]
      met_[listed_++] = static_cast<std::uint16_t>(index);
    return ++count < most_;
  }

  // Tallies every count into `table`, in the order the words were met, and clears it. Throws
  // what CountTable::TallyOne() throws; the counts are then partly tallied, and this must not
  // be used again.
  void Flush(CountTable& table, const Equality& equality) {
    std::uint32_t* const counts = counts_.get();
    for (std::size_t n = 0; n < listed_; ++n) {
      const std::uint32_t index = met_[n];
      const char16_t units[2] = {static_cast<char16_t>(index & 0x7F),
                                 static_cast<char16_t>(index >> 7)};
      table.TallyOne({units, units[1] == 0 ? 1u : 2u}, counts[index], equality);
      counts[index] = 0;
    }
    listed_ = 0;
  }

 private:
  // Two units below 0x7F, the first in the low 7 bits.
  static constexpr std::uint32_t kIndices = 0x80 * 0x80;
  // The most a count reaches before a flush: no count passes 2^32 - 1.
  static constexpr std::uint32_t kMost = UINT32_MAX;

  std::unique_ptr<std::uint32_t[]> counts_;  // by index
  std::unique_ptr<std::uint16_t[]> met_;     // the indices counted, in the order first met
  std::uint32_t most_;
  std::size_t listed_ = 0;  // indices in met_
};

// The words of three or four code units below 0x7F, in an open-addressed table of their units
// packed one to a byte (the first in the low byte; a word of three has a zero top byte, and no
// word has a zero unit), probed linearly from the top bits of the packed units, spread
// (quick::SpreadHash()).
template <typename Equality>
class ShortWords {
  static_assert(kCountsTinyWords<Equality>);

 public:
  enum class Added {
    kCounted,
    kFlushFirst,  // counted, and the counts must be flushed (Flush()) before the next word
    kNotTaken,    // full: the word must be counted elsewhere
  };

  // Room for the keys; Add() asks for a flush once a count reaches `most`, and takes no new key
  // once `limit` keys are held (tests ask for both sooner). Throws std::bad_alloc.
  explicit ShortWords(std::uint32_t most = kMost, std::size_t limit = kLimit)
      : entries_(std::make_unique<Entry[]>(kSlots)),
        used_(std::make_unique_for_overwrite<std::uint16_t[]>(kLimit)),
        most_(most),
        limit_(std::min(limit, kLimit)) {
    if constexpr (kFolded) firsts_ = std::make_unique_for_overwrite<std::uint32_t[]>(kSlots);
  }
  ShortWords(const ShortWords&) = delete;
  ShortWords& operator=(const ShortWords&) = delete;

  // Counts the word of `units` code units (3 or 4, each below 0x7F) at `word`: the units, or the
  // ASCII bytes they were widened from. Reads four of them from `word` whatever `units` is.
  template <typename Unit>
  Added Add(const Unit* word, unsigned units) {
    const std::uint32_t spelt = Packed(word, units);
    const std::uint32_t key = Fold(spelt);
    for (std::uint32_t i = quick::SpreadHash(key) >> (32 - kBits);; i = (i + 1) & (kSlots - 1)) {
      Entry& entry = entries_[i];
      if (entry.key == key) return ++entry.count < most_ ? Added::kCounted : Added::kFlushFirst;
      if (entry.key == 0) {
        // Once a key was not taken, none is until the chunk ends (EndChunk()), also after a
        // flush within the chunk: a key that went to the table must not come here after it.
        if (size_ == limit_ || refusing_) [[unlikely]] {
          refusing_ = true;
          return Added::kNotTaken;
        }
        entry = {key, 1};
        if constexpr (kFolded) firsts_[i] = spelt;
        used_[size_++] = static_cast<std::uint16_t>(i);
        return 1 < most_ ? Added::kCounted : Added::kFlushFirst;
      }
    }
  }

  // Tallies every count into `table`, in the order the keys were first met, and clears it; a
  // table that did not take a key goes on taking none until EndChunk(). Throws what
  // CountTable::TallyOne() throws; the counts are then partly tallied, and this must not be used
  // again.
  void Flush(CountTable& table, const Equality& equality) {
    Entry* const entries = entries_.get();
    for (std::size_t n = 0; n < size_; ++n) {
      Entry& entry = entries[used_[n]];
      const std::uint32_t spelt = kFolded ? firsts_[used_[n]] : entry.key;
      const char16_t units[4] = {
          static_cast<char16_t>(spelt & 0xFF), static_cast<char16_t>(spelt >> 8 & 0xFF),
          static_cast<char16_t>(spelt >> 16 & 0xFF), static_cast<char16_t>(spelt >> 24)};
      table.TallyOne({units, units[3] == 0 ? 3u : 4u}, entry.count, equality);
      entry = {};
    }
    size_ = 0;
  }

  // The chunk has ended, and been flushed: new keys are taken again.
  void EndChunk() { refusing_ = false; }

 private:
  struct Entry {
    std::uint32_t key;  // 0: empty
    std::uint32_t count;
  };
  static constexpr bool kFolded = std::is_same_v<Equality, InlinedFolded>;
  // 128 KiB of entries: the short words of a book, or of a 40 MB text, fit, and the most
  // frequent of them stay in the nearest caches.
  static constexpr unsigned kBits = 14;
  static constexpr std::uint32_t kSlots = 1u << kBits;
  static constexpr std::size_t kLimit = kSlots / 4 * 3;
  static constexpr std::uint32_t kMost = UINT32_MAX;

  // The low byte of each of the word's units, zero-filled to four; of bytes, the bytes.
  static std::uint32_t Packed(const char16_t* word, unsigned units) {
    std::uint64_t four;
    std::memcpy(&four, word, sizeof four);
    const auto packed = static_cast<std::uint32_t>(
        (four & 0xFF) | (four >> 8 & 0xFF00) | (four >> 16 & 0xFF0000) | (four >> 24 & 0xFF000000));
    return packed & (0xFFFFFFFFu >> (8 * (4 - units)));
  }
  static std::uint32_t Packed(const unsigned char* word, unsigned units) {
    std::uint32_t four;
    std::memcpy(&four, word, sizeof four);
    return four & (0xFFFFFFFFu >> (8 * (4 - units)));
  }
  // Each byte, below 0x80, with its ASCII letter folded to capital: the bytes from "a" to "z"
  // are those that adding 0x1F takes to 0x80 or above and adding 0x05 does not, with no carry
  // from one byte into the next.
  static std::uint32_t Fold(std::uint32_t packed) {
    if constexpr (!kFolded) return packed;
    const std::uint32_t small = (packed + 0x1F1F1F1Fu) & ~(packed + 0x05050505u) & 0x80808080u;
    return packed - (small >> 2);
  }

  std::unique_ptr<Entry[]> entries_;
  std::unique_ptr<std::uint16_t[]> used_;    // the slots in use, in the order taken
  std::unique_ptr<std::uint32_t[]> firsts_;  // under kFolded: the spelling met first, by slot
  std::uint32_t most_;
  std::size_t limit_;
  std::size_t size_ = 0;
  bool refusing_ = false;  // a key was not taken in this chunk
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_TALLY_TINY_AND_SHORT_WORDS_H_
