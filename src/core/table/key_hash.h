// The count's hashes of a word (internal to the core): every hash that the count table and the
// short words beside it (tally/tiny_and_short_words.h) take of a word is made here, and nowhere
// else.
//
// Under the library's own comparers the table hashes a word's head (Head below) with one wide
// multiply (HashOf()), not with lookup3 on every occurrence; only the table sees that hash. A
// comparer it does not know is asked for its own hash (GetHashCode(), which for the library's
// comparers is lookup3 in compare/string_hash.h), spread by SpreadHash(). Plain functions of
// their arguments: they never fail, and any thread may call them.

#ifndef WORDCOUNT_TABLE_KEY_HASH_H_
#define WORDCOUNT_TABLE_KEY_HASH_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compare/known_comparers.h"

namespace wordcount::quick {

// 2^32 / phi and 2^64 / phi, odd: multiplied by either, every bit of a number reaches the bits
// above it (Fibonacci hashing).
inline constexpr std::uint32_t kFibonacci32 = 0x9E3779B9u;
inline constexpr std::uint64_t kFibonacci64 = 0x9E3779B97F4A7C15u;

// Clears bit 0x20 of every lane. Not an equality: it also pairs '@' with '`', '[' with '{', and
// the like. But code units that differ only in the case of an ASCII letter differ only in that
// bit, so texts equal under Folded stay equal under it, which is all a hash needs: a hash of
// these lanes agrees with the case-insensitive equality at one AND per four code units.
struct CaseBlind {
  std::uint64_t operator()(std::uint64_t lanes) const { return lanes & ~0x0020002000200020u; }
};

// A word's head, what the count table hashes of it: for up to 8 code units the units
// themselves, zero-filled, which together with the length fix the text; past 8 units the first
// four with the middle mixed in, and the last four.
struct Head {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const Head&, const Head&) = default;
};

template <typename Lanes>
inline Head LongHeadOf(const char16_t* p, std::size_t n, Lanes lanes) {
  Head head{lanes(Load4Units(p)), lanes(Load4Units(p + n - 4))};
  for (std::size_t i = 4; i + 4 < n; i += 4) {
    head.first = (head.first ^ lanes(Load4Units(p + i))) * kFibonacci64;
  }
  return head;
}

// Reads only the n code units at p.
template <typename Lanes>
inline Head HeadOf(const char16_t* p, std::size_t n, Lanes lanes) {
  if (n > 8) return LongHeadOf(p, n, lanes);
  char16_t units[8] = {};
  // An empty view may have no storage at all; memcpy must not see its null pointer.
  if (n != 0) std::memcpy(units, p, n * sizeof(char16_t));
  return {lanes(Load4Units(units)), lanes(Load4Units(units + 4))};
}

// The bits of a head's two halves that the first n code units take (n up to 8).
inline constexpr std::uint64_t kKeep[9][2] = {
    {0, 0},          {0xFFFF, 0},         {0xFFFFFFFF, 0},         {0xFFFFFFFFFFFF, 0}, {~0ull, 0},
    {~0ull, 0xFFFF}, {~0ull, 0xFFFFFFFF}, {~0ull, 0xFFFFFFFFFFFF}, {~0ull, ~0ull}};

// The same head, read with two fixed loads of 4 code units: needs 8 readable code units at p
// whatever n is.
template <typename Lanes>
inline Head PaddedHeadOf(const char16_t* p, std::size_t n, Lanes lanes) {
  if (n > 8) return LongHeadOf(p, n, lanes);
  return {lanes(Load4Units(p) & kKeep[n][0]), lanes(Load4Units(p + 4) & kKeep[n][1])};
}

// One 64 x 64 -> 128-bit multiply of the head's two halves, each offset by a constant (2^64 /
// phi, and xxHash64's second prime), folded by xoring the product's halves: the "mum" step of
// Vladimir Makarov's MUM hash and of wyhash. Through the high half every bit of the head reaches
// every bit of the low 32 that the table keeps, the bits above its size class (the partition)
// and the top bits (the slot) alike, so they need no further mixing. The last half is added once
// more, so that a first half that cancels its offset does not make every such head hash alike.
inline std::uint32_t HashOf(const Head& head, std::size_t n) {
  const std::uint64_t last = head.last + n;
  const unsigned __int128 product =
      static_cast<unsigned __int128>(head.first ^ kFibonacci64) * (last ^ 0xC2B2AE3D27D4EB4Fu);
  const std::uint64_t h =
      (static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64)) + last;
  return static_cast<std::uint32_t>(h);
}

// The hash of a word of up to 8 code units under the case-insensitive equality, from its head
// as it is spelt (`raw`, read with quick::Exact): hashed case-blind, which is cheaper than
// folding and agrees with the equality.
inline std::uint32_t CaseBlindHashOf(const Head& raw, std::size_t n) {
  const CaseBlind blind;
  return HashOf({blind(raw.first), blind(raw.last)}, n);
}

// The same for a longer word.
inline std::uint32_t LongCaseBlindHashOf(const char16_t* p, std::size_t n) {
  return HashOf(LongHeadOf(p, n, CaseBlind()), n);
}

// A number spread into its top bits, by which a table places a key: a comparer's own hash need
// not spread its bits there, nor does a short word packed into 32 bits (ShortWords), and
// multiplied by an odd constant every bit does. Equal numbers stay equal.
inline std::uint32_t SpreadHash(std::uint32_t hash) { return hash * kFibonacci32; }

}  // namespace wordcount::quick

#endif  // WORDCOUNT_TABLE_KEY_HASH_H_
