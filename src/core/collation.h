// Collation orders the keys of a count for display by a locale's collation (ICU).
//
// The order ignores case, for every letter, but not accents; keys that it holds equal are ordered
// by the same locale with case taken into account, and keys still equal by their code units, so
// the result is the same on every run. The C and POSIX locales collate like ICU's root locale.

#ifndef WORDCOUNT_CORE_COLLATION_H_
#define WORDCOUNT_CORE_COLLATION_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/word_counts.h"

namespace wordcount {

class Collation {
 public:
  // The collation of a POSIX locale name such as "da_DK.UTF-8", "de_DE@euro", "C" or "POSIX"; the
  // codeset and modifier are ignored. A name that ICU does not know gives the root collation.
  // Never fails: when no ICU collator can be opened, keys are ordered by code units.
  static std::unique_ptr<Collation> ForLocale(std::string_view posix_locale);

  // ForLocale() of the process's LC_COLLATE locale (setlocale(LC_COLLATE, nullptr)).
  static std::unique_ptr<Collation> ForUserLocale();

  virtual ~Collation() = default;
  Collation(const Collation&) = delete;
  Collation& operator=(const Collation&) = delete;

  // The positions of `keys` in ascending order: keys[order[0]] comes first. A large key set is
  // worked on by a few threads of its own, all ended before this returns. Throws only
  // std::bad_alloc.
  std::vector<std::size_t> Order(std::span<const std::u16string_view> keys) const;

  // Sorts `rows` ascending by word; rows whose words are equal stand by ascending count. A large
  // set is worked on by a few threads of its own, all ended before this returns. Words of any
  // length are ordered right. Throws only std::bad_alloc, leaving `rows` as they were.
  virtual void SortRows(std::span<WordCount> rows) const = 0;

  // Sorts `keys` ascending. Throws only std::bad_alloc, leaving `keys` as they were.
  void Sort(std::vector<std::u16string_view>& keys) const;

 protected:
  Collation() = default;
};

}  // namespace wordcount

#endif  // WORDCOUNT_CORE_COLLATION_H_
