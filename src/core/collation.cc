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

#include "core/tasks.h"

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
  // The row, taken apart so that the type stays trivial and a large array of it is not written
  // twice.
  const char16_t* word;
  std::size_t word_size;
  std::uint64_t count;

  WordCount row() const { return {{word, word_size}, count}; }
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
      uiter_setString(&left, reinterpret_cast<const UChar*>(a.row().word.data()),
                      IcuLength(a.row().word.size()));
      uiter_setString(&right, reinterpret_cast<const UChar*>(b.row().word.data()),
                      IcuLength(b.row().word.size()));
      UErrorCode error = U_ZERO_ERROR;
      const UCollationResult result = ucol_strcollIter(collator, &left, &right, &error);
      if (U_SUCCESS(error) && result != UCOL_EQUAL) return result == UCOL_LESS;
    } else if (a.length != b.length) {
      return a.length < b.length;
    }
    return RowTieLess(a.row(), b.row());
  }
};

// Below this many rows per thread, starting threads costs more than it saves.
constexpr std::size_t kRowsPerThread = 16384;
constexpr std::size_t kMaxThreads = 16;

std::size_t ThreadsFor(std::size_t rows) {
  return std::clamp(rows / kRowsPerThread, std::size_t{1}, std::min(AvailableCores(), kMaxThreads));
}

class IcuCollation final : public Collation {
 public:
  explicit IcuCollation(Collator collator) : collator_(std::move(collator)) {}

  // One sort key per row, made once: comparing rows is then mostly a memcmp. A tertiary key
  // orders by base letters and accents first and by case only among words that are otherwise
  // equal, which is the caseless order with case as the tie-break.
  //
  // A large set is sorted as a sample sort on threads of their own: each thread keys and sorts
  // a slice; evenly spaced keys of the sorted slices pick splitters that cut the whole order
  // into as many ranges; each thread then merges the pieces of every slice that fall into its
  // range straight into the rows.
  void SortRows(std::span<WordCount> rows) const override {
    const std::size_t slices = ThreadsFor(rows.size());
    std::vector<std::size_t> bounds(slices + 1);
    for (std::size_t n = 0; n <= slices; ++n) bounds[n] = rows.size() * n / slices;
    // Left uninitialised here: each thread touches the memory of its own slice first.
    const auto keys = std::make_unique_for_overwrite<SortKey[]>(rows.size());
    std::vector<std::vector<std::uint8_t>> bytes(slices);
    // A collator is used by one thread at a time; a clone shares the locale's data.
    std::vector<Collator> collators(slices);
    for (Collator& collator : collators) collator = Clone();
    RunTasks(slices, [&](std::size_t n) {
      SortKey* first = keys.get() + bounds[n];
      MakeSortKeys(collators[n].get(), rows.subspan(bounds[n], bounds[n + 1] - bounds[n]), first,
                   bytes[n]);
      std::sort(first, keys.get() + bounds[n + 1], SortKeyLess{collators[n].get()});
    });
    if (slices == 1) {
      for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keys[i].row();
      return;
    }

    const SortKeyLess less{collators[0].get()};
    constexpr std::size_t kSamplesPerSlice = 64;
    std::vector<SortKey> samples;
    samples.reserve(slices * kSamplesPerSlice);
    for (std::size_t n = 0; n < slices; ++n) {
      const std::size_t size = bounds[n + 1] - bounds[n];
      for (std::size_t j = 1; j <= kSamplesPerSlice; ++j) {
        samples.push_back(keys[bounds[n] + size * j / (kSamplesPerSlice + 1)]);
      }
    }
    std::sort(samples.begin(), samples.end(), less);
    // cuts[n][r]: where range r begins in slice n; range r holds the keys from splitter r - 1
    // (included) to splitter r (excluded).
    std::vector<std::vector<std::size_t>> cuts(slices, std::vector<std::size_t>(slices + 1));
    for (std::size_t n = 0; n < slices; ++n) {
      cuts[n][0] = bounds[n];
      cuts[n][slices] = bounds[n + 1];
      for (std::size_t r = 1; r < slices; ++r) {
        const SortKey& splitter = samples[samples.size() * r / slices];
        cuts[n][r] =
            static_cast<std::size_t>(std::lower_bound(keys.get() + cuts[n][r - 1],
                                                      keys.get() + bounds[n + 1], splitter, less) -
                                     keys.get());
      }
    }
    std::vector<std::size_t> starts(slices + 1, 0);  // where each range goes in the rows
    for (std::size_t r = 0; r < slices; ++r) {
      starts[r + 1] = starts[r];
      for (std::size_t n = 0; n < slices; ++n) starts[r + 1] += cuts[n][r + 1] - cuts[n][r];
    }
    RunTasks(slices, [&](std::size_t r) {
      const SortKeyLess merge_less{collators[r].get()};
      struct Run {
        const SortKey* next;
        const SortKey* end;
      };
      std::vector<Run> runs;
      for (std::size_t n = 0; n < slices; ++n) {
        if (cuts[n][r] != cuts[n][r + 1]) {
          runs.push_back({keys.get() + cuts[n][r], keys.get() + cuts[n][r + 1]});
        }
      }
      // A heap of the runs by their next key, the least on top.
      auto after = [&](const Run& a, const Run& b) { return merge_less(*b.next, *a.next); };
      std::make_heap(runs.begin(), runs.end(), after);
      std::size_t out = starts[r];
      while (!runs.empty()) {
        std::pop_heap(runs.begin(), runs.end(), after);
        Run& run = runs.back();
        rows[out++] = run.next->row();
        if (++run.next == run.end) {
          runs.pop_back();
        } else {
          std::push_heap(runs.begin(), runs.end(), after);
        }
      }
    });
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
  static void MakeSortKeys(const UCollator* collator, std::span<const WordCount> rows, SortKey* out,
                           std::vector<std::uint8_t>& bytes) {
    // Room for most sort keys of words, so that the vector rarely moves: memory that is reserved
    // but never written costs nothing.
    bytes.reserve(rows.size() * 40);
    // Most sort keys fit here; only their own bytes are then copied on.
    std::uint8_t key[512];
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The words lie all over the keys' storage: fetch each one a few rows ahead.
      if (i + 8 < rows.size()) __builtin_prefetch(rows[i + 8].word.data());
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
        out[i] = {0,           nullptr,      static_cast<std::uint32_t>(kept), 1, word.data(),
                  word.size(), rows[i].count};
        continue;
      }
      // A word of at most kWholeKeyUnits has a sort key far inside ICU's int32_t.
      const UChar* units = reinterpret_cast<const UChar*>(word.data());
      const auto length = static_cast<std::size_t>(
          ucol_getSortKey(collator, units, IcuLength(word.size()), key, sizeof key));
      if (length <= sizeof key) {
        bytes.insert(bytes.end(), key, key + length);
      } else {
        bytes.resize(offset + length);
        ucol_getSortKey(collator, units, IcuLength(word.size()), bytes.data() + offset,
                        static_cast<int32_t>(length));
      }
      out[i] = {0,           nullptr,      static_cast<std::uint32_t>(length), 0, word.data(),
                word.size(), rows[i].count};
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
