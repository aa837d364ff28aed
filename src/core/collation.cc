#include "wordcount/collation.h"

#include <unicode/ucol.h>
#include <unicode/uiter.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "wordcount/worker_pool.h"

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
bool RowTieLess(const CountRow& a, const CountRow& b) {
  const int units = a.word.compare(b.word);
  return units != 0 ? units < 0 : a.count < b.count;
}

class CodeUnitCollation final : public Collation {
 public:
  void SortRows(std::span<CountRow> rows) const override {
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

  CountRow row() const { return {{word, word_size}, count}; }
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

// Fills the keys from `out` on with the sort keys of `rows`, whose bytes `bytes` holds one
// after the other.
void MakeSortKeys(const UCollator* collator, std::span<const CountRow> rows, SortKey* out,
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
      const int32_t length = ucol_nextSortKeyPart(collator, &iterator, state, bytes.data() + offset,
                                                  kPrefixBytes, &error);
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

// Below this many rows per thread, starting threads costs more than it saves.
constexpr std::size_t kRowsPerThread = 16384;
// Keys drawn from each sorted slice to pick the splitters from.
constexpr std::size_t kSamplesPerSlice = 64;

// The sample sort of a large set, on the worker pool:
// 1. the rows are cut into as many slices as there are threads; each thread makes the sort keys
//    of its slice (so that it touches that memory first) and sorts them;
// 2. evenly spaced keys of the sorted slices pick splitters that cut the whole order into as
//    many ranges, and each slice is cut at the splitters by binary search;
// 3. each thread merges the pieces of every slice that fall into its range straight into the
//    rows, a heap of the pieces by their next key.
// Everything is allocated before step 3 writes the first row, so a failure leaves the rows as
// they were. A collator is used by one thread at a time: each slice and range has a clone.
class SampleSort {
 public:
  SampleSort(std::span<CountRow> rows, std::size_t slices)
      : rows_(rows), slices_(slices), bounds_(slices + 1) {
    for (std::size_t n = 0; n <= slices; ++n) bounds_[n] = rows.size() * n / slices;
  }

  // `clone` gives a collator of its own for each slice.
  template <typename Clone>
  void Run(const Clone& clone) {
    std::vector<Collator> collators(slices_);
    for (Collator& collator : collators) collator = clone();
    // Left uninitialised here: each thread touches the memory of its own slice first.
    keys_ = std::make_unique_for_overwrite<SortKey[]>(rows_.size());
    bytes_.resize(slices_);
    SortSlices(collators);
    if (slices_ == 1) {
      for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i] = keys_[i].row();
      return;
    }
    CutAtSplitters(PickSplitters(SortKeyLess{collators[0].get()}), SortKeyLess{collators[0].get()});
    MergeRanges(collators);
  }

 private:
  struct Piece {
    const SortKey* next;
    const SortKey* end;
  };

  void SortSlices(const std::vector<Collator>& collators) {
    RunTasks(slices_, [&](std::size_t n) {
      SortKey* first = keys_.get() + bounds_[n];
      MakeSortKeys(collators[n].get(), rows_.subspan(bounds_[n], bounds_[n + 1] - bounds_[n]),
                   first, bytes_[n]);
      std::sort(first, keys_.get() + bounds_[n + 1], SortKeyLess{collators[n].get()});
    });
  }

  std::vector<SortKey> PickSplitters(const SortKeyLess& less) const {
    std::vector<SortKey> samples;
    samples.reserve(slices_ * kSamplesPerSlice);
    for (std::size_t n = 0; n < slices_; ++n) {
      const std::size_t size = bounds_[n + 1] - bounds_[n];
      for (std::size_t j = 1; j <= kSamplesPerSlice; ++j) {
        samples.push_back(keys_[bounds_[n] + size * j / (kSamplesPerSlice + 1)]);
      }
    }
    std::sort(samples.begin(), samples.end(), less);
    std::vector<SortKey> splitters;
    splitters.reserve(slices_ - 1);
    for (std::size_t r = 1; r < slices_; ++r)
      splitters.push_back(samples[samples.size() * r / slices_]);
    return splitters;
  }

  // Range r holds the keys from splitter r - 1 (included) to splitter r (excluded); its pieces
  // and the place where it goes in the rows are set up here.
  void CutAtSplitters(const std::vector<SortKey>& splitters, const SortKeyLess& less) {
    pieces_.assign(slices_, {});
    starts_.assign(slices_ + 1, 0);
    std::vector<std::size_t> cut(slices_);  // where the present range begins in each slice
    for (std::size_t n = 0; n < slices_; ++n) cut[n] = bounds_[n];
    for (std::size_t r = 0; r < slices_; ++r) {
      pieces_[r].reserve(slices_);
      starts_[r + 1] = starts_[r];
      for (std::size_t n = 0; n < slices_; ++n) {
        const SortKey* begin = keys_.get() + cut[n];
        const SortKey* end = keys_.get() + bounds_[n + 1];
        if (r + 1 < slices_) end = std::lower_bound(begin, end, splitters[r], less);
        if (begin != end) pieces_[r].push_back({begin, end});
        starts_[r + 1] += static_cast<std::size_t>(end - begin);
        cut[n] = static_cast<std::size_t>(end - keys_.get());
      }
    }
  }

  void MergeRanges(const std::vector<Collator>& collators) {
    RunTasks(slices_, [&](std::size_t r) {
      const SortKeyLess less{collators[r].get()};
      std::vector<Piece>& pieces = pieces_[r];
      // A heap of the pieces by their next key, the least on top.
      auto after = [&](const Piece& a, const Piece& b) { return less(*b.next, *a.next); };
      std::make_heap(pieces.begin(), pieces.end(), after);
      std::size_t out = starts_[r];
      while (!pieces.empty()) {
        std::pop_heap(pieces.begin(), pieces.end(), after);
        Piece& piece = pieces.back();
        rows_[out++] = piece.next->row();
        if (++piece.next == piece.end) {
          pieces.pop_back();
        } else {
          std::push_heap(pieces.begin(), pieces.end(), after);
        }
      }
    });
  }

  std::span<CountRow> rows_;
  std::size_t slices_;
  std::vector<std::size_t> bounds_;  // slice n is keys_[bounds_[n], bounds_[n + 1])
  std::unique_ptr<SortKey[]> keys_;
  std::vector<std::vector<std::uint8_t>> bytes_;  // the bytes of each slice's sort keys
  std::vector<std::vector<Piece>> pieces_;        // of each range
  std::vector<std::size_t> starts_;               // where each range goes in the rows
};

class IcuCollation final : public Collation {
 public:
  explicit IcuCollation(Collator collator) : collator_(std::move(collator)) {}

  // One sort key per row, made once: comparing rows is then mostly a memcmp. A tertiary key
  // orders by base letters and accents first and by case only among words that are otherwise
  // equal, which is the caseless order with case as the tie-break.
  void SortRows(std::span<CountRow> rows) const override {
    const std::size_t slices =
        std::clamp(rows.size() / kRowsPerThread, std::size_t{1}, AvailableCores());
    SampleSort(rows, slices).Run([this] { return Clone(); });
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

  Collator collator_;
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
