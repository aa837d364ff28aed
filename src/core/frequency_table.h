// FrequencyTable counts words under an equality comparer.
//
// It holds its comparer (a shared reference) for its whole life. The first-seen form of each
// group of equal words is its key; the table copies the key's text once, when the key is added,
// so the words counted need not outlive it. Keys handed out are views into the table, valid
// until it is destroyed or moved from. Not copyable.

#ifndef WORDCOUNT_CORE_FREQUENCY_TABLE_H_
#define WORDCOUNT_CORE_FREQUENCY_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/comparer.h"
#include "core/word_source.h"

namespace wordcount {

namespace internal {
class CountTable;
}

class FrequencyTable {
 public:
  explicit FrequencyTable(ComparerPtr comparer);
  ~FrequencyTable();
  FrequencyTable(const FrequencyTable&) = delete;
  FrequencyTable& operator=(const FrequencyTable&) = delete;

  // Counts one occurrence of `word`: a new key with count 1, or one more for the key equal to it
  // (whose stored form does not change). Throws only std::bad_alloc, leaving the table as it was.
  void Tally(std::u16string_view word);

  // Counts each of `words` in order, as Tally(word) would, and faster. On std::bad_alloc the
  // words before the one that failed stay counted.
  void Tally(std::span<const std::u16string_view> words);

  // Counts every word of `words` in order; the fastest way, since the list's text is padded for
  // fixed-width reads. On std::bad_alloc the words before the one that failed stay counted.
  void Tally(const WordList& words);

  // The count of the key equal to `word`, or nothing when there is none.
  std::optional<std::uint64_t> Find(std::u16string_view word) const;

  // Every stored key once, in the table's own order (which carries no meaning). Throws only
  // std::bad_alloc.
  std::vector<std::u16string_view> Keys() const;

  struct Entry {
    std::u16string_view key;
    std::uint64_t count;
  };
  // Every stored key with its count, in the same order as Keys(). Throws only std::bad_alloc.
  std::vector<Entry> Entries() const;

  // The number of keys.
  std::size_t size() const;

 private:
  ComparerPtr comparer_;
  std::unique_ptr<internal::CountTable> table_;
};

}  // namespace wordcount

#endif  // WORDCOUNT_CORE_FREQUENCY_TABLE_H_
