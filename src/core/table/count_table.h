// CountTable: the hash table behind every count (internal to the core).
//
// Where a key is hashed: table/key_hash.h, and nowhere else. The comparers' published hash
// (GetHashCode(), lookup3 in compare/string_hash.h) is called only for a comparer that the
// table does not know.
//
// Words with one meaning here: a key's head is what the table hashes of it (quick::Head); its
// place, the slot its probe starts from (PlaceOf()); a stretch, a range of a partition's slots
// that one thread merges (MergeStretch()); a chunk, a part of an input counted into one table,
// maybe out of order (TrackChunks()).
//
// Layout
// One flat array of 20-byte slots per partition (Slot, slot.h), kept at most 7/8 full. A slot
// holds the key's tag and count, and under the library's own comparers the key itself when it
// has at most kSlotUnits code units: most occurrences in a text are of such short words, and
// matching one then reads the slot and nothing else. A longer key's text (and under any other
// comparer every key's) is copied once, when it first becomes a key, into the table's KeyStore
// (key_store.h), so that the words counted may go away; the slot refers to it. A short key lives
// in its slot and moves with it: whoever keeps key texts past the table copies the short ones
// out (Slot::text()). A small slot keeps a table of millions of keys small, which on first touch
// of fresh memory is what costs.
//
// Hashing
// For the library's own two comparers (final classes, recognised by type: WithEquality() in
// equality.h) the table inlines their equality and hashes the word's head with one wide
// multiply instead of running lookup3 on every occurrence; under the case-insensitive comparer
// the head is hashed case-blind, and the equality folds only when the spelling differs from the
// key's. Any other comparer is called through its interface, hash and all. A key's tag is its
// hash with its size class in the low bits (TagOf()); the bits above the size class pick one of
// 2^partition_bits partitions, and the tag scaled to the partition's number of slots is the
// key's place in it, so that the slots of every table lie in the order of the tag, whatever
// their number.
//
// Lookup
// Linear probing from a key's place; a stored key's text is read only when the tags match. Words
// are looked up in groups of 16 (Tally()): the probes of a group are made first and their slots
// fetched ahead, so that the cache misses of a large table overlap instead of following each
// other. At a load of 7/8, a lookup of a key that is there stays within a cache line or two, and
// an insert that runs longer (some 30 slots) reads lines that follow each other.
//
// Growth
// A full partition doubles (Grow()). The high load keeps it small: one that holds between 3/4
// and 7/8 of its slots would otherwise be twice as large, and the first touch of twice the
// memory is what a count with many distinct words waits for. Once counted, a partition may be
// packed (PackPartition()), to give memory back for the rows made of it.
//
// Merge (count_table_merge.h)
// Tables counted on several threads are merged partition by partition, and each partition by
// every thread at once, a stretch of its slots each (MergeStretch()): slots lie in the order of
// the tag in every table, so a stretch's entries lie in the same stretch of every other table's
// slots. A merge thus touches one target at a time, and gives back each partition of the tables
// merged as soon as it is done. A target is sized ahead for all it will get (RoomFor()), since
// it cannot grow while its stretches are merged, and to no more than that at 7/8: with many
// distinct words, most are in one table only. A few small tables are merged key by key instead
// (MergeKeyByKey()). Tables that count the chunks of an input out of order (TrackChunks()) also
// keep, beside the slots, the chunk each key was first seen in; a merge keeps the spelling of
// the earliest.

#ifndef WORDCOUNT_TABLE_COUNT_TABLE_H_
#define WORDCOUNT_TABLE_COUNT_TABLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "base/large_array.h"
#include "table/equality.h"
#include "table/key_store.h"
#include "table/partition.h"
#include "table/slot.h"

namespace wordcount::internal {

// A key's length fits 32 bits: WordCutter refuses longer words, and FrequencyTable::Tally()
// longer texts.
inline constexpr std::uint64_t kMaxKeyUnits = 0xFFFFFFFF;

// Owns its slots and its KeyStore. Used by one thread at a time, except where a member says that
// it touches one partition only: such calls for different partitions may run at once, and so may
// MergeStretch() for different stretches of one. `Equality` is one of equality.h's, the same for
// every call on a table.
class CountTable {
 public:
  // 2^partition_bits partitions (at most 8 bits).
  explicit CountTable(unsigned partition_bits = 0)
      : parts_(std::size_t{1} << partition_bits), part_mask_((1u << partition_bits) - 1) {}
  CountTable(CountTable&&) noexcept = default;
  CountTable& operator=(CountTable&&) noexcept = default;
  CountTable(const CountTable&) = delete;
  CountTable& operator=(const CountTable&) = delete;

  std::size_t partitions() const { return parts_.size(); }
  // Distinct keys.
  std::size_t size() const {
    std::size_t n = 0;
    for (const Partition& part : parts_) n += part.size;
    return n;
  }
  std::size_t size(std::size_t partition) const { return parts_[partition].size; }
  // Distinct keys of `partition` whose text lies in their slots (Slot::text()).
  std::size_t slot_keys(std::size_t partition) const { return parts_[partition].slot_keys; }
  bool empty() const { return size() == 0; }
  // The bytes that the slots of every partition take.
  std::size_t slot_bytes() const {
    std::size_t bytes = 0;
    for (const Partition& part : parts_) bytes += part.slots.size() * sizeof(Slot);
    return bytes;
  }

  // Counts each of `words` in order. `kPadded`: every word is followed by kPaddingUnits readable
  // code units. No word may be longer than kMaxKeyUnits. Throws std::bad_alloc; the words before
  // the one that failed stay counted.
  template <bool kPadded, typename Equality>
  void Tally(std::span<const std::u16string_view> words, const Equality& equality);

  // Counts `count` occurrences of `word` (at most kMaxKeyUnits long). Throws std::overflow_error
  // when the key's count would pass 2^64 - 1, and std::bad_alloc; the table is then unchanged.
  template <typename Equality>
  void TallyOne(std::u16string_view word, std::uint64_t count, const Equality& equality) {
    if (count == 0) return;
    const auto probe = equality.template Of<false>(word);
    Partition& part = PartOf(probe.tag);
    if (part.size == part.limit) Grow(part, part.size + 1);
    Slot& slot = part.SlotFor(
        probe.tag, [&](const Slot& stored) { return equality.Equal(stored, probe, word); });
    if (slot.empty()) {
      Insert(part, slot, word, probe.tag);
      slot.set_count(count);
    } else {
      std::uint64_t sum;
      if (__builtin_add_overflow(slot.count(), count, &sum))
        throw std::overflow_error("count past 2^64 - 1");
      slot.set_count(sum);
    }
  }

  // Chunks of an input up to this many can be told apart (SetChunk()).
  static constexpr std::size_t kMaxChunks = 256;

  // From now on every new key remembers the chunk that it was first seen in (SetChunk()), and a
  // merge keeps the spelling of the key seen in the earliest chunk. Only for an empty table, and
  // for tables merged with tables that track chunks too.
  void TrackChunks() { track_chunks_ = true; }
  // Whether new keys remember the chunk they were first seen in (TrackChunks()).
  bool tracks_chunks() const { return track_chunks_; }
  // The words tallied from now on come from chunk `chunk` (less than kMaxChunks).
  void SetChunk(std::size_t chunk) { chunk_ = static_cast<std::uint8_t>(chunk); }
  // Forgets where the keys were first seen, and gives back the memory that took.
  void StopTrackingChunks() noexcept {
    track_chunks_ = false;
    for (Partition& part : parts_) part.firsts = LargeArray<std::uint8_t>();
  }

  // Slots made ahead for a partition (RoomFor()), to be taken into use later (Use() or Take()).
  class Room {
   public:
    // Whether the slots have a mapping of their own, untouched until used; smaller ones come
    // cleared from the heap, already touched.
    bool mapped() const { return part.slots.mapped(); }
    // The slots made, 0 when the partition had room enough (or the room is used).
    std::size_t size() const { return part.slots.size(); }

   private:
    friend class CountTable;
    // Empty, sized for the keys asked for; once taken (Take()), what the partition held.
    Partition part;
  };

  // Room for `keys` keys in all in `partition`, made now and used later: slots that the kernel
  // maps without touching them cost no memory until they are used. Throws std::bad_alloc; the
  // table is unchanged. Reads only that partition.
  Room RoomFor(std::size_t partition, std::size_t keys) const {
    const Partition& part = parts_[partition];
    if (keys <= part.limit) return Room();
    Room room;
    room.part = Partition::Made(keys, track_chunks_);
    return room;
  }
  // Makes `partition` use `room`, made by RoomFor() for it: from then on it holds the keys that
  // RoomFor() was asked for without growing. Allocates nothing. Touches only that partition.
  void Use(std::size_t partition, Room&& room) noexcept {
    if (room.size() != 0) parts_[partition].MoveInto(std::move(room.part));
  }
  // Makes `partition` use the empty slots of `room`, made by RoomFor() for it, without moving
  // its entries: `room` holds them from then on, for MergeStretch() and MergeRest() to add back
  // as the first of the tables they merge. Allocates nothing. Touches only that partition.
  void Take(std::size_t partition, Room& room) noexcept {
    if (room.size() != 0) std::swap(parts_[partition], room.part);
  }

  // The merge, defined in count_table_merge.h. In every call `later` holds tables with as many
  // partitions as this one that counted text after this one's, and after one another, and
  // `equality` must not throw: a partition would be left half merged (FrequencyTable's comparer
  // may not throw).

  // Adds the entries of `later`, key by key: each key is looked up here, and a longer key new
  // here has its text copied into this table's store, so that `later`, stores and all, can go.
  // Stretches would walk this table's slots whole: for tables of fewer keys than this one,
  // looking their keys up costs less, and a corpus of many small inputs then keeps none of their
  // stores alive. No table may track chunks. On one thread. `later` is left to be dropped: its
  // slots may refer to texts of this table's store. Throws std::bad_alloc; this table then holds
  // the entries it held (and maybe some unused texts in its store).
  template <typename Equality>
  void MergeKeyByKey(std::span<CountTable> later, const Equality& equality);

  // Adds the entries of partition `partition` of one table `later`, as one stretch, and gives
  // back `later`'s slots of that partition; keys new here keep their text in `later`'s store
  // (AbsorbStore()). Touches only that partition of each table. Throws std::bad_alloc before
  // anything has changed when the partition has no room for every key of `later`'s.
  template <typename Equality>
  void MergePartition(std::size_t partition, CountTable& later, const Equality& equality);

  // Adds, from what `partition` held before it took `previous` (Take()) and then from that
  // partition of each of `later` in order, every entry whose place here lies in stretch
  // `stretch` of `stretches`, as long as its probe stays within the stretch; an entry whose
  // probe reaches the stretch's end is left for MergeRest(). Calls for different stretches write
  // to different slots, and may run at once. The partition must have room for every key
  // (RoomFor() and Take() or Use()), since neither this nor MergeRest() grows it. Allocates
  // nothing.
  template <typename Equality>
  void MergeStretch(std::size_t partition, const Room& previous, std::span<const CountTable> later,
                    std::size_t stretch, std::size_t stretches, const Equality& equality);

  // Adds the entries that MergeStretch() left, with the partition cut into `stretches`
  // stretches, in the same order, and gives back `previous` and `later`'s slots of the partition.
  // On one thread, after every MergeStretch() of the partition. Allocates nothing.
  template <typename Equality>
  void MergeRest(std::size_t partition, Room& previous, std::span<CountTable> later,
                 std::size_t stretches, const Equality& equality);

  // Makes room to keep the key texts of all of `later` without allocating. Throws
  // std::bad_alloc.
  void ReserveToAbsorb(std::span<const CountTable> later);
  // Keeps the key texts of `later` alive with this table's, once its partitions are merged.
  // Allocates nothing within what ReserveToAbsorb() made room for.
  void AbsorbStore(CountTable&& later);

  // Gives back what it can of the memory of the empty slots of `partition` (Partition::Pack()):
  // what is left takes little more room than the rows made of it. The entries keep their order
  // for ForEachEntryIn(), and the table stays usable. Touches only that partition.
  void PackPartition(std::size_t partition) noexcept { parts_[partition].Pack(); }

  // Gives back the slots of `partition`, which is left empty; the key texts stay. Touches only
  // that partition.
  void ReleasePartition(std::size_t partition) noexcept { parts_[partition] = Partition(); }

  // The bytes that the slots of `partition` take on the heap (not in a mapping of their own).
  std::size_t heap_slot_bytes(std::size_t partition) const {
    const LargeArray<Slot>& slots = parts_[partition].slots;
    return slots.mapped() ? 0 : slots.size() * sizeof(Slot);
  }

  // The slots of one partition, empty ones (a count of 0) among them.
  std::span<const Slot> SlotsIn(std::size_t partition) const {
    const LargeArray<Slot>& slots = parts_[partition].slots;
    return {slots.data(), slots.size()};
  }

  // Calls f(slot) for every entry of one partition, in slot order.
  template <typename F>
  void ForEachEntryIn(std::size_t partition, F f) const {
    for (const Slot& slot : parts_[partition].slots) {
      if (!slot.empty()) f(slot);
    }
  }

  // The texts of the longer keys, for whoever keeps them past the table.
  KeyStore TakeStore() && { return std::move(store_); }

 private:
  struct NewKeys;

  // The bits of the tag above its size class pick the partition.
  Partition& PartOf(std::uint32_t tag) { return parts_[(tag >> kClassBits) & part_mask_]; }

  // Puts the new key `word` into the empty `slot` of `part`, with a count of 0. Throws
  // std::bad_alloc, leaving the slot empty.
  [[gnu::noinline, gnu::cold]] void Insert(Partition& part, Slot& slot, std::u16string_view word,
                                           std::uint32_t tag) {
    slot = NewSlot(word, tag);
    part.Added(slot);
    if (track_chunks_) part.firsts[part.IndexOf(slot)] = chunk_;
  }

  // A slot for a new key `word`, which a longer key's text copied into the store. Throws
  // std::bad_alloc, before any slot has changed.
  Slot NewSlot(std::u16string_view word, std::uint32_t tag) {
    Slot slot{{}, tag, {}};
    if (slot.in_slot()) {
      // An empty view may have no storage at all; memcpy must not see its null pointer.
      if (!word.empty()) std::memcpy(slot.units, word.data(), word.size() * sizeof(char16_t));
    } else {
      slot.set_ref(store_.Add(word));
    }
    return slot;
  }

  // Resizes `part` to hold `keys` keys at a load of at most 7/8. Throws std::bad_alloc, leaving
  // `part` as it was.
  [[gnu::noinline]] void Grow(Partition& part, std::size_t keys) {
    // Twice as many: growing by half as many again would fill a partition that grows key by key
    // to between 7/12 and 7/8 instead of 7/16 and 7/8, but costs a count of many distinct words
    // more in moving keys and in probes than it saves.
    part.MoveInto(Partition::Made(std::max(keys, part.limit * 2), track_chunks_));
  }

  // The merge's own steps (count_table_merge.h).
  template <typename F>
  static void ForEachSource(std::size_t partition, const Room& previous,
                            std::span<const CountTable> later, F f);
  [[gnu::always_inline]] inline void MergeEntry(Partition& part, std::size_t i, const Slot& from,
                                                const LargeArray<std::uint8_t>& from_firsts,
                                                std::size_t n, NewKeys& added);
  void AddTo(Partition& part, std::size_t i, const Slot& from,
             const LargeArray<std::uint8_t>& from_firsts, std::size_t n);

  std::vector<Partition> parts_;
  std::uint32_t part_mask_;
  KeyStore store_;
  bool track_chunks_ = false;
  std::uint8_t chunk_ = 0;
};

template <bool kPadded, typename Equality>
void CountTable::Tally(std::span<const std::u16string_view> words, const Equality& equality) {
  constexpr std::size_t kGroup = 16;
  using Probe = typename Equality::Probe;
  struct Pending {
    Probe probe;
    Partition* part;
    std::size_t place;  // the place of the word's key, until the partition grows
  };
  Pending pending[kGroup];
  for (std::size_t first = 0; first < words.size(); first += kGroup) {
    const std::u16string_view* const group = words.data() + first;
    const std::size_t count = std::min(kGroup, words.size() - first);
    for (std::size_t k = 0; k < count; ++k) {
      const Probe probe = equality.template Of<kPadded>(group[k]);
      Partition& part = PartOf(probe.tag);
      const std::size_t place = part.PlaceOf(probe.tag);
      __builtin_prefetch(part.slots.data() + place);
      pending[k] = {probe, &part, place};
    }
    // Pointers rather than indices, and every call on a cold path: the loop then keeps what
    // it needs in registers.
    const std::u16string_view* word = group;
    bool grown = false;  // then the places worked out ahead may be out of date
    for (const Pending* p = pending; p != pending + count; ++p, ++word) {
      Partition& part = *p->part;
      if (part.size == part.limit) [[unlikely]] {
        Grow(part, part.size + 1);
        grown = true;
      }
      const std::size_t place = grown ? part.PlaceOf(p->probe.tag) : p->place;
      Slot& slot = part.SlotFrom(place, p->probe.tag, [&](const Slot& stored) {
        return equality.Equal(stored, p->probe, *word);
      });
      if (slot.empty()) [[unlikely]]
        Insert(part, slot, *word, p->probe.tag);
      slot.set_count(slot.count() + 1);
    }
  }
}

}  // namespace wordcount::internal

// The merge members' definitions.
#include "table/count_table_merge.h"

#endif  // WORDCOUNT_TABLE_COUNT_TABLE_H_
