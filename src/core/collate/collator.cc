/*
 * Turns ICU's clone call into an owning pointer or an exception.
 */
#include "collate/collator.h"

#include <new>

namespace wordcount::internal {

Collator CloneCollator(const UCollator* collator) {
  UErrorCode error = U_ZERO_ERROR;
#if U_ICU_VERSION_MAJOR_NUM >= 71
  Collator clone(ucol_clone(collator, &error));
#else
  Collator clone(ucol_safeClone(collator, nullptr, nullptr, &error));
#endif
  // `clone` already owns whatever ICU returned, so throwing here closes it.
  if (U_FAILURE(error) || clone == nullptr) throw std::bad_alloc();
  return clone;
}

}  // namespace wordcount::internal
