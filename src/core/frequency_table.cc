#include "core/frequency_table.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "core/case_insensitive_comparer.h"
#include "core/known_comparers.h"

namespace wordcount {
namespace {

constexpr std::size_t kInitialSlots = 64;

// What a lookup computes of a word once: its hash, and for the library's own comparers its head.
struct Probe {
  std::uint32_t hash;
  quick::Head head;
};

// The library's own comparers, inlined: their equality, and a quick hash of the head.
template <typename Comparer, typename Lanes>
struct Inlined {
  template <bool kPadded = false>
  static Probe Of(std::u16string_view word) {
    const quick::Head head = kPadded ? quick::PaddedHeadOf(word.data(), word.size(), Lanes())
                                     : quick::HeadOf(word.data(), word.size(), Lanes());
    return {quick::HashOf(head, word.size()), head};
  }
  // Called for texts of the same length and hash.
  static bool Equal(std::u16string_view stored, const quick::Head& stored_head, const Probe& probe,
                    std::u16string_view word) {
    if (word.size() <= 8) return stored_head == probe.head;
    return Comparer::Equal(stored, word);
  }
};

// Any other comparer, reached through its interface.
struct ThroughInterface {
  const IEqualityComparer& comparer;
  template <bool kPadded = false>
  Probe Of(std::u16string_view word) const {
    return {static_cast<std::uint32_t>(comparer.GetHashCode(word)), {}};
  }
  bool Equal(std::u16string_view stored, const quick::Head&, const Probe&,
             std::u16string_view word) const {
    return comparer.Equals(stored, word);
  }
};

}  // namespace

FrequencyTable::FrequencyTable(ComparerPtr comparer) : comparer_(std::move(comparer)) {}

template <bool kPadded, typename Equality>
void FrequencyTable::TallyWith(std::span<const std::u16string_view> words,
                               const Equality& equality) {
  // The words come in groups: the probes of a group are made first and their slots fetched
  // ahead, so that the cache misses of a large table overlap instead of following each other.
  constexpr std::size_t kGroup = 16;
  Probe probes[kGroup];
  for (std::size_t first = 0; first < words.size(); first += kGroup) {
    const std::size_t count = std::min(kGroup, words.size() - first);
    for (std::size_t k = 0; k < count; ++k) {
      probes[k] = equality.template Of<kPadded>(words[first + k]);
      if (!slots_.empty()) __builtin_prefetch(&slots_[probes[k].hash & (slots_.size() - 1)]);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const std::u16string_view word = words[first + k];
      const Probe& probe = probes[k];
      if ((size_ + 1) * 4 > slots_.size() * 3) Grow();  // keeps the load at or below 3/4
      const auto size = static_cast<std::uint32_t>(word.size());
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t i = probe.hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.count == 0) {
          slot = {word.data(), {probe.head.first, probe.head.last}, size, probe.hash, 1};
          ++size_;
          break;
        }
        if (slot.hash == probe.hash && slot.size == size &&
            equality.Equal({slot.data, slot.size}, {slot.head[0], slot.head[1]}, probe, word)) {
          ++slot.count;
          break;
        }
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
  if (type == typeid(DefaultStringComparer)) {
    return action(Inlined<DefaultStringComparer, quick::Exact>());
  }
  if (type == typeid(TCaseInsensitiveStringComparer)) {
    return action(Inlined<AsciiCaseInsensitive, quick::Folded>());
  }
  return action(ThroughInterface{*comparer_});
}

void FrequencyTable::Tally(std::span<const std::u16string_view> words) {
  WithEquality([this, words](const auto& equality) { TallyWith<false>(words, equality); });
}

void FrequencyTable::Tally(const WordList& words) {
  WithEquality([this, &words](const auto& equality) {
    words.ForEachBatch([this, &equality](std::span<const std::u16string_view> batch) {
      TallyWith<true>(batch, equality);
    });
  });
}

std::optional<std::uint32_t> FrequencyTable::Find(std::u16string_view word) const {
  if (size_ == 0) return std::nullopt;
  return WithEquality([this, word](const auto& equality) -> std::optional<std::uint32_t> {
    const Probe probe = equality.Of(word);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = probe.hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.count == 0) return std::nullopt;
      if (slot.hash == probe.hash && slot.size == word.size() &&
          equality.Equal({slot.data, slot.size}, {slot.head[0], slot.head[1]}, probe, word)) {
        return slot.count;
      }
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

std::vector<FrequencyTable::Entry> FrequencyTable::Entries() const {
  std::vector<Entry> entries;
  entries.reserve(size_);
  for (const Slot& slot : slots_) {
    if (slot.count != 0) entries.push_back({{slot.data, slot.size}, slot.count});
  }
  return entries;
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
