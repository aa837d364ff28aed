#include "collate/plain_order.h"

#include <unicode/ucoleitr.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "collate/collator.h"

namespace wordcount::internal {
namespace {

struct SetCloser {
  void operator()(USet* set) const { uset_close(set); }
};
using TailoredSet = std::unique_ptr<USet, SetCloser>;

// What `collator` tailors: the characters and strings whose collation elements differ from the
// root's; nothing when ICU cannot say. Throws std::bad_alloc.
TailoredSet TailoredOf(const UCollator* collator) {
  UErrorCode error = U_ZERO_ERROR;
  TailoredSet tailored(ucol_getTailoredSet(collator, &error));
  if (U_FAILURE(error)) {
    if (error == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    return nullptr;
  }
  return tailored;
}

}  // namespace

PlainOrder PlainOrder::Of(const UCollator* collator) {
  PlainOrder order;
  UErrorCode error = U_ZERO_ERROR;
  if (ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &error) == UCOL_ON ||
      ucol_getAttribute(collator, UCOL_ALTERNATE_HANDLING, &error) == UCOL_SHIFTED ||
      U_FAILURE(error)) {
    return order;
  }
  const TailoredSet tailored = TailoredOf(collator);
  if (!tailored) return order;
  Plain plain = WithOneWeight(collator);
  if (!DropContracted(*tailored, plain)) return order;
  order.rank_ = RankByWeight(collator, plain);
  order.ranked_ = std::any_of(order.rank_.begin(), order.rank_.end(),
                              [](std::uint8_t rank) { return rank != 0; });
  return order;
}

// The candidates with exactly one collation element, which has a primary weight. The first
// collation element iterator of a process costs milliseconds, as ICU then works out the length of
// every expansion it has (Collation::Prepare() pays it ahead).
PlainOrder::Plain PlainOrder::WithOneWeight(const UCollator* collator) {
  Plain plain{};
  UErrorCode error = U_ZERO_ERROR;
  const char16_t none = 0;
  UCollationElements* elements = ucol_openElements(collator, &none, 0, &error);
  if (U_FAILURE(error)) {
    if (elements != nullptr) ucol_closeElements(elements);
    if (error == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    return plain;
  }
  for (std::size_t index = 1; index < kCandidates; ++index) {
    const char16_t c = CandidateAt(index);
    error = U_ZERO_ERROR;
    ucol_setText(elements, &c, 1, &error);
    const int32_t first = ucol_next(elements, &error);
    const int32_t second = ucol_next(elements, &error);
    plain[index] = U_SUCCESS(error) && first != UCOL_NULLORDER && second == UCOL_NULLORDER &&
                   ucol_primaryOrder(first) != 0;
  }
  ucol_closeElements(elements);
  return plain;
}

// Drops each candidate that a tailored contraction or context continues with another candidate:
// "c" of "ch" in Czech. The tailoring is all that can differ from the root collation, which has
// no such contraction (a test checks it). False when ICU cannot say.
bool PlainOrder::DropContracted(const USet& tailored, Plain& plain) {
  UErrorCode error = U_ZERO_ERROR;
  const int32_t items = uset_getItemCount(&tailored);
  std::vector<UChar> text(64);
  for (int32_t i = 0; i < items && U_SUCCESS(error); ++i) {
    UChar32 start = 0, end = 0;
    int32_t length = uset_getItem(&tailored, i, &start, &end, text.data(),
                                  static_cast<int32_t>(text.size()), &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      error = U_ZERO_ERROR;
      text.resize(static_cast<std::size_t>(length));
      length = uset_getItem(&tailored, i, &start, &end, text.data(), length, &error);
    }
    for (int32_t k = 0; k + 1 < length; ++k) {
      const std::optional<std::size_t> index = IndexOf(text[static_cast<std::size_t>(k)]);
      if (index && IndexOf(text[static_cast<std::size_t>(k) + 1])) plain[*index] = false;
    }
  }
  return U_SUCCESS(error);
}

// Ranks 1 and up in the order of the primary weights, equal weights equal ranks; all 0 when there
// are more ranks than 7 bits hold.
PlainOrder::Ranks PlainOrder::RankByWeight(const UCollator* collator, const Plain& plain) {
  Ranks rank{};
  const Collator primary = CloneCollator(collator);
  ucol_setStrength(primary.get(), UCOL_PRIMARY);
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t index = 1; index < kCandidates; ++index) {
    if (!plain[index]) continue;
    const char16_t c = CandidateAt(index);
    std::uint8_t key[64];
    const int32_t length = ucol_getSortKey(primary.get(), &c, 1, key, sizeof key);
    if (length <= 0 || length > static_cast<int32_t>(sizeof key)) return {};
    keys.emplace_back(std::string(key, key + length), index);
  }
  std::sort(keys.begin(), keys.end());
  unsigned next = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i == 0 || keys[i].first != keys[i - 1].first) ++next;
    if (next >= 128) return {};
    rank[keys[i].second] = static_cast<std::uint8_t>(next);
  }
  return rank;
}

}  // namespace wordcount::internal
