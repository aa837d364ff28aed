/*
 * Counts words by handing each call to a CountTable together with the equality that WithEquality()
 * derives from the comparer fixed at construction, so tallies and lookups hash and compare alike.
 */
#include "core/frequency_table.h"

#include <utility>

#include "core/internal/count_table.h"

namespace wordcount {

FrequencyTable::FrequencyTable(ComparerPtr comparer)
    : comparer_(std::move(comparer)), table_(std::make_unique<internal::CountTable>()) {}

// Defined here because the header only declares CountTable, and the unique_ptr needs the complete
// type to delete it.
FrequencyTable::~FrequencyTable() = default;

void FrequencyTable::Tally(std::u16string_view word) { Tally(std::span(&word, 1)); }

// WithEquality() runs once for the whole span, not once per word.
void FrequencyTable::Tally(std::span<const std::u16string_view> words) {
  internal::WithEquality(
      *comparer_, [this, words](const auto& equality) { table_->Tally<false>(words, equality); });
}

void FrequencyTable::Tally(const WordList& words) {
  internal::WithEquality(*comparer_, [this, &words](const auto& equality) {
    words.ForEachBatch([this, &equality](std::span<const std::u16string_view> batch) {
      // The true goes with the padded text of a WordList; views from other callers carry no such
      // promise and take Tally<false>.
      table_->Tally<true>(batch, equality);
    });
  });
}

std::optional<std::uint64_t> FrequencyTable::Find(std::u16string_view word) const {
  // Find() hashes as Tally() did, so both take the same equality.
  return internal::WithEquality(*comparer_,
                                [this, word](const auto& equality) -> std::optional<std::uint64_t> {
                                  const internal::Slot* slot = table_->Find(word, equality);
                                  // After tallying a, b, a under the default comparer, a gives 2
                                  // and c ends here.
                                  if (slot == nullptr) return std::nullopt;
                                  return slot->count;
                                });
}

std::vector<std::u16string_view> FrequencyTable::Keys() const {
  std::vector<std::u16string_view> keys;
  keys.reserve(table_->size());
  table_->ForEachEntry(
      [&keys](const internal::Slot& slot) { keys.emplace_back(slot.data, slot.size); });
  return keys;
}

std::vector<FrequencyTable::Entry> FrequencyTable::Entries() const {
  std::vector<Entry> entries;
  entries.reserve(table_->size());
  table_->ForEachEntry([&entries](const internal::Slot& slot) {
    // The key is a view of the slot's text, while the count is a copy that later tallies leave
    // unchanged.
    entries.push_back({{slot.data, slot.size}, slot.count});
  });
  return entries;
}

std::size_t FrequencyTable::size() const { return table_->size(); }

}  // namespace wordcount
