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

// Below this many rows per thread, starting threads costs more than it saves.
constexpr std::size_t kRowsPerThread = 16384;
// Fewer rows are sorted by sort keys: finding the plain characters the first time in a process
// costs more than ranks save (about 2 ms against 0.4 us a row); after that, a collator finds
// them in some 50 us.
constexpr std::size_t kRowsForRanks = 8192;
constexpr std::size_t kRowsForRanksOnceFound = 512;
// Whether any collator of the process has found its plain characters (only a matter of cost).
std::atomic<bool> plain_found_once{false};
// Fewer rows than this are not worth laying out in buckets: SortRows() sorts them at once, where
// thousands of buckets of a few rows each cost more than the copy of the rows saves.
constexpr std::size_t kRowsForBuckets = std::size_t{1} << 14;

class IcuCollation final : public Collation {
 public:
  explicit IcuCollation(Collator collator) : collator_(std::move(collator)) {}

  // A tertiary order: by base letters and accents first and by case only among words that are
  // otherwise equal, which is the caseless order with case as the tie-break. Many rows are
  // sorted by their ranks where the collation has plain characters, and by sort keys otherwise.
  void SortRows(std::span<CountRow> rows) const override {
    const std::size_t enough =
        plain_found_once.load(std::memory_order_relaxed) ? kRowsForRanksOnceFound : kRowsForRanks;
    if (rows.size() < enough || Plain().empty()) {
      internal::SortByKeys(rows, collator_.get(), kRowsPerThread);
    } else {
      Ranked().SortRows(rows);
    }
  }

  void Prepare() const override { Plain(); }

 private:
  // The rows that a count lays out by bucket (Collation::Buckets()) are those of RankSort with
  // all its bucket bits.
  std::size_t Buckets(std::size_t rows) const override {
    if (rows < kRowsForBuckets || Plain().empty()) return 0;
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

  RankSort Ranked() const { return RankSort(Plain(), collator_.get(), kRowsPerThread); }

  Collator collator_;  // only cloned: each thread that compares words has a clone of its own
  mutable std::once_flag plain_once_;
  mutable std::optional<PlainOrder> plain_;
};

}  // namespace

std::unique_ptr<Collation> Collation::ForLocale(std::string_view posix_locale) {
  UErrorCode error = U_ZERO_ERROR;
  Collator collator(ucol_open(IcuLocaleName(posix_locale).c_str(), &error));
  if (U_SUCCESS(error)) {
    ucol_setStrength(collator.get(), UCOL_TERTIARY);
    return std::make_unique<IcuCollation>(std::move(collator));
  }
  return std::make_unique<CodeUnitCollation>();
}

std::unique_ptr<Collation> Collation::ForUserLocale() {
  const char* locale = std::setlocale(LC_COLLATE, nullptr);
  return ForLocale(locale != nullptr ? locale : "C");
}

}  // namespace wordcount
