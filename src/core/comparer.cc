#include "core/comparer.h"

#include "core/string_hash.h"

namespace wordcount {
namespace {

class DefaultStringComparer final : public TEqualityComparer {
 public:
  bool Equals(std::u16string_view left, std::u16string_view right) const override {
    return left == right;
  }
  std::int32_t GetHashCode(std::u16string_view value) const override {
    return DefaultStringHash(value);
  }
};

}  // namespace

ComparerPtr TEqualityComparer::Default() {
  // Deliberately leaked: it must outlive every table, including ones destroyed at exit.
  static const ComparerPtr* const instance =
      new ComparerPtr(std::make_shared<DefaultStringComparer>());
  return *instance;
}

std::int32_t DefaultStringHash(std::u16string_view text) {
  return static_cast<std::int32_t>(HashCodeUnits(text, [](char16_t c) { return c; }));
}

}  // namespace wordcount
