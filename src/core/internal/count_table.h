// CountTable: the hash table behind every count (internal to the core).
//
// How a lookup works, and why:
// - Open addressing with linear probing over one flat array of 24-byte slots per partition,
//   kept at most 7/8 full. A slot holds the key's length, hash and count, and the key itself
//   when it has at most 4 code units, zero-filled: most occurrences in a text are of such short
//   words, and matching one then reads the slot and nothing else. A longer key's text lies in
//   the table's own store and the slot points to it; the text is only read when length and
//   hash both match. A small slot keeps a table of millions of keys small, which on first touch
//   of fresh memory is what costs. So does the high load: a partition doubles in size, and one
//   that holds between 3/4 and 7/8 of its slots would otherwise be twice as large. A lookup of
//   a key that is there stays within a cache line or two at that load, and an insert that runs
//   longer (some 30 slots near 7/8) reads lines that follow each other; the first touch of
//   twice the memory is what a count with many distinct words waits for.
// - For the library's own two comparers (final classes, recognised by type) the table inlines
//   their equality and hashes the word's "head" (quick::HeadOf in known_comparers.h: up to 8
//   code units read with two fixed loads, with bit 0x20 of each cleared for the
//   case-insensitive comparer: quick::CaseBlind) with a quick hash (quick::HashOf: one wide
//   multiply, as in MUM hash and wyhash) instead of running lookup3 on every occurrence. Only
//   the table sees that hash; GetHashCode() stays the published one. Any other comparer is
//   called through its interface, hash and all. The case-insensitive equality folds a head only
//   when its spelling differs from the key's; the lane folding in FoldAsciiLanes is the usual
//   SWAR range test.
// - Words are looked up in groups of 16: the probes of a group are made first and their slots
//   fetched ahead, so that the cache misses of a large table overlap instead of following
//   each other.
// - The top bits of the hash pick one of 2^partition_bits partitions, the low bits the slot in
//   it. Tables counted on several threads are merged partition by partition, each on its own
//   thread; every merge target is sized ahead for all it will get, because reinserting keys in
//   slot order into a smaller table of the same hash clusters them into long runs.
// - Tables that count pieces of a text out of order (TrackPieces()) also keep, beside the
//   slots, the piece each key was first seen in; merging them keeps the spelling of the earliest.
// - A longer key's text is copied once, when it first becomes a key, into a KeyStore; the words
//   counted may then go away. A short key lives in its slot, and moves with it: whoever keeps
//   key texts past the table copies the short ones out (Slot::text()).

#ifndef WORDCOUNT_INTERNAL_COUNT_TABLE_H_
#define WORDCOUNT_INTERNAL_COUNT_TABLE_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "internal/known_comparers.h"
#include "internal/large_array.h"
#include "internal/unit_buffer.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/comparer.h"

namespace wordcount::internal {

// Owns copies of key texts, in large blocks. Pointers it hands out stay valid for its life,
// moves included. Not copyable.
class KeyStore {
 public:
  KeyStore() = default;
  KeyStore(KeyStore&&) noexcept = default;
  KeyStore& operator=(KeyStore&&) noexcept = default;
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // Keys shorter than this are stored zero-filled to it, so that a short key can be read with
  // two fixed loads.
  static constexpr std::size_t kMinUnits = 8;

  // A copy of `text` (not empty) owned by this store, followed by zeros up to kMinUnits code
  // units. Throws std::bad_alloc.
  const char16_t* Add(std::u16string_view text) {
    const std::size_t units = std::max(text.size(), kMinUnits);
    if (units > left_) {
      if (units > kBlockUnits / 4) return Own(text);  // a long key gets a block of its own
      // The block is put in the list before it is used, so a failure here leaks nothing.
      blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(kBlockUnits));
      next_ = blocks_.back().get();
      left_ = kBlockUnits;
    }
    char16_t* copy = next_;
    std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    std::fill(copy + text.size(), copy + units, u'\0');
    next_ += units;
    left_ -= units;
    return copy;
  }

  // The number of blocks the store holds.
  std::size_t blocks() const { return blocks_.size(); }
  // Makes room to absorb stores of `blocks` blocks in all without allocating. Throws
  // std::bad_alloc.
  void ReserveToAbsorb(std::size_t blocks) { blocks_.reserve(blocks_.size() + blocks); }

  // Takes over every block of `other`, which is left empty. Allocates nothing within what
  // ReserveToAbsorb() made room for.
  void Absorb(KeyStore&& other) {
    blocks_.reserve(blocks_.size() + other.blocks_.size());
    for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
    other.blocks_.clear();
    other.next_ = nullptr;
    other.left_ = 0;
  }

 private:
  static constexpr std::size_t kBlockUnits = 32 * 1024;

  const char16_t* Own(std::u16string_view text) {
    blocks_.reserve(blocks_.size() + 1);
    auto block = std::make_unique_for_overwrite<char16_t[]>(text.size());
    std::memcpy(block.get(), text.data(), text.size() * sizeof(char16_t));
    blocks_.push_back(std::move(block));
    return blocks_.back().get();
  }

  std::vector<std::unique_ptr<char16_t[]>> blocks_;
  char16_t* next_ = nullptr;
  std::size_t left_ = 0;
};

// A key's length fits 32 bits: WordCutter refuses longer words, and Tally() longer texts.
inline constexpr std::uint64_t kMaxKeyUnits = 0xFFFFFFFF;

// Keys of up to this many code units are kept in their slots.
inline constexpr std::size_t kSlotUnits = 4;

struct Slot {
  // size <= kSlotUnits: the key, zero-filled; longer: the bytes of a pointer to its text.
  char16_t units[kSlotUnits];
  std::uint32_t size;
  std::uint32_t hash;
  std::uint64_t count;  // 0 marks an empty slot

  // The key's text. A short key's view points into this slot.
  std::u16string_view text() const {
    if (size <= kSlotUnits) return {units, size};
    const char16_t* data;
    std::memcpy(&data, units, sizeof data);
    return {data, size};
  }
};
static_assert(sizeof(Slot) == 24 && offsetof(Slot, units) == 0);

// What a lookup computes of a word once: its hash, and for the library's own comparers its
// head; each equality has the smallest of these that serves it (Equality::Probe), since a group
// of them is stored and read back on every word.
struct HashProbe {
  std::uint32_t hash;
};
struct HeadProbe {
  std::uint32_t hash;
  quick::Head head;
};
struct FoldedProbe {
  std::uint32_t hash;  // of the head under quick::CaseBlind
  quick::Head raw;     // the head as it is spelt (up to 8 code units only)
};

// The library's own comparers, inlined: their equality, and a quick hash of the head.
template <typename Comparer, typename Lanes>
struct Inlined {
  static constexpr bool kThreadSafe = true;
  // Every word equal to a key is spelt as the key: which occurrence came first never shows, so
  // pieces of a text may be counted in any order without remembering where keys were first seen
  // (CountTable::TrackPieces()).
  static constexpr bool kAnyOrder = std::is_same_v<Lanes, quick::Exact>;
  using Probe = std::conditional_t<std::is_same_v<Lanes, quick::Exact>, HeadProbe, FoldedProbe>;
  // `kPadded`: kPaddingUnits code units after the word may be read.
  template <bool kPadded = false>
  static Probe Of(std::u16string_view word) {
    if constexpr (std::is_same_v<Lanes, quick::Exact>) {
      const quick::Head head = kPadded ? quick::PaddedHeadOf(word.data(), word.size(), Lanes())
                                       : quick::HeadOf(word.data(), word.size(), Lanes());
      return {quick::HashOf(head, word.size()), head};
    } else {
      // Hashed case-blind, which is cheaper than folding and agrees with the equality; the
      // equality itself folds only when the spelling differs from the key's.
      const quick::CaseBlind blind;
      if (word.size() > 8) {
        const quick::Head head = quick::LongHeadOf(word.data(), word.size(), blind);
        return {quick::HashOf(head, word.size()), {}};
      }
      const quick::Head raw = kPadded
                                  ? quick::PaddedHeadOf(word.data(), word.size(), quick::Exact())
                                  : quick::HeadOf(word.data(), word.size(), quick::Exact());
      return {quick::HashOf({blind(raw.first), blind(raw.last)}, word.size()), raw};
    }
  }
  // Called for a stored key of the same hash. A key of up to 8 code units is zero-filled to 8,
  // in its slot or in the store (KeyStore), so its head is one or two fixed loads.
  static bool Equal(const Slot& stored, const Probe& probe, std::u16string_view word) {
    if (stored.size != word.size()) return false;
    if (word.size() <= 8) {
      // Without a branch on where the key lies: word lengths follow no pattern a branch
      // predictor could learn, so the address is picked with a mask (a conditional expression
      // here compiles to a branch). For a key in the slot, the second load reads the slot's own
      // size and hash, and the mask drops them.
      const std::uintptr_t in_slot = std::uintptr_t{0} - (word.size() <= kSlotUnits);
      std::uintptr_t stored_text;
      std::memcpy(&stored_text, stored.units, sizeof stored_text);
      const std::uintptr_t address =
          (reinterpret_cast<std::uintptr_t>(&stored) & in_slot) | (stored_text & ~in_slot);
      const auto* const text = reinterpret_cast<const unsigned char*>(address);
      quick::Head key;
      std::memcpy(&key.first, text, 8);
      std::memcpy(&key.last, text + 8, 8);
      key.last &= ~std::uint64_t{in_slot};
      if constexpr (std::is_same_v<Lanes, quick::Exact>) {
        return key == probe.head;
      } else {
        // Most occurrences repeat the spelling stored first, which needs no folding.
        if (probe.raw == key) return true;
        return FoldedEqual(key, probe.raw);
      }
    }
    if constexpr (std::is_same_v<Lanes, quick::Exact>) {
      return Comparer::LongEqual(stored.text().data(), word.data(), word.size());
    } else {
      return FoldedLongEqual(stored.text().data(), word);
    }
  }
  // The folding comparisons, out of the lookup loop, which would otherwise keep their constants
  // in registers that its own pointers need: most words take neither path.
  [[gnu::noinline]] static bool FoldedEqual(quick::Head key, quick::Head raw) {
    const Lanes lanes;
    return lanes(key.first) == lanes(raw.first) && lanes(key.last) == lanes(raw.last);
  }
  [[gnu::noinline]] static bool FoldedLongEqual(const char16_t* stored, std::u16string_view word) {
    return Comparer::LongEqual(stored, word.data(), word.size());
  }

  // The same without a probe's head.
  static bool EqualText(const Slot& stored, std::u16string_view word) {
    return stored.size == word.size() && Comparer::Equal(stored.text(), word);
  }
};

using InlinedExact = Inlined<DefaultStringComparer, quick::Exact>;
using InlinedFolded = Inlined<AsciiCaseInsensitive, quick::Folded>;

// Any other comparer, reached through its interface, on the thread that owns the count. Its
// Equals() alone decides, whatever the lengths: a comparer may hold texts of different lengths
// equal, as long as it hashes them alike.
struct ThroughInterface {
  static constexpr bool kThreadSafe = false;
  static constexpr bool kAnyOrder = false;
  using Probe = HashProbe;
  const IEqualityComparer& comparer;
  template <bool kPadded = false>
  Probe Of(std::u16string_view word) const {
    return {static_cast<std::uint32_t>(comparer.GetHashCode(word))};
  }
  bool Equal(const Slot& stored, const Probe&, std::u16string_view word) const {
    return comparer.Equals(stored.text(), word);
  }
  bool EqualText(const Slot& stored, std::u16string_view word) const {
    return comparer.Equals(stored.text(), word);
  }
};

// Calls action(equality) with the equality that serves `comparer`. The library's own comparers
// are final classes, so the type tells exactly what they do.
template <typename Action>
decltype(auto) WithEquality(const IEqualityComparer& comparer, Action&& action) {
  const std::type_info& type = typeid(comparer);
  if (type == typeid(DefaultStringComparer)) return action(InlinedExact());
  if (type == typeid(TCaseInsensitiveStringComparer)) return action(InlinedFolded());
  return action(ThroughInterface{comparer});
}

class CountTable {
 public:
  // 2^partition_bits partitions (at most 8 bits).
  explicit CountTable(unsigned partition_bits = 0)
      : parts_(std::size_t{1} << partition_bits), shift_(32 - partition_bits) {}
  CountTable(CountTable&&) noexcept = default;
  CountTable& operator=(CountTable&&) noexcept = default;
  CountTable(const CountTable&) = delete;
  CountTable& operator=(const CountTable&) = delete;

  std::size_t partitions() const { return parts_.size(); }
  // Distinct keys.
  std::size_t size() const {
    std::size_t n = 0;
    for (const Part& part : parts_) n += part.size;
    return n;
  }
  std::size_t size(std::size_t partition) const { return parts_[partition].size; }
  // Distinct keys of `partition` whose text lies in their slots (Slot::text()).
  std::size_t slot_keys(std::size_t partition) const { return parts_[partition].slot_keys; }
  bool empty() const { return size() == 0; }
  // The bytes that the slots of every partition take.
  std::size_t slot_bytes() const {
    std::size_t bytes = 0;
    for (const Part& part : parts_) bytes += part.slots.size() * sizeof(Slot);
    return bytes;
  }

  // Counts each of `words` in order. `kPadded`: every word is followed by kPaddingUnits readable
  // code units. No word may be longer than kMaxKeyUnits. Throws std::bad_alloc; the words before
  // the one that failed stay counted.
  template <bool kPadded, typename Equality>
  void Tally(std::span<const std::u16string_view> words, const Equality& equality) {
    constexpr std::size_t kGroup = 16;
    using Probe = typename Equality::Probe;
    struct Pending {
      Probe probe;
      Part* part;
    };
    Pending pending[kGroup];
    for (std::size_t first = 0; first < words.size(); first += kGroup) {
      const std::u16string_view* const group = words.data() + first;
      const std::size_t count = std::min(kGroup, words.size() - first);
      for (std::size_t k = 0; k < count; ++k) {
        const Probe probe = equality.template Of<kPadded>(group[k]);
        Part& part = PartOf(probe.hash);
        __builtin_prefetch(part.slots.data() + (probe.hash & part.mask));
        pending[k] = {probe, &part};
      }
      // Pointers rather than indices, and every call on a cold path: the loop then keeps what
      // it needs in registers.
      const std::u16string_view* word = group;
      for (const Pending* p = pending; p != pending + count; ++p, ++word) {
        Part& part = *p->part;
        if (part.size == part.limit) [[unlikely]]
          Grow(part, part.size + 1);
        Slot& slot = SlotFor(part, p->probe.hash, [&](const Slot& stored) {
          return equality.Equal(stored, p->probe, *word);
        });
        if (slot.count == 0) [[unlikely]]
          Insert(part, slot, *word, p->probe.hash);
        ++slot.count;
      }
    }
  }

  // Counts `count` occurrences of `word` (at most kMaxKeyUnits long). Throws std::overflow_error
  // when the key's count would pass 2^64 - 1, and std::bad_alloc; the table is then unchanged.
  template <typename Equality>
  void TallyOne(std::u16string_view word, std::uint64_t count, const Equality& equality) {
    if (count == 0) return;
    const auto probe = equality.template Of<false>(word);
    Part& part = PartOf(probe.hash);
    if (part.size == part.limit) Grow(part, part.size + 1);
    Slot& slot = SlotFor(part, probe.hash,
                         [&](const Slot& stored) { return equality.Equal(stored, probe, word); });
    if (slot.count == 0) {
      Insert(part, slot, word, probe.hash);
      slot.count = count;
    } else if (__builtin_add_overflow(slot.count, count, &slot.count)) {
      slot.count -= count;  // wrapped: back to what it was
      throw std::overflow_error("count past 2^64 - 1");
    }
  }

  // Pieces of a text up to this many can be told apart (SetPiece()).
  static constexpr std::size_t kMaxPieces = 256;

  // From now on every new key remembers the piece of text that it was first seen in (SetPiece()),
  // and MergePartition() keeps the spelling of the key seen in the earliest piece. Only for an
  // empty table, and for tables whose pieces are merged with tables that track them too.
  void TrackPieces() { track_pieces_ = true; }
  // The words tallied from now on come from piece `piece` (less than kMaxPieces).
  void SetPiece(std::size_t piece) { piece_ = static_cast<std::uint8_t>(piece); }
  // Forgets where the keys were first seen, and gives back the memory that took.
  void StopTrackingPieces() noexcept {
    track_pieces_ = false;
    for (Part& part : parts_) part.firsts = LargeArray<std::uint8_t>();
  }

  // Slots made ahead for a partition (RoomFor()), to be taken into use later (Use()).
  class Room {
   public:
    // Whether the slots have a mapping of their own, untouched until used; smaller ones come
    // cleared from the heap, already touched.
    bool mapped() const { return slots.mapped(); }

   private:
    friend class CountTable;
    LargeArray<Slot> slots;  // none when the partition has room enough
    LargeArray<std::uint8_t> firsts;
  };

  // Room for `keys` keys in all in `partition`, made now and used later: slots that the kernel
  // maps without touching them cost no memory until they are used. Throws std::bad_alloc; the
  // table is unchanged.
  Room RoomFor(std::size_t partition, std::size_t keys) const {
    const Part& part = parts_[partition];
    return keys > part.limit ? RoomIn(part, keys) : Room();
  }
  // Makes `partition` use `room`, made by RoomFor() for it: from then on it holds the keys that
  // RoomFor() was asked for without growing. Allocates nothing.
  void Use(std::size_t partition, Room&& room) noexcept {
    if (room.slots.size() != 0) MoveInto(parts_[partition], std::move(room));
  }

  // Adds the entries of partition `partition` of `later`, a table with as many partitions that
  // counted text after this one's: keys new here keep their text in `later`'s store. Touches
  // only that partition of each table, so partitions can be merged on threads of their own.
  template <typename Equality>
  void MergePartition(std::size_t partition, const CountTable& later, const Equality& equality) {
    Part& part = parts_[partition];
    const Part& from_part = later.parts_[partition];
    const std::size_t slots = from_part.slots.size();
    for (std::size_t n = 0; n < slots; ++n) {
      // The keys come in slot order, their places here are all over a large target: fetch the
      // place of a key some slots ahead, as Tally() does for its words.
      if (n + kMergeAhead < slots) {
        const Slot& ahead = from_part.slots[n + kMergeAhead];
        __builtin_prefetch(part.slots.data() + (ahead.hash & part.mask), 1);
      }
      const Slot& from = from_part.slots[n];
      if (from.count == 0) continue;
      if (part.size == part.limit) Grow(part, part.size + 1);
      const std::u16string_view word = from.text();
      // Keys from another table are told apart by their texts; most never meet an equal hash.
      Slot& slot = SlotFor(part, from.hash,
                           [&](const Slot& stored) { return equality.EqualText(stored, word); });
      if (slot.count == 0) {
        slot = from;
        Added(part, slot);
        if (track_pieces_) part.firsts[IndexOf(part, slot)] = from_part.firsts[n];
      } else {
        slot.count += from.count;
        if (track_pieces_ && from_part.firsts[n] < part.firsts[IndexOf(part, slot)]) {
          // Seen earlier in `later`: its spelling, of the same length, is the one that stays.
          std::memcpy(slot.units, from.units, sizeof slot.units);
          part.firsts[IndexOf(part, slot)] = from_part.firsts[n];
        }
      }
    }
  }

  // Moves the entries of `partition` to the front of its slots, in slot order, and gives back
  // the memory of the slots after them where it can (LargeArray::Shrink()): what is left takes
  // little more room than the rows made of it. The partition keeps its entries, in the same
  // order for ForEachEntryIn(), and stays usable: the first lookup in it rebuilds its slots.
  // Touches only that partition.
  // Only a partition whose slots have a mapping of their own is packed: any other would give
  // nothing back.
  void PackPartition(std::size_t partition) noexcept {
    Part& part = parts_[partition];
    if (!part.slots.mapped()) return;
    Slot* const slots = part.slots.data();
    const bool firsts = part.firsts.size() != 0;
    std::size_t packed = 0;
    for (std::size_t n = 0; n < part.slots.size(); ++n) {
      if (slots[n].count == 0) continue;
      if (firsts) part.firsts[packed] = part.firsts[n];
      slots[packed++] = slots[n];
    }
    part.slots.Shrink(packed);
    part.firsts.Shrink(packed);
    part.mask = 0;        // what a prefetch ahead of the growth reads stays inside the slots
    part.limit = packed;  // full: Tally(), TallyOne(), MergePartition() and Use() grow it first
  }

  // Gives back the slots of `partition`, which is left empty; the key texts stay. Touches only
  // that partition.
  void ReleasePartition(std::size_t partition) noexcept { parts_[partition] = Part(); }

  // Makes room to keep the key texts of all of `later` without allocating. Throws
  // std::bad_alloc.
  void ReserveToAbsorb(std::span<const CountTable> later) {
    std::size_t blocks = 0;
    for (const CountTable& table : later) blocks += table.store_.blocks();
    store_.ReserveToAbsorb(blocks);
  }

  // Keeps the key texts of `later` alive with this table's (after MergePartition). Allocates
  // nothing within what ReserveToAbsorb() made room for.
  void AbsorbStore(CountTable&& later) { store_.Absorb(std::move(later.store_)); }

  // The slots of one partition, empty ones (a count of 0) among them.
  std::span<const Slot> SlotsIn(std::size_t partition) const {
    const LargeArray<Slot>& slots = parts_[partition].slots;
    return {slots.data(), slots.size()};
  }

  // Calls f(slot) for every entry of one partition, in slot order.
  template <typename F>
  void ForEachEntryIn(std::size_t partition, F f) const {
    for (const Slot& slot : parts_[partition].slots) {
      if (slot.count != 0) f(slot);
    }
  }

  KeyStore TakeStore() && { return std::move(store_); }

 private:
  struct Part {
    std::size_t mask = 0;    // slots.size() - 1 (0 once packed)
    std::size_t limit = 0;   // the number of keys that fills it to 7/8
    LargeArray<Slot> slots;  // a power of two in size, until packed
    std::size_t size = 0;
    std::size_t slot_keys = 0;  // keys of up to kSlotUnits code units
    // With TrackPieces(), beside each slot: the piece its key was first seen in.
    LargeArray<std::uint8_t> firsts;
  };

  static std::size_t IndexOf(const Part& part, const Slot& slot) {
    return static_cast<std::size_t>(&slot - part.slots.data());
  }

  // Puts the new key `word` into the empty `slot` of `part`, with a count of 0. Throws
  // std::bad_alloc, leaving the slot empty.
  [[gnu::noinline, gnu::cold]] void Insert(Part& part, Slot& slot, std::u16string_view word,
                                           std::uint32_t hash) {
    slot = NewSlot(word, hash);
    Added(part, slot);
    if (track_pieces_) part.firsts[IndexOf(part, slot)] = piece_;
  }

  static void Added(Part& part, const Slot& slot) {
    ++part.size;
    part.slot_keys += slot.size <= kSlotUnits ? 1 : 0;
  }

  // A slot for a new key `word`, which a longer key's text copied into the store. Throws
  // std::bad_alloc, before any slot has changed.
  Slot NewSlot(std::u16string_view word, std::uint32_t hash) {
    Slot slot{{}, static_cast<std::uint32_t>(word.size()), hash, 0};
    if (word.size() <= kSlotUnits) {
      // An empty view may have no storage at all; memcpy must not see its null pointer.
      if (!word.empty()) std::memcpy(slot.units, word.data(), word.size() * sizeof(char16_t));
    } else {
      const char16_t* const data = store_.Add(word);
      std::memcpy(slot.units, &data, sizeof data);
    }
    return slot;
  }

  Part& PartOf(std::uint32_t hash) { return parts_[std::uint64_t{hash} >> shift_]; }

  // The slot of the key that `equal` holds equal to the word looked up (it is asked only of
  // stored keys of the same hash), or the empty slot where that word would go.
  template <typename Equal>
  __attribute__((always_inline)) static Slot& SlotFor(Part& part, std::uint32_t hash,
                                                      const Equal& equal) {
    const std::size_t mask = part.mask;
    auto* const slots = part.slots.data();
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      auto& slot = slots[i];
      if (slot.count == 0) return slot;
      if (slot.hash == hash && equal(slot)) return slot;
    }
  }

  // Resizes `part` to hold `keys` keys at a load of at most 7/8. Throws std::bad_alloc, leaving
  // `part` as it was.
  [[gnu::noinline]] void Grow(Part& part, std::size_t keys) { MoveInto(part, RoomIn(part, keys)); }

  // New slots for `part` to hold `keys` keys at a load of at most 7/8, not yet used. Throws
  // std::bad_alloc.
  Room RoomIn(const Part& part, std::size_t keys) const {
    // A packed partition (PackPartition()) may have any number of slots.
    std::size_t slots = std::bit_ceil(std::max<std::size_t>(part.slots.size(), kInitialSlots));
    while (keys * 8 > slots * 7) slots *= 2;
    Room room;
    room.slots = LargeArray<Slot>(slots, LargeArray<Slot>::Fill::kZeroed);  // zeros: empty slots
    if (track_pieces_) {
      room.firsts = LargeArray<std::uint8_t>(slots, LargeArray<std::uint8_t>::Fill::kUninitialised);
    }
    return room;
  }

  // Moves the entries of `part` into `room`, which becomes its slots.
  void MoveInto(Part& part, Room&& room) noexcept {
    LargeArray<Slot> bigger = std::move(room.slots);
    LargeArray<std::uint8_t> firsts = std::move(room.firsts);
    const std::size_t slots = bigger.size();
    const std::size_t mask = slots - 1;
    for (std::size_t n = 0; n < part.slots.size(); ++n) {
      const Slot& slot = part.slots[n];
      if (slot.count == 0) continue;
      std::size_t i = slot.hash & mask;
      while (bigger[i].count != 0) i = (i + 1) & mask;
      bigger[i] = slot;
      if (track_pieces_) firsts[i] = part.firsts[n];
    }
    part.slots = std::move(bigger);
    part.firsts = std::move(firsts);
    part.mask = mask;
    part.limit = slots / 8 * 7;
  }

  static constexpr std::size_t kInitialSlots = 64;
  // How far ahead of its slot MergePartition() fetches a key's place.
  static constexpr std::size_t kMergeAhead = 16;

  std::vector<Part> parts_;
  unsigned shift_;
  KeyStore store_;
  bool track_pieces_ = false;
  std::uint8_t piece_ = 0;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_INTERNAL_COUNT_TABLE_H_
