#include "core/frequency_table.h"

#include <typeinfo>
#include <utility>

#include "core/case_insensitive_comparer.h"
#include "core/known_comparers.h"

namespace wordcount {
namespace {

constexpr std::size_t kInitialSlots = 64;

// The library's own comparers, inlined, with their quick hashes.
template <typename Comparer>
struct Inlined {
  static std::uint32_t Hash(std::u16string_view word) { return Comparer::QuickHash(word); }
  static bool Equal(std::u16string_view left, std::u16string_view right) {
    return Comparer::Equal(left, right);
  }
};

// Any other comparer, reached through its interface.
struct ThroughInterface {
  const IEqualityComparer& comparer;
  std::uint32_t Hash(std::u16string_view word) const {
    return static_cast<std::uint32_t>(comparer.GetHashCode(word));
  }
  bool Equal(std::u16string_view left, std::u16string_view right) const {
    return comparer.Equals(left, right);
  }
};

}  // namespace

FrequencyTable::FrequencyTable(ComparerPtr comparer) : comparer_(std::move(comparer)) {}

template <typename Equality>
void FrequencyTable::TallyWith(std::span<const std::u16string_view> words,
                               const Equality& equality) {
  for (std::u16string_view word : words) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();  // keeps the load at or below one half
    const std::uint32_t hash = equality.Hash(word);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.count == 0) {
        slot = {word.data(), static_cast<std::uint32_t>(word.size()), hash, 1};
        ++size_;
        break;
      }
      if (slot.hash == hash && equality.Equal({slot.data, slot.size}, word)) {
        ++slot.count;
        break;
      }
    }
  }
}

void FrequencyTable::Tally(std::u16string_view word) { Tally(std::span(&word, 1)); }

// The library's own comparers are final classes, so the type tells exactly what they do; for
// them the table uses their inline equality and their quick hash. Find() must hash the same way
// as Tally(), so both come through here.
template <typename Action>
decltype(auto) FrequencyTable::WithEquality(Action&& action) const {
  const std::type_info& type = typeid(*comparer_);
  if (type == typeid(DefaultStringComparer)) return action(Inlined<DefaultStringComparer>());
  if (type == typeid(TCaseInsensitiveStringComparer)) {
    return action(Inlined<AsciiCaseInsensitive>());
  }
  return action(ThroughInterface{*comparer_});
}

void FrequencyTable::Tally(std::span<const std::u16string_view> words) {
  WithEquality([this, words](const auto& equality) { TallyWith(words, equality); });
}

std::optional<std::uint32_t> FrequencyTable::Find(std::u16string_view word) const {
  if (size_ == 0) return std::nullopt;
  return WithEquality([this, word](const auto& equality) -> std::optional<std::uint32_t> {
    const std::uint32_t hash = equality.Hash(word);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.count == 0) return std::nullopt;
      if (slot.hash == hash && equality.Equal({slot.data, slot.size}, word)) return slot.count;
    }
  });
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
