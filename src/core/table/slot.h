// Slot: one entry of the count table, a key's tag, its count and its text or a reference to
// it (internal to the core). A plain value, owned by the partition whose array holds it
// (partition.h) and used by whichever thread may touch that partition.

#ifndef WORDCOUNT_TABLE_SLOT_H_
#define WORDCOUNT_TABLE_SLOT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "table/key_store.h"

namespace wordcount::internal {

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
  void set_ref(KeyStore::Ref ref) { std::memcpy(units, &ref, sizeof ref); }
  // The key's text. A short key's view points into this slot.
  std::u16string_view text() const {
    if (in_slot()) return {units, tag & kClassMask};
    return KeyStore::Text(ref());
  }
};
static_assert(sizeof(Slot) == 20 && offsetof(Slot, units) == 0);
static_assert(sizeof(KeyStore::Ref) == sizeof Slot::units);

}  // namespace wordcount::internal

#endif  // WORDCOUNT_TABLE_SLOT_H_
