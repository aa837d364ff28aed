#include "core/collation.h"

#include <unicode/ucol.h>
#include <unicode/uiter.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "core/internal/tasks.h"

namespace wordcount {
namespace {

// POSIX names carry a codeset and a modifier that ICU has no use for; C and POSIX mean the root
// collation (ICU's en_US_POSIX would order by case, which the lists must not).
std::string IcuLocaleName(std::string_view posix) {
  posix = posix.substr(0, posix.find_first_of(".@"));
  if (posix == "C" || posix == "POSIX") return "";
  return std::string(posix);
}

struct CollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

// Equal words stand by count, which is also what keeps Order() stable.
bool RowTieLess(const WordCount& a, const WordCount& b) {
  const int units = a.word.compare(b.word);
  return units != 0 ? units < 0 : a.count < b.count;
}

class CodeUnitCollation final : public Collation {
 public:
  void SortRows(std::span<WordCount> rows) const override {
    std::sort(rows.begin(), rows.end(), RowTieLess);
  }
};

// ICU takes lengths as int32_t; a longer word is ordered by its first 2^31 - 1 code units (and
// then by all of them).
int32_t IcuLength(std::size_t units) {
  return static_cast<int32_t>(std::min<std::size_t>(units, std::numeric_limits<int32_t>::max()));
}

// A row's place in the order: its ICU sort key, or for a long word the start of it, and the
// row itself, so that the sorted rows are read off in one sequential pass.
struct SortKey {
  std::uint64_t head;         // the first 8 bytes of the sort key, big-endian, zero-filled
  const std::uint8_t* bytes;  // the sort key: whole, its terminating zero included, or a prefix
  std::uint32_t length;
  std::uint32_t partial;  // 1 when `bytes` is only a prefix of the sort key
  WordCount row;
};

// Words up to this long get their whole sort key; longer ones a prefix of it, and the rare
// comparisons that the prefixes leave open are made by ICU on the words themselves.
constexpr std::size_t kWholeKeyUnits = 4096;
constexpr std::size_t kPrefixBytes = 256;

// Sort keys hold no zero byte before their terminator, so zero-filling the head keeps the order.
// Most comparisons are settled by the head, without a look at the bytes behind it.
struct SortKeyLess {
  const UCollator* collator;  // used by one thread only

  bool operator()(const SortKey& a, const SortKey& b) const {
    if (a.head != b.head) return a.head < b.head;
    const std::size_t common = std::min(a.length, b.length);
    const int order = common <= 8 ? 0 : std::memcmp(a.bytes + 8, b.bytes + 8, common - 8);
    if (order != 0) return order < 0;
    if (a.partial != 0 || b.partial != 0) {
      UCharIterator left, right;
      uiter_setString(&left, reinterpret_cast<const UChar*>(a.row.word.data()),
                      IcuLength(a.row.word.size()));
      uiter_setString(&right, reinterpret_cast<const UChar*>(b.row.word.data()),
                      IcuLength(b.row.word.size()));
      UErrorCode error = U_ZERO_ERROR;
      const UCollationResult result = ucol_strcollIter(collator, &left, &right, &error);
      if (U_SUCCESS(error) && result != UCOL_EQUAL) return result == UCOL_LESS;
    } else if (a.length != b.length) {
      return a.length < b.length;
    }
    return RowTieLess(a.row, b.row);
  }
};

// Below this many rows per thread, starting threads costs more than it saves.
constexpr std::size_t kRowsPerThread = 16384;
constexpr std::size_t kMaxThreads = 16;

std::size_t ThreadsFor(std::size_t rows) {
  return std::clamp(rows / kRowsPerThread, std::size_t{1},
                    std::min(internal::AvailableCores(), kMaxThreads));
}

class IcuCollation final : public Collation {
 public:
  explicit IcuCollation(Collator collator) : collator_(std::move(collator)) {}

  // One sort key per row, made once: comparing rows is then mostly a memcmp. A tertiary key
  // orders by base letters and accents first and by case only among words that are otherwise
  // equal, which is the caseless order with case as the tie-break. Large sets are split into
  // slices that are keyed and sorted on threads of their own, then merged.
  void SortRows(std::span<WordCount> rows) const override {
    const std::size_t slices = ThreadsFor(rows.size());
    std::vector<std::size_t> bounds(slices + 1);
    for (std::size_t n = 0; n <= slices; ++n) bounds[n] = rows.size() * n / slices;
    std::vector<SortKey> sorted(rows.size());
    std::vector<std::vector<std::uint8_t>> bytes(slices);
    internal::RunTasks(slices, [&](std::size_t n) {
      // A collator is used by one thread at a time; a clone shares the locale's data.
      const Collator collator = Clone();
      const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(bounds[n]);
      const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(bounds[n + 1]);
      MakeSortKeys(collator.get(), rows.subspan(bounds[n], bounds[n + 1] - bounds[n]), first,
                   bytes[n]);
      std::sort(first, last, SortKeyLess{collator.get()});
    });
    // Pairs of neighbouring sorted runs are merged until one run is left.
    for (std::size_t width = 1; width < slices; width *= 2) {
      internal::RunTasks((slices + 2 * width - 1) / (2 * width), [&](std::size_t n) {
        const std::size_t left = 2 * width * n;
        const std::size_t middle = std::min(left + width, slices);
        const std::size_t right = std::min(left + 2 * width, slices);
        if (middle == right) return;
        const Collator collator = Clone();
        std::inplace_merge(sorted.begin() + static_cast<std::ptrdiff_t>(bounds[left]),
                           sorted.begin() + static_cast<std::ptrdiff_t>(bounds[middle]),
                           sorted.begin() + static_cast<std::ptrdiff_t>(bounds[right]),
                           SortKeyLess{collator.get()});
      });
    }
    for (std::size_t i = 0; i < sorted.size(); ++i) rows[i] = sorted[i].row;
  }

 private:
  Collator Clone() const {
    UErrorCode error = U_ZERO_ERROR;
#if U_ICU_VERSION_MAJOR_NUM >= 71
    Collator clone(ucol_clone(collator_.get(), &error));
#else
    Collator clone(ucol_safeClone(collator_.get(), nullptr, nullptr, &error));
#endif
    // ICU reports only running out of memory here.
    if (U_FAILURE(error) || clone == nullptr) throw std::bad_alloc();
    return clone;
  }

  // Fills the keys from `out` on with the sort keys of `rows`, whose bytes `bytes` holds one
  // after the other.
  static void MakeSortKeys(const UCollator* collator, std::span<const WordCount> rows,
                           std::vector<SortKey>::iterator out, std::vector<std::uint8_t>& bytes) {
    bytes.reserve(rows.size() * 16);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::u16string_view word = rows[i].word;
      const std::size_t offset = bytes.size();
      if (word.size() > kWholeKeyUnits) {
        bytes.resize(offset + kPrefixBytes);
        UCharIterator iterator;
        uiter_setString(&iterator, reinterpret_cast<const UChar*>(word.data()),
                        IcuLength(word.size()));
        std::uint32_t state[2] = {0, 0};
        UErrorCode error = U_ZERO_ERROR;
        const int32_t length = ucol_nextSortKeyPart(collator, &iterator, state,
                                                    bytes.data() + offset, kPrefixBytes, &error);
        const std::size_t kept = U_SUCCESS(error) ? static_cast<std::size_t>(length) : 0;
        bytes.resize(offset + kept);
        out[i] = {0, nullptr, static_cast<std::uint32_t>(kept), 1, rows[i]};
        continue;
      }
      // At most 4 * kWholeKeyUnits, far inside ICU's int32_t.
      std::size_t room = std::max<std::size_t>(32, word.size() * 4);
      for (;;) {
        bytes.resize(offset + room);
        const auto length = static_cast<std::size_t>(ucol_getSortKey(
            collator, reinterpret_cast<const UChar*>(word.data()), IcuLength(word.size()),
            bytes.data() + offset, static_cast<int32_t>(room)));
        if (length <= room) {
          bytes.resize(offset + length);
          out[i] = {0, nullptr, static_cast<std::uint32_t>(length), 0, rows[i]};
          break;
        }
        room = length;
      }
    }
    // The bytes stay where they are from here on.
    const std::uint8_t* next = bytes.data();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SortKey& key = out[i];
      key.bytes = next;
      for (std::size_t b = 0; b < 8; ++b) key.head = key.head << 8 | (b < key.length ? next[b] : 0);
      next += key.length;
    }
  }

  Collator collator_;
};

}  // namespace

std::vector<std::size_t> Collation::Order(std::span<const std::u16string_view> keys) const {
  // Each row's count carries its key's position, which also settles ties.
  std::vector<WordCount> rows(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) rows[i] = {keys[i], i};
  SortRows(rows);
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order[i] = static_cast<std::size_t>(rows[i].count);
  return order;
}

void Collation::Sort(std::vector<std::u16string_view>& keys) const {
  const std::vector<std::size_t> order = Order(keys);
  std::vector<std::u16string_view> sorted(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = keys[order[i]];
  keys = std::move(sorted);
}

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
