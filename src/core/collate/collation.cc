#include "wordcount/collation.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "collate/collator.h"
#include "collate/plain_order.h"
#include "collate/rank_sort.h"
#include "collate/sample_sort.h"

namespace wordcount {
namespace {

using internal::Collator;
using internal::PlainOrder;
using internal::RankSort;

// POSIX names carry a codeset and a modifier that ICU has no use for; C and POSIX mean the root
// collation (ICU's en_US_POSIX would order by case, which the lists must not).
std::string IcuLocaleName(std::string_view posix) {
  posix = posix.substr(0, posix.find_first_of(".@"));
  if (posix == "C" || posix == "POSIX") return "";
  return std::string(posix);
}

class CodeUnitCollation final : public Collation {
 public:
  void SortRows(std::span<CountRow> rows) const override {
    std::sort(rows.begin(), rows.end(), internal::RowTieLess);
  }
};

// Whether any collation of the process has found its plain characters (only a matter of cost:
// CollationTuning::rows_for_ranks_once_found).
std::atomic<bool> plain_found_once{false};

class IcuCollation final : public Collation {
 public:
  IcuCollation(Collator collator, const CollationTuning& tuning)
      : collator_(std::move(collator)), tuning_(tuning) {}

  // A tertiary order: by base letters and accents first and by case only among words that are
  // otherwise equal, which is the caseless order with case as the tie-break. Many rows are
  // sorted by their ranks where the collation has plain characters, and by sort keys otherwise.
  void SortRows(std::span<CountRow> rows) const override {
    const std::size_t enough = plain_found_once.load(std::memory_order_relaxed)
                                   ? tuning_.rows_for_ranks_once_found
                                   : tuning_.rows_for_ranks;
    if (rows.size() < enough || Plain().empty()) {
      internal::SortByKeys(rows, collator_.get(), tuning_.rows_per_thread);
    } else {
      Ranked().SortRows(rows);
    }
  }

  void Prepare() const override { Plain(); }

 private:
  // The rows that a count lays out by bucket (Collation::Buckets()) are those of RankSort with
  // all its bucket bits.
  std::size_t Buckets(std::size_t rows) const override {
    if (rows < tuning_.rows_for_buckets || Plain().empty()) return 0;
    return (std::size_t{1} << RankSort::kBucketBits) + 1;
  }

  std::size_t BucketOf(std::u16string_view word) const override {
    return Ranked().BucketOf(word, RankSort::kBucketBits);
  }

  void SortBucketed(std::span<CountRow> rows, std::span<const std::size_t> bounds) const override {
    Ranked().SortLaidOut(rows, bounds);
  }

  // The plain characters, found on first use: the first collation element iterator of a process
  // loads ICU's normalization data, which costs milliseconds.
  const PlainOrder& Plain() const {
    std::call_once(plain_once_, [this] {
      plain_ = PlainOrder::Of(internal::CloneCollator(collator_.get()).get());
      plain_found_once.store(true, std::memory_order_relaxed);
    });
    return *plain_;
  }

  RankSort Ranked() const { return RankSort(Plain(), collator_.get(), tuning_.rows_per_thread); }

  Collator collator_;  // only cloned: each thread that compares words has a clone of its own
  CollationTuning tuning_;
  mutable std::once_flag plain_once_;
  mutable std::optional<PlainOrder> plain_;
};

}  // namespace

std::unique_ptr<Collation> Collation::ForLocale(std::string_view posix_locale,
                                                const CollationTuning& tuning) {
  UErrorCode error = U_ZERO_ERROR;
  Collator collator(ucol_open(IcuLocaleName(posix_locale).c_str(), &error));
  if (U_SUCCESS(error)) {
    ucol_setStrength(collator.get(), UCOL_TERTIARY);
    return std::make_unique<IcuCollation>(std::move(collator), tuning);
  }
  return std::make_unique<CodeUnitCollation>();
}

std::unique_ptr<Collation> Collation::ForUserLocale() {
  const char* locale = std::setlocale(LC_COLLATE, nullptr);
  return ForLocale(locale != nullptr ? locale : "C");
}

}  // namespace wordcount
