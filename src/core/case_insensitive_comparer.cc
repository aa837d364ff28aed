/*
 * Compares and hashes words without regard to case, one code unit at a time. Hashing maps each
 * unit through a table of upper-case forms built on first use, while equality folds only a to z.
 * Words that compare equal still hash alike, because the table maps those letters the same way.
 */
#include "core/case_insensitive_comparer.h"

#include <unicode/uchar.h>

#include <array>
#include <memory>

#include "core/string_hash.h"

namespace wordcount {
namespace {

using UpperTable = std::array<char16_t, 0x10000>;

// Hashing runs once per word occurrence, so the mapping is looked up in a table rather than
// asked of ICU each time.
const UpperTable& Upper() {
  static const std::unique_ptr<const UpperTable> table = [] {
    auto t = std::make_unique<UpperTable>();
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
      // A surrogate maps to itself, as does a character whose upper case would need two units, so
      // each unit gives exactly one.
      const UChar32 upper = (c >= 0xD800 && c <= 0xDFFF) ? c : u_toupper(static_cast<UChar32>(c));
      (*t)[c] = static_cast<char16_t>(upper > 0xFFFF ? c : upper);
    }
    return std::unique_ptr<const UpperTable>(std::move(t));
  }();
  return *table;
}

constexpr char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 0x20 : c; }

}  // namespace

char16_t UpperCaseCodeUnit(char16_t c) { return Upper()[c]; }

bool TCaseInsensitiveStringComparer::Equals(std::u16string_view left,
                                            std::u16string_view right) const {
  if (left.size() != right.size()) return false;
  // The sizes already match here, so the same start means the same text.
  if (left.data() == right.data()) return true;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i] && FoldAscii(left[i]) != FoldAscii(right[i])) return false;
  }
  return true;
}

std::int32_t TCaseInsensitiveStringComparer::GetHashCode(std::u16string_view value) const {
  const UpperTable& upper = Upper();
  return static_cast<std::int32_t>(HashCodeUnits(value, [&upper](char16_t c) { return upper[c]; }));
}

}  // namespace wordcount
