#include "wordcount/case_insensitive_comparer.h"

#include <unicode/uchar.h>

#include <memory>

#include "compare/known_comparers.h"

namespace wordcount {

// Hashing runs once per word occurrence, so the mapping is looked up in a table rather than
// asked of ICU each time.
const UpperCaseTable& UpperCaseTableInstance() {
  static const std::unique_ptr<const UpperCaseTable> table = [] {
    auto t = std::make_unique<UpperCaseTable>();
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
      const UChar32 upper = (c >= 0xD800 && c <= 0xDFFF) ? c : u_toupper(static_cast<UChar32>(c));
      (*t)[c] = static_cast<char16_t>(upper > 0xFFFF ? c : upper);
    }
    return std::unique_ptr<const UpperCaseTable>(std::move(t));
  }();
  return *table;
}

char16_t UpperCaseCodeUnit(char16_t c) { return UpperCaseTableInstance()[c]; }

bool TCaseInsensitiveStringComparer::Equals(std::u16string_view left,
                                            std::u16string_view right) const {
  return AsciiCaseInsensitive::Equal(left, right);
}

std::int32_t TCaseInsensitiveStringComparer::GetHashCode(std::u16string_view value) const {
  const UpperCaseTable& upper = UpperCaseTableInstance();
  return static_cast<std::int32_t>(HashCodeUnits(value, [&upper](char16_t c) { return upper[c]; }));
}

}  // namespace wordcount
