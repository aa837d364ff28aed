#include "wordcount/comparer.h"

#include "compare/known_comparers.h"

namespace wordcount {

ComparerPtr TEqualityComparer::Default() {
  // Deliberately leaked: it must outlive every table, including ones destroyed at exit.
  static const ComparerPtr* const instance =
      new ComparerPtr(std::make_shared<DefaultStringComparer>());
  return *instance;
}

std::int32_t DefaultStringHash(std::u16string_view text) {
  return static_cast<std::int32_t>(DefaultStringComparer::Hash(text));
}

}  // namespace wordcount
