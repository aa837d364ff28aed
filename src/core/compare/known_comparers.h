// The library's own comparers, visible to the rest of the core (internal).
//
// Their equality is inline here, and so is the "head" of a text (quick::HeadOf), which fixes a
// text of up to 8 code units under either equality. Once the count table knows which of them it
// holds, it counts without a virtual call per word and hashes the head instead of running
// lookup3 on every occurrence. The virtual functions call the same equality; the table's own
// hash only has to agree with it.

#ifndef WORDCOUNT_COMPARE_KNOWN_COMPARERS_H_
#define WORDCOUNT_COMPARE_KNOWN_COMPARERS_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "table/string_hash.h"
#include "wordcount/comparer.h"

namespace wordcount {

// Reading a short text as at most two overlapping 4- or 8-byte loads, by its length class,
// keeps the number of code units out of the control flow for the words that matter most.
namespace quick {

inline std::uint64_t Load4Units(const char16_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::uint64_t Load2Units(const char16_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Maps a..z to A..Z in each 16-bit lane and leaves every other value alone: a lane counts as a
// small letter when its low 15 bits lie in 0x61..0x7A and its top bit is clear.
inline std::uint64_t FoldAsciiLanes(std::uint64_t x) {
  constexpr std::uint64_t kTop = 0x8000800080008000u;
  const std::uint64_t low = x & ~kTop;
  const std::uint64_t at_least_a = (low + 0x7F9F7F9F7F9F7F9Fu) & kTop;  // 0x8000 - 0x61
  const std::uint64_t above_z = (low + 0x7F857F857F857F85u) & kTop;     // 0x8000 - 0x7B
  const std::uint64_t small = at_least_a & ~above_z & ~x;
  return x - (small >> 10);  // 0x8000 >> 10 == 0x20, in the same lane
}

struct Exact {
  std::uint64_t operator()(std::uint64_t lanes) const { return lanes; }
};
struct Folded {
  std::uint64_t operator()(std::uint64_t lanes) const { return FoldAsciiLanes(lanes); }
};
// Clears bit 0x20 of every lane. Not an equality: it also pairs '@' with '`', '[' with '{', and
// the like. But code units that differ only in the case of an ASCII letter differ only in that
// bit, so texts equal under Folded stay equal under it, which is all a hash needs: a hash of
// these lanes agrees with the case-insensitive equality at one AND per four code units.
struct CaseBlind {
  std::uint64_t operator()(std::uint64_t lanes) const { return lanes & ~0x0020002000200020u; }
};

// Texts of up to 8 code units and of the same length are equal when their first and last 2 or
// 4 units (overlapping) are.
template <typename Lanes>
inline bool ShortEqual(const char16_t* left, const char16_t* right, std::size_t n, Lanes lanes) {
  if (n >= 4) {
    return lanes(Load4Units(left)) == lanes(Load4Units(right)) &&
           lanes(Load4Units(left + n - 4)) == lanes(Load4Units(right + n - 4));
  }
  if (n >= 2) {
    return lanes(Load2Units(left)) == lanes(Load2Units(right)) &&
           lanes(Load2Units(left + n - 2)) == lanes(Load2Units(right + n - 2));
  }
  return n == 0 || lanes(left[0]) == lanes(right[0]);
}

// The same for texts of more than 4 code units, 4 at a time, the last 4 overlapping; without a
// call, so that the count table's lookup loop, where the comparers' Equal() is inlined, keeps
// its registers.
template <typename Lanes>
inline bool LongEqual(const char16_t* left, const char16_t* right, std::size_t n, Lanes lanes) {
  for (std::size_t i = 0; i + 4 < n; i += 4) {
    if (lanes(Load4Units(left + i)) != lanes(Load4Units(right + i))) return false;
  }
  return lanes(Load4Units(left + n - 4)) == lanes(Load4Units(right + n - 4));
}

// What the count table hashes of a word: for up to 8 code units the units themselves,
// zero-filled, which together with the length fix the text; past 8 units the first four with
// the middle mixed in, and the last four.
struct Head {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const Head&, const Head&) = default;
};

template <typename Lanes>
inline Head LongHeadOf(const char16_t* p, std::size_t n, Lanes lanes) {
  Head head{lanes(Load4Units(p)), lanes(Load4Units(p + n - 4))};
  for (std::size_t i = 4; i + 4 < n; i += 4) {
    head.first = (head.first ^ lanes(Load4Units(p + i))) * 0x9E3779B97F4A7C15u;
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

// The same head, read with two fixed loads: needs 8 readable code units at p whatever n is.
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
      static_cast<unsigned __int128>(head.first ^ 0x9E3779B97F4A7C15u) *
      (last ^ 0xC2B2AE3D27D4EB4Fu);
  const std::uint64_t h =
      (static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64)) + last;
  return static_cast<std::uint32_t>(h);
}

}  // namespace quick

// The comparer behind TEqualityComparer::Default(): exact code units, DefaultStringHash().
class DefaultStringComparer final : public TEqualityComparer {
 public:
  static bool Equal(std::u16string_view left, std::u16string_view right) {
    const std::size_t n = left.size();
    if (n != right.size()) return false;
    if (n <= 8) return quick::ShortEqual(left.data(), right.data(), n, quick::Exact());
    return LongEqual(left.data(), right.data(), n);
  }
  // Equal() for texts of the same length n > 8, which the count table calls on its own.
  static bool LongEqual(const char16_t* left, const char16_t* right, std::size_t n) {
    return quick::LongEqual(left, right, n, quick::Exact());
  }
  // The published hash, which GetHashCode() gives.
  static std::uint32_t Hash(std::u16string_view value) {
    return HashCodeUnits(value, [](char16_t c) { return c; });
  }

  bool Equals(std::u16string_view left, std::u16string_view right) const override {
    return Equal(left, right);
  }
  std::int32_t GetHashCode(std::u16string_view value) const override {
    return static_cast<std::int32_t>(Hash(value));
  }
};

// The upper-casing of TCaseInsensitiveStringComparer's hash, one entry per BMP code unit.
using UpperCaseTable = std::array<char16_t, 0x10000>;
const UpperCaseTable& UpperCaseTableInstance();

// The equality of TCaseInsensitiveStringComparer.
struct AsciiCaseInsensitive {
  static bool Equal(std::u16string_view left, std::u16string_view right) {
    const std::size_t n = left.size();
    if (n != right.size()) return false;
    if (left.data() == right.data()) return true;
    // Most occurrences of a word repeat the form that was stored first: try that first.
    if (n <= 8) {
      return quick::ShortEqual(left.data(), right.data(), n, quick::Exact()) ||
             quick::ShortEqual(left.data(), right.data(), n, quick::Folded());
    }
    return LongEqual(left.data(), right.data(), n);
  }
  // Equal() for texts of the same length n > 8, which the count table calls on its own.
  static bool LongEqual(const char16_t* left, const char16_t* right, std::size_t n) {
    return quick::LongEqual(left, right, n, quick::Folded());
  }
};

}  // namespace wordcount

#endif  // WORDCOUNT_COMPARE_KNOWN_COMPARERS_H_
