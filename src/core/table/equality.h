// The equalities the count table looks keys up with, and which of them serves a comparer
// (WithEquality()) (internal to the core). Each tells the table what to compute of a word once
// (Of(), a Probe with its tag), and whether a stored key equals it (Equal(), EqualText()).

#ifndef WORDCOUNT_TABLE_EQUALITY_H_
#define WORDCOUNT_TABLE_EQUALITY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "compare/known_comparers.h"
#include "table/key_hash.h"
#include "table/key_store.h"
#include "table/slot.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/comparer.h"

namespace wordcount::internal {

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
  // the chunks of an input may be counted in any order without remembering where keys were first
  // seen (CountTable::TrackChunks()).
  static constexpr bool kAnyOrder = std::is_same_v<Lanes, quick::Exact>;
  using Probe = std::conditional_t<std::is_same_v<Lanes, quick::Exact>, HeadProbe, FoldedProbe>;
  // `kPadded`: kPaddingUnits code units after the word may be read.
  template <bool kPadded = false>
  static Probe Of(std::u16string_view word) {
    const std::size_t n = word.size();
    if constexpr (std::is_same_v<Lanes, quick::Exact>) {
      const quick::Head head = SpeltHeadOf<kPadded>(word);
      return {TagOf(quick::HashOf(head, n), n), head};
    } else {
      // The hash is case-blind; the equality folds only when the spelling differs from the key's.
      if (n > 8) return {TagOf(quick::LongCaseBlindHashOf(word.data(), n), n), {}};
      const quick::Head raw = SpeltHeadOf<kPadded>(word);
      return {TagOf(quick::CaseBlindHashOf(raw, n), n), raw};
    }
  }
  template <bool kPadded>
  static quick::Head SpeltHeadOf(std::u16string_view word) {
    return kPadded ? quick::PaddedHeadOf(word.data(), word.size(), quick::Exact())
                   : quick::HeadOf(word.data(), word.size(), quick::Exact());
  }
  // Called for a stored key of the same tag, so of the same size when it lies in its slot. A key
  // of up to 8 code units is read with two fixed loads of 4 code units each, in its slot or in
  // the store (KeyStore, which keeps 8 readable units after each key), and what lies past its
  // units is masked off.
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
    // Every key is out of line, since keys of different sizes may be equal: the tag is then the
    // same for all sizes.
    const auto hash = static_cast<std::uint32_t>(comparer.GetHashCode(word));
    return {TagOf(quick::SpreadHash(hash), kOutOfLine)};
  }
  bool Equal(const Slot& stored, const Probe&, std::u16string_view word) const {
    return EqualText(stored, word);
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

}  // namespace wordcount::internal

#endif  // WORDCOUNT_TABLE_EQUALITY_H_
