#include "core/frequency_table.h"

#include <utility>

namespace wordcount {
namespace {

constexpr std::size_t kInitialSlots = 64;

}  // namespace

FrequencyTable::FrequencyTable(ComparerPtr comparer) : comparer_(std::move(comparer)) {}

void FrequencyTable::Tally(std::u16string_view word) {
  if ((size_ + 1) * 2 > slots_.size()) Grow();  // keeps the load at or below one half
  const auto hash = static_cast<std::uint32_t>(comparer_->GetHashCode(word));
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.count == 0) {
      slot = {word.data(), static_cast<std::uint32_t>(word.size()), hash, 1};
      ++size_;
      return;
    }
    if (slot.hash == hash && comparer_->Equals({slot.data, slot.size}, word)) {
      ++slot.count;
      return;
    }
  }
}

std::optional<std::uint32_t> FrequencyTable::Find(std::u16string_view word) const {
  if (size_ == 0) return std::nullopt;
  const auto hash = static_cast<std::uint32_t>(comparer_->GetHashCode(word));
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.count == 0) return std::nullopt;
    if (slot.hash == hash && comparer_->Equals({slot.data, slot.size}, word)) return slot.count;
  }
}

std::vector<std::u16string_view> FrequencyTable::Keys() const {
  std::vector<std::u16string_view> keys;
  keys.reserve(size_);
  for (const Slot& slot : slots_) {
    if (slot.count != 0) keys.emplace_back(slot.data, slot.size);
  }
  return keys;
}

void FrequencyTable::Grow() {
  std::vector<Slot> bigger(slots_.empty() ? kInitialSlots : slots_.size() * 2, Slot{});
  const std::size_t mask = bigger.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.count == 0) continue;
    std::size_t i = slot.hash & mask;
    while (bigger[i].count != 0) i = (i + 1) & mask;
    bigger[i] = slot;
  }
  slots_ = std::move(bigger);
}

}  // namespace wordcount
