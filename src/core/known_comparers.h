// The library's own comparers, visible to the rest of the core (internal).
//
// Their equality is inline here, and each has a quick hash of its own beside the published one,
// so that the frequency table, once it knows which of them it holds, can count without a virtual
// call per word and without the cost of lookup3 on every occurrence. The virtual functions call
// the same equality, so both paths agree; the quick hash only has to agree with the equality.

#ifndef WORDCOUNT_CORE_KNOWN_COMPARERS_H_
#define WORDCOUNT_CORE_KNOWN_COMPARERS_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/comparer.h"
#include "core/string_hash.h"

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

// Texts of up to 8 code units are equal when their two loads are.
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

template <typename Lanes>
inline std::uint32_t Hash(std::u16string_view text, Lanes lanes) {
  constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15u, k2 = 0xC2B2AE3D27D4EB4Fu;
  const std::size_t n = text.size();
  const char16_t* p = text.data();
  std::uint64_t a = 0, b = 0;
  if (n >= 4) {
    a = lanes(Load4Units(p));
    b = lanes(Load4Units(p + n - 4));
    for (std::size_t i = 4; i + 4 < n; i += 4) a = (a ^ lanes(Load4Units(p + i))) * k1;
  } else if (n >= 2) {
    a = lanes(Load2Units(p));
    b = lanes(Load2Units(p + n - 2));
  } else if (n == 1) {
    a = lanes(p[0]);
  }
  std::uint64_t h = (a * k1) ^ ((b + n) * k2);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9u;
  h ^= h >> 32;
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
    return std::memcmp(left.data(), right.data(), n * sizeof(char16_t)) == 0;
  }
  // The published hash, which GetHashCode() gives.
  static std::uint32_t Hash(std::u16string_view value) {
    return HashCodeUnits(value, [](char16_t c) { return c; });
  }
  // A cheaper hash with the same equal-texts-hash-alike property, for tables.
  static std::uint32_t QuickHash(std::u16string_view value) {
    return quick::Hash(value, quick::Exact());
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

// The equality of TCaseInsensitiveStringComparer, and a quick hash that agrees with it.
struct AsciiCaseInsensitive {
  static constexpr char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 0x20 : c; }

  static bool Equal(std::u16string_view left, std::u16string_view right) {
    const std::size_t n = left.size();
    if (n != right.size()) return false;
    if (left.data() == right.data()) return true;
    if (n <= 8) {
      // Most occurrences of a word repeat the form that was stored first: try that first.
      return quick::ShortEqual(left.data(), right.data(), n, quick::Exact()) ||
             quick::ShortEqual(left.data(), right.data(), n, quick::Folded());
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (left[i] != right[i] && Fold(left[i]) != Fold(right[i])) return false;
    }
    return true;
  }

  static std::uint32_t QuickHash(std::u16string_view value) {
    return quick::Hash(value, quick::Folded());
  }
};

}  // namespace wordcount

#endif  // WORDCOUNT_CORE_KNOWN_COMPARERS_H_
