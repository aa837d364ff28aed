// TCaseInsensitiveStringComparer: texts are equal when they have the same length and agree at
// every position after ASCII case folding (a-z taken as A-Z; nothing else folds, so "é" and "É"
// differ). The hash is DefaultStringHash() of the text upper-cased code unit by code unit with
// Unicode's simple uppercase mapping; a code unit whose uppercase lies outside the BMP, and every
// surrogate, stays as it is.
//
// Make one with std::make_shared<TCaseInsensitiveStringComparer>(); it holds no state.

#ifndef WORDCOUNT_CASE_INSENSITIVE_COMPARER_H_
#define WORDCOUNT_CASE_INSENSITIVE_COMPARER_H_

#include <cstdint>
#include <string_view>

#include "wordcount/comparer.h"

namespace wordcount {

class TCaseInsensitiveStringComparer final : public TEqualityComparer {
 public:
  TCaseInsensitiveStringComparer() = default;

  bool Equals(std::u16string_view left, std::u16string_view right) const override;
  std::int32_t GetHashCode(std::u16string_view value) const override;
};

// The upper-casing used by the hash: one code unit for one, as described above.
char16_t UpperCaseCodeUnit(char16_t c);

}  // namespace wordcount

#endif  // WORDCOUNT_CASE_INSENSITIVE_COMPARER_H_
