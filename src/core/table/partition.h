// Partition: one partition of a CountTable, its slots and how a key is found in them (internal
// to the core). count_table.h says why they are laid out so.

#ifndef WORDCOUNT_TABLE_PARTITION_H_
#define WORDCOUNT_TABLE_PARTITION_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "base/large_array.h"
#include "table/slot.h"

namespace wordcount::internal {

// Owned by its CountTable, or by a CountTable::Room on its way to one; touched by one thread at
// a time, but a merge's stretches (MergeStretch()), which write to slots of their own.
struct Partition {
  std::size_t limit = 0;  // the number of keys that fills it to 7/8
  // Until packed, every entry lies at its place (PlaceOf()) or in the slots that follow it.
  bool placed = true;
  LargeArray<Slot> slots;  // as many as Made() made, or fewer once packed
  std::size_t size = 0;
  std::size_t slot_keys = 0;  // keys whose text lies in their slots (Slot::in_slot())
  // With CountTable::TrackChunks(), beside each slot: the chunk its key was first seen in.
  LargeArray<std::uint8_t> firsts;

  // Empty slots to hold `keys` keys at a load of at most 7/8, with `firsts` beside them if
  // asked. Throws std::bad_alloc.
  static Partition Made(std::size_t keys, bool with_firsts) {
    if (keys >= kMostSlots / 8 * 7) throw std::bad_alloc();
    const std::size_t count = std::max(kInitialSlots, (keys * 8 + 6) / 7);
    Partition made;
    made.slots = LargeArray<Slot>(count, LargeArray<Slot>::Fill::kZeroed);  // zeros: empty
    if (with_firsts) {
      made.firsts = LargeArray<std::uint8_t>(count, LargeArray<std::uint8_t>::Fill::kUninitialised);
    }
    made.limit = count * 7 / 8;
    return made;
  }

  // The place of a key of tag `tag`: the tag scaled to the number of slots, so that slots are in
  // the order of the tag whatever their number (Made() keeps it below 2^32).
  std::size_t PlaceOf(std::uint32_t tag) const {
    return static_cast<std::size_t>((std::uint64_t{tag} * slots.size()) >> 32);
  }
  // The slot after slot `i`, round the end.
  std::size_t Next(std::size_t i) const { return i + 1 == slots.size() ? 0 : i + 1; }
  std::size_t IndexOf(const Slot& slot) const {
    return static_cast<std::size_t>(&slot - slots.data());
  }

  // The slot of the key that `equal` holds equal to the word looked up (it is asked only of
  // stored keys of the same tag), or the empty slot where that word would go.
  template <typename Equal>
  [[gnu::always_inline]] Slot& SlotFor(std::uint32_t tag, const Equal& equal) {
    return SlotFrom(PlaceOf(tag), tag, equal);
  }
  // The same, for a key whose place is `place`.
  template <typename Equal>
  [[gnu::always_inline]] Slot& SlotFrom(std::size_t place, std::uint32_t tag, const Equal& equal) {
    Slot* const data = slots.data();
    const std::size_t count = slots.size();
    for (std::size_t i = place;; i = i + 1 == count ? 0 : i + 1) {
      Slot& slot = data[i];
      if (slot.empty()) return slot;
      if (slot.tag == tag && equal(slot)) return slot;
    }
  }

  // Counts `slot`, just filled, among the keys.
  void Added(const Slot& slot) {
    ++size;
    slot_keys += slot.in_slot() ? 1 : 0;
  }

  // Moves every entry into `bigger`, from Made(), which then takes this one's place.
  void MoveInto(Partition&& bigger) noexcept {
    const bool with_firsts = bigger.firsts.size() != 0 && firsts.size() != 0;
    for (std::size_t n = 0; n < slots.size(); ++n) {
      const Slot& slot = slots[n];
      if (slot.empty()) continue;
      std::size_t i = bigger.PlaceOf(slot.tag);
      while (!bigger.slots[i].empty()) i = bigger.Next(i);
      bigger.slots[i] = slot;
      if (with_firsts) bigger.firsts[i] = firsts[n];
    }
    bigger.size = size;
    bigger.slot_keys = slot_keys;
    *this = std::move(bigger);
  }

  // Moves the entries to the front of the slots, in slot order, and gives back the memory of the
  // slots after them where it can (LargeArray::Shrink()). The entries keep their order, and the
  // partition stays usable: it is full, so the first lookup in it rebuilds its slots. Only slots
  // with a mapping of their own are packed: any others would give nothing back.
  void Pack() noexcept {
    if (!slots.mapped()) return;
    Slot* const data = slots.data();
    const bool with_firsts = firsts.size() != 0;
    std::size_t packed = 0;
    for (std::size_t n = 0; n < slots.size(); ++n) {
      if (data[n].empty()) continue;
      if (with_firsts) firsts[packed] = firsts[n];
      data[packed++] = data[n];
    }
    slots.Shrink(packed);
    firsts.Shrink(packed);
    placed = false;
    limit = packed;
  }

  static constexpr std::size_t kInitialSlots = 64;
  // PlaceOf() scales a 32-bit tag to the number of slots in 64 bits, and a merge one number of
  // slots to another: fewer than 2^32 slots keep both products in range.
  static constexpr std::size_t kMostSlots = std::size_t{1} << 32;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_TABLE_PARTITION_H_
