// FrequencyTable counts words under an equality comparer.
//
// It holds its comparer (a shared reference) for its whole life. Keys are views: the table stores
// the first-seen view of each group of equal words and never copies text, so the storage behind
// the words must outlive every use of the table's keys. Not copyable.

#ifndef WORDCOUNT_CORE_FREQUENCY_TABLE_H_
#define WORDCOUNT_CORE_FREQUENCY_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/comparer.h"
#include "core/word_source.h"

namespace wordcount {

class FrequencyTable {
 public:
  explicit FrequencyTable(ComparerPtr comparer);
  FrequencyTable(const FrequencyTable&) = delete;
  FrequencyTable& operator=(const FrequencyTable&) = delete;

  // Counts one occurrence of `word`: a new key with count 1, or one more for the key equal to it
  // (whose stored form does not change). Throws only std::bad_alloc, leaving the table as it was.
  void Tally(std::u16string_view word);

  // Counts each of `words` in order, as Tally(word) would, and faster. On std::bad_alloc the
  // words before the one that failed stay counted.
  void Tally(std::span<const std::u16string_view> words);

  // Counts every word of `words` in order; the fastest way, since the list's text is padded for
  // fixed-width reads. The table's keys then point into `words`, which must outlive their use.
  void Tally(const WordList& words);

  // The count of the key equal to `word`, or nothing when there is none.
  std::optional<std::uint32_t> Find(std::u16string_view word) const;

  // Every stored key once, in the table's own order (which carries no meaning).
  std::vector<std::u16string_view> Keys() const;

  struct Entry {
    std::u16string_view key;
    std::uint32_t count;
  };
  // Every stored key with its count, in the same order as Keys().
  std::vector<Entry> Entries() const;

  std::size_t size() const { return size_; }
  const IEqualityComparer& comparer() const { return *comparer_; }

 private:
  struct Slot {
    const char16_t* data;
    // For the library's own comparers: what their equality compares, read off the key once.
    // Up to 8 code units it settles a lookup without reaching into the text, which is scattered
    // over the whole input and would cost a cache miss.
    std::uint64_t head[2];
    std::uint32_t size;
    std::uint32_t hash;
    std::uint32_t count;  // 0 marks an empty slot
  };

  template <typename Action>
  decltype(auto) WithEquality(Action&& action) const;
  // `kPadded`: every word is followed by WordList::kPadding readable code units.
  template <bool kPadded, typename Equality>
  void TallyWith(std::span<const std::u16string_view> words, const Equality& equality);
  void Grow();

  ComparerPtr comparer_;
  std::vector<Slot> slots_;  // open addressing, linear probing; the size is a power of two
  std::size_t size_ = 0;
};

}  // namespace wordcount

#endif  // WORDCOUNT_CORE_FREQUENCY_TABLE_H_
