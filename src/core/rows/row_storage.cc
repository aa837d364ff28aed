/*
 * Moves sorted rows together with the storage that their words point into, and sizes that storage
 * from a counted table. A SortedCounts moved from is left with null rows and zero totals.
 */
#include "rows/row_storage.h"

#include <utility>

namespace wordcount {

SortedCounts::SortedCounts() = default;
SortedCounts::SortedCounts(SortedCounts&& other) noexcept
    : rows_(std::exchange(other.rows_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      total_words_(std::exchange(other.total_words_, 0)),
      storage_(std::move(other.storage_)) {}
// Assigning to itself keeps the rows and totals, since each exchange hands back the value it has
// just cleared.
SortedCounts& SortedCounts::operator=(SortedCounts&& other) noexcept {
  rows_ = std::exchange(other.rows_, nullptr);
  size_ = std::exchange(other.size_, 0);
  total_words_ = std::exchange(other.total_words_, 0);
  storage_ = std::move(other.storage_);
  return *this;
}
SortedCounts::~SortedCounts() = default;

std::unique_ptr<SortedCounts::Storage> SortedCounts::Storage::For(const internal::CountTable& table,
                                                                  bool bucketed) {
  using Rows = internal::LargeArray<CountRow>;
  using Units = internal::LargeArray<char16_t>;
  auto storage = std::make_unique<Storage>();
  // Sized by the table's present keys, so none may be added before the rows are collected.
  storage->rows = Rows(table.size(), Rows::Fill::kUninitialised,
                       bucketed ? Rows::Pages::kSmall : Rows::Pages::kHuge);
  // Only keys held in slots need room here, a fixed kSlotUnits each, which is the step
  // CollectRows() copies by.
  std::size_t slot_keys = 0;
  for (std::size_t p = 0; p < table.partitions(); ++p) slot_keys += table.slot_keys(p);
  storage->short_keys = Units(slot_keys * internal::kSlotUnits, Units::Fill::kUninitialised);
  return storage;
}

}  // namespace wordcount
