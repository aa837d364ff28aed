// The merge members of CountTable, declared and explained in count_table.h (internal to the
// core): by stretches (MergeStretch(), MergeRest()), key by key (MergeKeyByKey()), and the
// chunks tracked through both (MergeEntry(), AddTo()). Included by count_table.h.

#ifndef WORDCOUNT_TABLE_COUNT_TABLE_MERGE_H_
#define WORDCOUNT_TABLE_COUNT_TABLE_MERGE_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "base/large_array.h"
#include "table/count_table.h"
#include "table/partition.h"
#include "table/slot.h"

namespace wordcount::internal {

// Slots [first, second) of `part` are stretch `stretch` of `stretches`.
inline std::pair<std::size_t, std::size_t> StretchOf(const Partition& part, std::size_t stretch,
                                                     std::size_t stretches) {
  const std::size_t slots = part.slots.size();
  return {slots * stretch / stretches, slots * (stretch + 1) / stretches};
}

// Calls f(n, place) for every entry n of `from` (another table's partition) whose place in
// `part` lies in [begin, end). Reads only the slots of `from` where such entries can lie: from
// the first place of its own that maps into [begin, end) to the first empty slot after the last,
// round the end of its slots.
template <typename F>
void ForEachPlacedIn(const Partition& from, const Partition& part, std::size_t begin,
                     std::size_t end, F f) {
  const std::size_t size = from.slots.size();
  if (begin >= end || size == 0) return;
  std::size_t first = 0;
  std::size_t last = size;  // all of them, once `from` is packed
  if (from.placed) {
    // A tag whose place here is in [begin, end) has its place in `from` in [first, last).
    const std::size_t slots = part.slots.size();
    first = begin * size / slots;
    last = std::min(size, end * size / slots + 1);
  }
  auto visit = [&](std::size_t n) {
    const Slot& slot = from.slots[n];
    if (slot.empty()) return false;
    const std::size_t place = part.PlaceOf(slot.tag);
    if (place >= begin && place < end) f(n, place);
    return true;
  };
  for (std::size_t n = first; n < last; ++n) visit(n);
  if (last - first == size) return;
  // Entries pushed past the last place follow it without a gap.
  for (std::size_t n = last == size ? 0 : last, left = size - (last - first); left != 0 && visit(n);
       n = from.Next(n), --left) {
  }
}

// The keys a merge adds to a partition, counted apart on each thread that adds them.
struct CountTable::NewKeys {
  std::size_t keys = 0;
  std::size_t slot_keys = 0;
  void Count(const Slot& slot) {
    ++keys;
    slot_keys += slot.in_slot() ? 1 : 0;
  }
  void Into(Partition& part) const {
    std::atomic_ref(part.size).fetch_add(keys, std::memory_order_relaxed);
    std::atomic_ref(part.slot_keys).fetch_add(slot_keys, std::memory_order_relaxed);
  }
};

template <typename Equality>
void CountTable::MergeKeyByKey(std::span<CountTable> later, const Equality& equality) {
  for (std::size_t p = 0; p < parts_.size(); ++p) {
    std::size_t keys = parts_[p].size;
    for (const CountTable& table : later) keys += table.parts_[p].size;
    if (keys > parts_[p].limit) Grow(parts_[p], keys);
  }
  auto slot_here = [&](Partition& part, const Slot& from) -> Slot& {
    const std::u16string_view text = from.text();
    return part.SlotFor(from.tag,
                        [&](const Slot& stored) { return equality.EqualText(stored, text); });
  };
  // The texts first, the only step that allocates: a new key's slot in `later` then refers to
  // its copy here.
  for (CountTable& table : later) {
    for (std::size_t p = 0; p < parts_.size(); ++p) {
      for (Slot& from : table.parts_[p].slots) {
        if (from.empty() || from.in_slot() || !slot_here(parts_[p], from).empty()) continue;
        from.set_ref(store_.Add(from.text()));
      }
    }
  }
  for (CountTable& table : later) {
    for (std::size_t p = 0; p < parts_.size(); ++p) {
      for (const Slot& from : table.parts_[p].slots) {
        if (from.empty()) continue;
        Slot& slot = slot_here(parts_[p], from);
        if (slot.empty()) {
          slot = from;
          parts_[p].Added(slot);
        } else {
          slot.set_count(slot.count() + from.count());
        }
      }
    }
  }
}

template <typename Equality>
void CountTable::MergePartition(std::size_t partition, CountTable& later,
                                const Equality& equality) {
  Room room = RoomFor(partition, size(partition) + later.size(partition));
  Take(partition, room);
  MergeStretch(partition, room, std::span<const CountTable>(&later, 1), 0, 1, equality);
  MergeRest(partition, room, std::span(&later, 1), 1, equality);
}

// A key's place follows from its tag alone, so the equal keys of an entry have its place, and
// are met in the order they would be one table after the other.
template <typename Equality>
void CountTable::MergeStretch(std::size_t partition, const Room& previous,
                              std::span<const CountTable> later, std::size_t stretch,
                              std::size_t stretches, const Equality& equality) {
  Partition& part = parts_[partition];
  const auto bounds = StretchOf(part, stretch, stretches);
  const std::size_t begin = bounds.first;
  const std::size_t end = bounds.second;
  Slot* const target = part.slots.data();
  NewKeys added;
  ForEachSource(partition, previous, later, [&](const Partition& from_part) {
    ForEachPlacedIn(from_part, part, begin, end, [&](std::size_t n, std::size_t place) {
      const Slot& from = from_part.slots[n];
      const std::u16string_view word = from.text();
      for (std::size_t i = place; i < end; ++i) {
        const Slot& slot = target[i];
        if (slot.empty() || (slot.tag == from.tag && equality.EqualText(slot, word))) {
          MergeEntry(part, i, from, from_part.firsts, n, added);
          return;
        }
      }
    });
  });
  added.Into(part);
}

template <typename Equality>
void CountTable::MergeRest(std::size_t partition, Room& previous, std::span<CountTable> later,
                           std::size_t stretches, const Equality& equality) {
  Partition& part = parts_[partition];
  NewKeys added;
  for (std::size_t stretch = 0; stretch < stretches; ++stretch) {
    const auto bounds = StretchOf(part, stretch, stretches);
    const std::size_t begin = bounds.first;
    const std::size_t end = bounds.second;
    // An entry was left when every slot from its place to the stretch's end was taken: its
    // place lies in the run of taken slots that ends the stretch.
    std::size_t run = end;
    while (run > begin && !part.slots[run - 1].empty()) --run;
    if (run == end) continue;
    ForEachSource(partition, previous, later, [&](const Partition& from_part) {
      ForEachPlacedIn(from_part, part, run, end, [&](std::size_t n, std::size_t place) {
        const Slot& from = from_part.slots[n];
        const std::u16string_view word = from.text();
        auto equal = [&](const Slot& stored) { return equality.EqualText(stored, word); };
        // Added by MergeStretch() if its key lies between its place and the stretch's end.
        for (std::size_t i = place; i < end && !part.slots[i].empty(); ++i) {
          if (part.slots[i].tag == from.tag && equal(part.slots[i])) return;
        }
        MergeEntry(part, part.IndexOf(part.SlotFor(from.tag, equal)), from, from_part.firsts, n,
                   added);
      });
    });
  }
  added.Into(part);
  previous = Room();
  for (CountTable& table : later) table.ReleasePartition(partition);
}

inline void CountTable::ReserveToAbsorb(std::span<const CountTable> later) {
  std::size_t blocks = 0;
  for (const CountTable& table : later) blocks += table.store_.blocks();
  store_.ReserveToAbsorb(blocks);
}

inline void CountTable::AbsorbStore(CountTable&& later) { store_.Absorb(std::move(later.store_)); }

// Calls f(source) for every partition a merge of `partition` adds from, in order: what it held
// before it took `previous`, then that partition of each of `later`.
template <typename F>
void CountTable::ForEachSource(std::size_t partition, const Room& previous,
                               std::span<const CountTable> later, F f) {
  if (previous.size() != 0) f(previous.part);
  for (const CountTable& table : later) f(table.parts_[partition]);
}

// Merges `from`, entry `n` of another table's partition whose firsts are `from_firsts`, into
// slot `i` of `part`: an empty slot takes it as one of the new keys `added`; the equal key
// there adds its count (AddTo()).
inline void CountTable::MergeEntry(Partition& part, std::size_t i, const Slot& from,
                                   const LargeArray<std::uint8_t>& from_firsts, std::size_t n,
                                   NewKeys& added) {
  Slot& slot = part.slots[i];
  if (!slot.empty()) {
    AddTo(part, i, from, from_firsts, n);
    return;
  }
  slot = from;
  added.Count(slot);
  if (track_chunks_) part.firsts[i] = from_firsts[n];
}

// Adds the count of `from`, entry `n` of another table's partition whose firsts are
// `from_firsts`, to the equal key in slot `i` of `part`.
inline void CountTable::AddTo(Partition& part, std::size_t i, const Slot& from,
                              const LargeArray<std::uint8_t>& from_firsts, std::size_t n) {
  Slot& slot = part.slots[i];
  slot.set_count(slot.count() + from.count());
  if (track_chunks_ && from_firsts[n] < part.firsts[i]) {
    // Seen earlier in the other table: its spelling, of the same length, is the one that stays.
    std::memcpy(slot.units, from.units, sizeof slot.units);
    part.firsts[i] = from_firsts[n];
  }
}

}  // namespace wordcount::internal

#endif  // WORDCOUNT_TABLE_COUNT_TABLE_MERGE_H_
