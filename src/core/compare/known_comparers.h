// The library's own comparers, visible to the rest of the core (internal).
//
// Their equality is inline here: once the count table knows which of them it holds, it counts
// without a virtual call per word, and hashes a word its own way (table/key_hash.h) instead of
// running their published hash, lookup3 (compare/string_hash.h), on every occurrence. The
// virtual functions call the same equality; the table's own hash only has to agree with it.
// Like every comparer they hold no state: any thread may call them, and they never fail.

#ifndef WORDCOUNT_COMPARE_KNOWN_COMPARERS_H_
#define WORDCOUNT_COMPARE_KNOWN_COMPARERS_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "compare/string_hash.h"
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
