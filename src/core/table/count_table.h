// CountTable: the hash table behind every count (internal to the core).
//
// How a lookup works, and why:
// - Open addressing with linear probing over one flat array of 20-byte slots per partition,
//   kept at most 7/8 full. A slot holds the key's tag (a hash with the key's size class in its
//   low bits) and count, and under the library's own comparers the key itself when it has at
//   most 4 code units, zero-filled: most occurrences in a text are of such short words, and
//   matching one then reads the slot and nothing else. A longer key's text (and under any other
//   comparer every key's) lies in the table's own store and the slot holds a
//   reference to it with its size (KeyStore::Ref); the text is only read when the tags match.
//   A small slot keeps a table of millions of keys small, which on first touch of fresh memory
//   is what costs. So does the high load: a partition doubles in size, and one that holds
//   between 3/4 and 7/8 of its slots would otherwise be twice as large. A lookup of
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
// - The tag's low bits above the size class pick one of 2^partition_bits partitions; the tag
//   scaled to the partition's number of slots is a key's place in it (HomeOf()), so that the
//   slots of every table lie in the order of the tag, and a partition may have any number of
//   slots. Tables counted on several threads are merged partition by partition, and each
//   partition by every thread at once, a stretch of its slots each (MergeStretch()): a stretch's
//   entries lie in the same stretch of every other table's slots. So a merge touches one target
//   at a time, and gives back each partition of the tables merged as soon as it is done. Every
//   merge target is sized ahead for all it will get, since it cannot grow while its stretches
//   are merged, and to no more than that at 7/8: with many distinct words, most of them are in
//   one table only.
// - Tables that count pieces of a text out of order (TrackPieces()) also keep, beside the
//   slots, the piece each key was first seen in; merging them keeps the spelling of the earliest.
// - A longer key's text is copied once, when it first becomes a key, into a KeyStore; the words
//   counted may then go away. A short key lives in its slot, and moves with it: whoever keeps
//   key texts past the table copies the short ones out (Slot::text()).

#ifndef WORDCOUNT_TABLE_COUNT_TABLE_H_
#define WORDCOUNT_TABLE_COUNT_TABLE_H_

#include <algorithm>
#include <atomic>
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

#include "base/large_array.h"
#include "compare/known_comparers.h"
#include "decode/unit_buffer.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/comparer.h"

namespace wordcount::internal {

// Owns copies of key texts, in large blocks. The references it hands out (Ref) stay valid for
// its life, moves included. Not copyable.
class KeyStore {
 public:
  KeyStore() = default;
  KeyStore(KeyStore&&) noexcept = default;
  KeyStore& operator=(KeyStore&&) noexcept = default;
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // A short key is read with two fixed loads of 8 bytes each (kMinUnits code units), which may
  // reach past its end into the next key or into zeros that follow the last one.
  static constexpr std::size_t kMinUnits = 8;

  // A key text in 8 bytes: its address in the low kAddressBits bits, where every address of a
  // user process lies on x86-64 and AArch64 Linux, and its size in the bits above, or, for a
  // text of kSizeInHeader code units or more, kSizeInHeader, with the size in the 8 bytes
  // before the text.
  using Ref = std::uint64_t;
  static constexpr unsigned kAddressBits = 48;
  static constexpr std::uint64_t kSizeInHeader = 0xFFFF;

  // The text that `ref`, from Add(), refers to.
  static std::u16string_view Text(Ref ref) {
    const auto* const data = reinterpret_cast<const char16_t*>(AddressOf(ref));
    std::uint64_t size = ref >> kAddressBits;
    if (size == kSizeInHeader) std::memcpy(&size, data - kHeaderUnits, sizeof size);
    return {data, static_cast<std::size_t>(size)};
  }
  // The same text's size when it is below kSizeInHeader; kSizeInHeader otherwise.
  static std::size_t ShortSize(Ref ref) { return static_cast<std::size_t>(ref >> kAddressBits); }
  // Where the text lies.
  static std::uintptr_t AddressOf(Ref ref) {
    return static_cast<std::uintptr_t>(ref & kAddressMask);
  }

  // A copy of `text` owned by this store, followed by kMinUnits code units that are zeros or
  // the next key's. Throws std::bad_alloc.
  Ref Add(std::u16string_view text) {
    const std::size_t units = text.size();
    if (units + kMinUnits > left_) {
      // A long key gets a block of its own, and the only texts with a size header are long.
      static_assert(kBlockUnits / 4 < kSizeInHeader);
      if (units > kBlockUnits / 4) return Own(text);
      // The block is put in the list before it is used, so a failure here leaks nothing.
      blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(kBlockUnits));
      next_ = blocks_.back().get();
      left_ = kBlockUnits;
    }
    char16_t* copy = next_;
    // An empty view may have no storage at all; memcpy must not see its null pointer.
    if (units != 0) std::memcpy(copy, text.data(), units * sizeof(char16_t));
    std::fill(copy + units, copy + units + kMinUnits, u'\0');
    next_ += units;
    left_ -= units;
    return RefTo(copy, units);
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
  static constexpr std::uint64_t kAddressMask = (std::uint64_t{1} << kAddressBits) - 1;
  static constexpr std::size_t kHeaderUnits = sizeof(std::uint64_t) / sizeof(char16_t);

  // Throws std::bad_alloc for an address that does not fit kAddressBits, which Linux gives a
  // process only when asked to.
  static Ref RefTo(const char16_t* data, std::size_t units) {
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    if ((address & ~kAddressMask) != 0) throw std::bad_alloc();
    return address | std::min<std::uint64_t>(units, kSizeInHeader) << kAddressBits;
  }

  Ref Own(std::u16string_view text) {
    blocks_.reserve(blocks_.size() + 1);
    const std::uint64_t units = text.size();
    auto block = std::make_unique_for_overwrite<char16_t[]>(kHeaderUnits + units);
    std::memcpy(block.get(), &units, sizeof units);
    std::memcpy(block.get() + kHeaderUnits, text.data(), units * sizeof(char16_t));
    const Ref ref = RefTo(block.get() + kHeaderUnits, units);
    blocks_.push_back(std::move(block));
    return ref;
  }

  std::vector<std::unique_ptr<char16_t[]>> blocks_;
  char16_t* next_ = nullptr;
  std::size_t left_ = 0;
};

// A key's length fits 32 bits: WordCutter refuses longer words, and Tally() longer texts.
inline constexpr std::uint64_t kMaxKeyUnits = 0xFFFFFFFF;

// Keys of up to this many code units are kept in their slots, under the library's own comparers.
inline constexpr std::size_t kSlotUnits = 4;

// A slot's tag is the table's hash of its key with the key's size class in its low kClassBits
// bits: the size itself for a key kept in the slot (up to kSlotUnits code units), kOutOfLine for
// one whose text lies in the store, its size in its reference (KeyStore::Ref). Equal tags then
// mean equal sizes for the keys in slots, and a slot needs no field of its own for the size.
inline constexpr unsigned kClassBits = 3;
inline constexpr std::uint32_t kClassMask = (1u << kClassBits) - 1;
inline constexpr std::uint32_t kOutOfLine = kSlotUnits + 1;

// The tag of a key of `size` code units whose hash is `hash`, kept in its slot when short.
inline std::uint32_t TagOf(std::uint32_t hash, std::size_t size) {
  return (hash & ~kClassMask) | static_cast<std::uint32_t>(std::min<std::size_t>(size, kOutOfLine));
}

// 20 bytes: the count is two 4-byte words, read and written as one (count(), set_count()), so
// that the slot needs no alignment of 8.
struct Slot {
  // A key of the tag's size class up to kSlotUnits: the key, zero-filled; otherwise the bytes of
  // a KeyStore::Ref to its text.
  char16_t units[kSlotUnits];
  std::uint32_t tag;
  std::uint32_t count_words[2];  // 0 marks an empty slot

  std::uint64_t count() const {
    std::uint64_t count;
    std::memcpy(&count, count_words, sizeof count);
    return count;
  }
  void set_count(std::uint64_t count) { std::memcpy(count_words, &count, sizeof count); }
  bool empty() const { return count() == 0; }

  // Whether the key lies in this slot.
  bool in_slot() const { return (tag & kClassMask) <= kSlotUnits; }
  KeyStore::Ref ref() const {
    KeyStore::Ref ref;
    std::memcpy(&ref, units, sizeof ref);
    return ref;
  }
  // The key's text. A short key's view points into this slot.
  std::u16string_view text() const {
    if (in_slot()) return {units, tag & kClassMask};
    return KeyStore::Text(ref());
  }
};
static_assert(sizeof(Slot) == 20 && offsetof(Slot, units) == 0);
static_assert(sizeof(KeyStore::Ref) == sizeof Slot::units);

// What a lookup computes of a word once: its tag, and for the library's own comparers its
// head; each equality has the smallest of these that serves it (Equality::Probe), since a group
// of them is stored and read back on every word.
struct HashProbe {
  std::uint32_t tag;
};
struct HeadProbe {
  std::uint32_t tag;
  quick::Head head;
};
struct FoldedProbe {
  std::uint32_t tag;  // of a hash of the head under quick::CaseBlind
  quick::Head raw;    // the head as it is spelt (up to 8 code units only)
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
      return {TagOf(quick::HashOf(head, word.size()), word.size()), head};
    } else {
      // Hashed case-blind, which is cheaper than folding and agrees with the equality; the
      // equality itself folds only when the spelling differs from the key's.
      const quick::CaseBlind blind;
      if (word.size() > 8) {
        const quick::Head head = quick::LongHeadOf(word.data(), word.size(), blind);
        return {TagOf(quick::HashOf(head, word.size()), word.size()), {}};
      }
      const quick::Head raw = kPadded
                                  ? quick::PaddedHeadOf(word.data(), word.size(), quick::Exact())
                                  : quick::HeadOf(word.data(), word.size(), quick::Exact());
      return {TagOf(quick::HashOf({blind(raw.first), blind(raw.last)}, word.size()), word.size()),
              raw};
    }
  }
  // Called for a stored key of the same tag, so of the same size when it lies in its slot. A key
  // of up to 8 code units is read with two fixed loads of 8 code units, in its slot or in the
  // store (KeyStore, which keeps 8 readable units after each key), and what lies past its units
  // is masked off.
  static bool Equal(const Slot& stored, const Probe& probe, std::u16string_view word) {
    const KeyStore::Ref ref = stored.ref();  // the key's own units when it lies in the slot
    if (word.size() <= 8) {
      // Without a branch on where the key lies: word lengths follow no pattern a branch
      // predictor could learn, so the address is picked with a mask (a conditional expression
      // here compiles to a branch), and the size of a key out of line is checked along with it.
      // For a key in the slot, the second load reads the slot's own tag and count, and the mask
      // drops them.
      const bool short_word = word.size() <= kSlotUnits;
      if (!short_word & (KeyStore::ShortSize(ref) != word.size())) return false;
      const std::uintptr_t in_slot = std::uintptr_t{0} - short_word;
      const std::uintptr_t address = (reinterpret_cast<std::uintptr_t>(&stored) & in_slot) |
                                     (KeyStore::AddressOf(ref) & ~in_slot);
      const auto* const text = reinterpret_cast<const unsigned char*>(address);
      quick::Head key;
      std::memcpy(&key.first, text, 8);
      std::memcpy(&key.last, text + 8, 8);
      // What lies past the word's units: the slot's own tag and count, or the next key's units.
      key.last &= quick::kKeep[word.size()][1];
      if constexpr (std::is_same_v<Lanes, quick::Exact>) {
        return key == probe.head;
      } else {
        // Most occurrences repeat the spelling stored first, which needs no folding.
        if (probe.raw == key) return true;
        return FoldedEqual(key, probe.raw);
      }
    }
    const std::u16string_view key = KeyStore::Text(ref);
    if (key.size() != word.size()) return false;
    if constexpr (std::is_same_v<Lanes, quick::Exact>) {
      return Comparer::LongEqual(key.data(), word.data(), word.size());
    } else {
      return FoldedLongEqual(key.data(), word);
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
    const std::u16string_view key = stored.text();
    return key.size() == word.size() && Comparer::Equal(key, word);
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
    // A slot's place is the hash's top bits (CountTable::HomeOf()), which a comparer's own hash
    // need not spread: multiplied by an odd constant (Fibonacci hashing), every bit of it does.
    // Equal hashes stay equal. Every key is out of line, since keys of different sizes may be
    // equal: the tag is then the same for all sizes.
    const std::uint32_t hash = static_cast<std::uint32_t>(comparer.GetHashCode(word)) * 0x9E3779B9u;
    return {(hash & ~kClassMask) | kOutOfLine};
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
      : parts_(std::size_t{1} << partition_bits), part_mask_((1u << partition_bits) - 1) {}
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
      std::size_t home;  // the place of the word's key, until the partition grows
    };
    Pending pending[kGroup];
    for (std::size_t first = 0; first < words.size(); first += kGroup) {
      const std::u16string_view* const group = words.data() + first;
      const std::size_t count = std::min(kGroup, words.size() - first);
      for (std::size_t k = 0; k < count; ++k) {
        const Probe probe = equality.template Of<kPadded>(group[k]);
        Part& part = PartOf(probe.tag);
        const std::size_t home = HomeOf(part, probe.tag);
        __builtin_prefetch(part.slots.data() + home);
        pending[k] = {probe, &part, home};
      }
      // Pointers rather than indices, and every call on a cold path: the loop then keeps what
      // it needs in registers.
      const std::u16string_view* word = group;
      bool grown = false;  // then the places worked out ahead may be out of date
      for (const Pending* p = pending; p != pending + count; ++p, ++word) {
        Part& part = *p->part;
        if (part.size == part.limit) [[unlikely]] {
          Grow(part, part.size + 1);
          grown = true;
        }
        const std::size_t home = grown ? HomeOf(part, p->probe.tag) : p->home;
        Slot& slot = SlotFrom(part, home, p->probe.tag, [&](const Slot& stored) {
          return equality.Equal(stored, p->probe, *word);
        });
        if (slot.empty()) [[unlikely]]
          Insert(part, slot, *word, p->probe.tag);
        slot.set_count(slot.count() + 1);
      }
    }
  }

  // Counts `count` occurrences of `word` (at most kMaxKeyUnits long). Throws std::overflow_error
  // when the key's count would pass 2^64 - 1, and std::bad_alloc; the table is then unchanged.
  template <typename Equality>
  void TallyOne(std::u16string_view word, std::uint64_t count, const Equality& equality) {
    if (count == 0) return;
    const auto probe = equality.template Of<false>(word);
    Part& part = PartOf(probe.tag);
    if (part.size == part.limit) Grow(part, part.size + 1);
    Slot& slot = SlotFor(part, probe.tag,
                         [&](const Slot& stored) { return equality.Equal(stored, probe, word); });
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

 private:
  struct Part {
    std::size_t limit = 0;  // the number of keys that fills it to 7/8
    // Until packed, every entry lies at its place (HomeOf()) or in the slots that follow it.
    bool placed = true;
    LargeArray<Slot> slots;  // as many as RoomIn() made, or fewer once packed
    std::size_t size = 0;
    std::size_t slot_keys = 0;  // keys whose text lies in their slots (Slot::in_slot())
    // With TrackPieces(), beside each slot: the piece its key was first seen in.
    LargeArray<std::uint8_t> firsts;
  };

 public:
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
    Part part;
  };

  // Room for `keys` keys in all in `partition`, made now and used later: slots that the kernel
  // maps without touching them cost no memory until they are used. Throws std::bad_alloc; the
  // table is unchanged.
  Room RoomFor(std::size_t partition, std::size_t keys) const {
    const Part& part = parts_[partition];
    return keys > part.limit ? RoomIn(keys) : Room();
  }
  // Makes `partition` use `room`, made by RoomFor() for it: from then on it holds the keys that
  // RoomFor() was asked for without growing. Allocates nothing.
  void Use(std::size_t partition, Room&& room) noexcept {
    if (room.size() != 0) MoveInto(parts_[partition], std::move(room));
  }
  // Makes `partition` use the empty slots of `room`, made by RoomFor() for it, without moving
  // its entries: `room` holds them from then on, for MergeStretch() and MergeRest() to add back
  // as the first of the tables they merge. Allocates nothing.
  void Take(std::size_t partition, Room& room) noexcept {
    if (room.size() != 0) std::swap(parts_[partition], room.part);
  }

  // Whether new keys remember the piece they were first seen in (TrackPieces()).
  bool tracks_pieces() const { return track_pieces_; }

  // Adds the entries of `later`, tables with as many partitions that counted text after this
  // one's, and after one another, key by key: each key is looked up here, and a longer key new
  // here has its text copied into this table's store, so that `later`, stores and all, can go.
  // The stretches of MergeStretch() walk this table's slots whole: for tables of fewer keys than
  // this one, looking their keys up costs less, and a corpus of many small inputs then keeps
  // none of their stores alive. No table may track pieces. On one thread. `later` is left to be
  // dropped: its slots may refer to texts of this table's store. Throws std::bad_alloc; this table
  // then holds the entries it held (and maybe some unused texts in its store).
  template <typename Equality>
  void MergeKeyByKey(std::span<CountTable> later, const Equality& equality) {
    for (std::size_t p = 0; p < parts_.size(); ++p) {
      std::size_t keys = parts_[p].size;
      for (const CountTable& table : later) keys += table.parts_[p].size;
      if (keys > parts_[p].limit) Grow(parts_[p], keys);
    }
    auto slot_here = [&](Part& part, const Slot& from) -> Slot& {
      const std::u16string_view text = from.text();
      return SlotFor(part, from.tag,
                     [&](const Slot& stored) { return equality.EqualText(stored, text); });
    };
    // The texts first, the only step that allocates: a new key's slot in `later` then refers to
    // its copy here.
    for (CountTable& table : later) {
      for (std::size_t p = 0; p < parts_.size(); ++p) {
        for (Slot& from : table.parts_[p].slots) {
          if (from.empty() || from.in_slot() || !slot_here(parts_[p], from).empty()) continue;
          const KeyStore::Ref ref = store_.Add(from.text());
          std::memcpy(from.units, &ref, sizeof ref);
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
            Added(parts_[p], slot);
          } else {
            slot.set_count(slot.count() + from.count());
          }
        }
      }
    }
  }

  // Adds the entries of partition `partition` of `later`, a table with as many partitions that
  // counted text after this one's: keys new here keep their text in `later`'s store. Gives back
  // `later`'s slots of that partition. Touches only that partition of each table, so partitions
  // can be merged on threads of their own. Throws std::bad_alloc before anything has changed
  // when the partition has no room for every key of `later`'s.
  template <typename Equality>
  void MergePartition(std::size_t partition, CountTable& later, const Equality& equality) {
    Room room = RoomFor(partition, size(partition) + later.size(partition));
    Take(partition, room);
    MergeStretch(partition, room, std::span<const CountTable>(&later, 1), 0, 1, equality);
    MergeRest(partition, room, std::span(&later, 1), 1, equality);
  }

  // One partition is merged from several threads at once by cutting its slots into stretches.
  // MergeStretch(p, previous, later, s, stretches) adds, from what the partition held before it
  // took `previous` (Take()) and then from partition p of each of `later` in order (tables with
  // as many partitions that counted text after this one's, and after one another), every entry
  // whose place here lies in stretch s, as long as its probe stays within the stretch: the calls
  // for different stretches write to different slots, and may run at once. A key's place
  // follows from its tag alone, and slots are in the order of the tag's top bits in every
  // table, so a stretch finds its entries in the same stretch of the others' slots. The equal
  // keys of an entry have its place, so they are met in the order they would be one table after
  // the other. An entry whose probe reached its stretch's end is left for MergeRest(), which adds
  // it on one thread once every stretch is done. The partition must have room for every key
  // (RoomFor() and Take() or Use()), since neither grows it. Allocates nothing, and throws nothing
  // that `equality` does not: a caller's comparer must not throw (FrequencyTable), since the
  // partition would then be left half merged.
  template <typename Equality>
  void MergeStretch(std::size_t partition, const Room& previous, std::span<const CountTable> later,
                    std::size_t stretch, std::size_t stretches, const Equality& equality) {
    Part& part = parts_[partition];
    const auto bounds = StretchOf(part, stretch, stretches);
    const std::size_t begin = bounds.first;
    const std::size_t end = bounds.second;
    Slot* const target = part.slots.data();
    NewKeys added;
    ForEachSource(partition, previous, later, [&](const Part& from_part) {
      // A stretch's entries lie all over its slots: the places of a group of them are fetched
      // first, as Tally() does for its words.
      constexpr std::size_t kGroup = 16;
      std::size_t group[kGroup];
      std::size_t grouped = 0;
      auto add_group = [&] {
        for (std::size_t k = 0; k < grouped; ++k) {
          const Slot& from = from_part.slots[group[k]];
          const std::u16string_view word = from.text();
          for (std::size_t i = HomeOf(part, from.tag); i < end; ++i) {
            const Slot& slot = target[i];
            if (slot.empty() || (slot.tag == from.tag && equality.EqualText(slot, word))) {
              MergeEntry(part, i, from, from_part.firsts, group[k], added);
              break;
            }
          }
        }
        grouped = 0;
      };
      ForEachPlacedIn(from_part, part, begin, end, [&](std::size_t n, std::size_t home) {
        __builtin_prefetch(target + home, 1);
        group[grouped++] = n;
        if (grouped == kGroup) add_group();
      });
      add_group();
    });
    added.Into(part);
  }

  // Adds the entries that MergeStretch() left, with the partition cut into `stretches`
  // stretches, in the same order, and gives back `previous` and `later`'s slots of the partition.
  // On one thread, after every MergeStretch() of the partition. Allocates nothing, and throws
  // nothing that `equality` does not (MergeStretch()).
  template <typename Equality>
  void MergeRest(std::size_t partition, Room& previous, std::span<CountTable> later,
                 std::size_t stretches, const Equality& equality) {
    Part& part = parts_[partition];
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
      ForEachSource(partition, previous, later, [&](const Part& from_part) {
        ForEachPlacedIn(from_part, part, run, end, [&](std::size_t n, std::size_t home) {
          const Slot& from = from_part.slots[n];
          const std::u16string_view word = from.text();
          auto equal = [&](const Slot& stored) { return equality.EqualText(stored, word); };
          // Added by MergeStretch() if its key lies between its place and the stretch's end.
          for (std::size_t i = home; i < end && !part.slots[i].empty(); ++i) {
            if (part.slots[i].tag == from.tag && equal(part.slots[i])) return;
          }
          MergeEntry(part, IndexOf(part, SlotFor(part, from.tag, equal)), from, from_part.firsts, n,
                     added);
        });
      });
    }
    added.Into(part);
    previous = Room();
    for (CountTable& table : later) table.ReleasePartition(partition);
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
      if (slots[n].empty()) continue;
      if (firsts) part.firsts[packed] = part.firsts[n];
      slots[packed++] = slots[n];
    }
    part.slots.Shrink(packed);
    part.firsts.Shrink(packed);
    part.placed = false;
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

  KeyStore TakeStore() && { return std::move(store_); }

 private:
  static std::size_t IndexOf(const Part& part, const Slot& slot) {
    return static_cast<std::size_t>(&slot - part.slots.data());
  }

  // The place of a key of tag `tag` in `part`: the tag scaled to the number of slots, so that
  // slots are in the order of the tag whatever their number (RoomIn() keeps it below 2^32).
  static std::size_t HomeOf(const Part& part, std::uint32_t tag) {
    return static_cast<std::size_t>((std::uint64_t{tag} * part.slots.size()) >> 32);
  }
  // The slot after slot `i`, round the end.
  static std::size_t Next(const Part& part, std::size_t i) {
    return i + 1 == part.slots.size() ? 0 : i + 1;
  }

  // Slots [first, second) of `part` are stretch `stretch` of `stretches`.
  static std::pair<std::size_t, std::size_t> StretchOf(const Part& part, std::size_t stretch,
                                                       std::size_t stretches) {
    const std::size_t slots = part.slots.size();
    return {slots * stretch / stretches, slots * (stretch + 1) / stretches};
  }

  // Calls f(source) for every partition a merge of `partition` adds from, in order: what it
  // held before it took `previous`, then that partition of each of `later`.
  template <typename F>
  static void ForEachSource(std::size_t partition, const Room& previous,
                            std::span<const CountTable> later, F f) {
    if (previous.size() != 0) f(previous.part);
    for (const CountTable& table : later) f(table.parts_[partition]);
  }

  // Calls f(n, home) for every entry n of `from` (another table's partition) whose place `home`
  // in `part` lies in [begin, end). Reads only the slots of `from` where such entries can lie:
  // from the first place of its own that maps into [begin, end) to the first empty slot after
  // the last, round the end of its slots.
  template <typename F>
  static void ForEachPlacedIn(const Part& from, const Part& part, std::size_t begin,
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
      const std::size_t home = HomeOf(part, slot.tag);
      if (home >= begin && home < end) f(n, home);
      return true;
    };
    for (std::size_t n = first; n < last; ++n) visit(n);
    if (last - first == size) return;
    // Entries pushed past the last place follow it without a gap.
    for (std::size_t n = last == size ? 0 : last, left = size - (last - first);
         left != 0 && visit(n); n = Next(from, n), --left) {
    }
  }

  // The keys a merge adds to a partition, counted apart on each thread that adds them.
  struct NewKeys {
    std::size_t keys = 0;
    std::size_t slot_keys = 0;
    void Count(const Slot& slot) {
      ++keys;
      slot_keys += slot.in_slot() ? 1 : 0;
    }
    void Into(Part& part) const {
      std::atomic_ref(part.size).fetch_add(keys, std::memory_order_relaxed);
      std::atomic_ref(part.slot_keys).fetch_add(slot_keys, std::memory_order_relaxed);
    }
  };

  // Merges `from`, entry `n` of another table's partition whose firsts are `from_firsts`, into
  // slot `i` of `part`: an empty slot takes it as one of the new keys `added`; the equal key
  // there adds its count (AddTo()).
  [[gnu::always_inline]] void MergeEntry(Part& part, std::size_t i, const Slot& from,
                                         const LargeArray<std::uint8_t>& from_firsts, std::size_t n,
                                         NewKeys& added) {
    Slot& slot = part.slots[i];
    if (!slot.empty()) {
      AddTo(part, i, from, from_firsts, n);
      return;
    }
    slot = from;
    added.Count(slot);
    if (track_pieces_) part.firsts[i] = from_firsts[n];
  }

  // Adds the count of `from`, entry `n` of another table's partition whose firsts are
  // `from_firsts`, to the equal key in slot `i` of `part`.
  void AddTo(Part& part, std::size_t i, const Slot& from,
             const LargeArray<std::uint8_t>& from_firsts, std::size_t n) {
    Slot& slot = part.slots[i];
    slot.set_count(slot.count() + from.count());
    if (track_pieces_ && from_firsts[n] < part.firsts[i]) {
      // Seen earlier in the other table: its spelling, of the same length, is the one that stays.
      std::memcpy(slot.units, from.units, sizeof slot.units);
      part.firsts[i] = from_firsts[n];
    }
  }

  // Puts the new key `word` into the empty `slot` of `part`, with a count of 0. Throws
  // std::bad_alloc, leaving the slot empty.
  [[gnu::noinline, gnu::cold]] void Insert(Part& part, Slot& slot, std::u16string_view word,
                                           std::uint32_t tag) {
    slot = NewSlot(word, tag);
    Added(part, slot);
    if (track_pieces_) part.firsts[IndexOf(part, slot)] = piece_;
  }

  static void Added(Part& part, const Slot& slot) {
    ++part.size;
    part.slot_keys += slot.in_slot() ? 1 : 0;
  }

  // A slot for a new key `word`, which a longer key's text copied into the store. Throws
  // std::bad_alloc, before any slot has changed.
  Slot NewSlot(std::u16string_view word, std::uint32_t tag) {
    Slot slot{{}, tag, {}};
    if (slot.in_slot()) {
      // An empty view may have no storage at all; memcpy must not see its null pointer.
      if (!word.empty()) std::memcpy(slot.units, word.data(), word.size() * sizeof(char16_t));
    } else {
      const KeyStore::Ref ref = store_.Add(word);
      std::memcpy(slot.units, &ref, sizeof ref);
    }
    return slot;
  }

  // The bits of the tag above its size class pick the partition, its top bits the place in it.
  Part& PartOf(std::uint32_t tag) { return parts_[(tag >> kClassBits) & part_mask_]; }

  // The slot of the key that `equal` holds equal to the word looked up (it is asked only of
  // stored keys of the same tag), or the empty slot where that word would go.
  template <typename Equal>
  __attribute__((always_inline)) static Slot& SlotFor(Part& part, std::uint32_t tag,
                                                      const Equal& equal) {
    return SlotFrom(part, HomeOf(part, tag), tag, equal);
  }
  // The same, for a key whose place is `home`.
  template <typename Equal>
  __attribute__((always_inline)) static Slot& SlotFrom(Part& part, std::size_t home,
                                                       std::uint32_t tag, const Equal& equal) {
    auto* const slots = part.slots.data();
    const std::size_t size = part.slots.size();
    for (std::size_t i = home;; i = i + 1 == size ? 0 : i + 1) {
      auto& slot = slots[i];
      if (slot.empty()) return slot;
      if (slot.tag == tag && equal(slot)) return slot;
    }
  }

  // Resizes `part` to hold `keys` keys at a load of at most 7/8. Throws std::bad_alloc, leaving
  // `part` as it was.
  [[gnu::noinline]] void Grow(Part& part, std::size_t keys) {
    // Twice as many: growing by half as many again would fill a partition that grows key by key
    // to between 7/12 and 7/8 instead of 7/16 and 7/8, but costs a count of many distinct words
    // more in moving keys and in probes than it saves.
    MoveInto(part, RoomIn(std::max(keys, part.limit * 2)));
  }

  // New slots for `part` to hold `keys` keys at a load of at most 7/8, not yet used. Throws
  // std::bad_alloc.
  Room RoomIn(std::size_t keys) const {
    // Slots enough for a load of 7/8, and no more: a partition of any size works the same.
    if (keys >= kMostSlots / 8 * 7) throw std::bad_alloc();
    const std::size_t slots = std::max(kInitialSlots, (keys * 8 + 6) / 7);
    Room room;
    Part& part_made = room.part;
    part_made.slots = LargeArray<Slot>(slots, LargeArray<Slot>::Fill::kZeroed);  // zeros: empty
    if (track_pieces_) {
      part_made.firsts =
          LargeArray<std::uint8_t>(slots, LargeArray<std::uint8_t>::Fill::kUninitialised);
    }
    part_made.limit = slots * 7 / 8;
    return room;
  }

  // Moves the entries of `part` into `room`, which becomes its slots.
  void MoveInto(Part& part, Room&& room) noexcept {
    Part& bigger = room.part;
    for (std::size_t n = 0; n < part.slots.size(); ++n) {
      const Slot& slot = part.slots[n];
      if (slot.empty()) continue;
      std::size_t i = HomeOf(bigger, slot.tag);
      while (!bigger.slots[i].empty()) i = Next(bigger, i);
      bigger.slots[i] = slot;
      if (track_pieces_) bigger.firsts[i] = part.firsts[n];
    }
    bigger.size = part.size;
    bigger.slot_keys = part.slot_keys;
    part = std::move(bigger);
  }

  static constexpr std::size_t kInitialSlots = 64;
  // HomeOf() scales a 32-bit tag to the number of slots in 64 bits, and ForEachPlacedIn() one
  // number of slots to another: fewer than 2^32 slots keep both products in range.
  static constexpr std::size_t kMostSlots = std::size_t{1} << 32;

  std::vector<Part> parts_;
  std::uint32_t part_mask_;
  KeyStore store_;
  bool track_pieces_ = false;
  std::uint8_t piece_ = 0;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_TABLE_COUNT_TABLE_H_
