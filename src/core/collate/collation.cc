#include "wordcount/collation.h"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uiter.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/large_array.h"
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
    keys_ = internal::LargeArray<SortKey>(rows_.size(),
                                          internal::LargeArray<SortKey>::Fill::kUninitialised);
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
      SortKey* first = keys_.data() + bounds_[n];
      MakeSortKeys(collators[n].get(), rows_.subspan(bounds_[n], bounds_[n + 1] - bounds_[n]),
                   first, bytes_[n]);
      std::sort(first, keys_.data() + bounds_[n + 1], SortKeyLess{collators[n].get()});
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
        const SortKey* begin = keys_.data() + cut[n];
        const SortKey* end = keys_.data() + bounds_[n + 1];
        if (r + 1 < slices_) end = std::lower_bound(begin, end, splitters[r], less);
        if (begin != end) pieces_[r].push_back({begin, end});
        starts_[r + 1] += static_cast<std::size_t>(end - begin);
        cut[n] = static_cast<std::size_t>(end - keys_.data());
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
  internal::LargeArray<SortKey> keys_;
  std::vector<std::vector<std::uint8_t>> bytes_;  // the bytes of each slice's sort keys
  std::vector<std::vector<Piece>> pieces_;        // of each range
  std::vector<std::size_t> starts_;               // where each range goes in the rows
};

// The quick order: most words of most texts are made of characters whose place in a collation
// is one primary weight each: ASCII, and the quotation marks and dashes of General Punctuation
// (the "plain" candidates). For a collation where that holds, the first kHeadUnits characters
// of such a word, each as the rank of its primary weight, make a 64-bit "head" whose order is
// the collation's own as far as it goes: words whose heads differ are ordered by their heads
// alone, with no ICU call at all. Only words whose heads are equal (case variants, long words
// of one start) are compared by ICU, and so are words with another character among their first
// kHeadUnits + 1 (they are sorted apart by sort keys and merged in).
//
// The heads hold because ICU compares strings by their primary weights first, one collation
// element after the other, and a shorter sequence that is a prefix of a longer one comes first.
// So the conditions, checked on the collator itself: each plain character has exactly one
// collation element, with a primary weight; none starts a contraction or a context with another
// plain character (which would give it another weight next to it); and the collator neither
// orders digits numerically nor shifts symbols to a later level. A contraction that goes on
// with a character that is not plain ("l" and a middle dot in the root collation, "u" and a
// combining diaeresis in Swedish) needs nothing more, since a word only gets a head when the
// character after its head is plain too.
class PlainOrder {
 public:
  static constexpr std::size_t kHeadUnits = 9;  // 7 bits each, in a 64-bit head

  // The plain characters of `collator` and their ranks; none when its primary order is not one
  // of single characters. Throws std::bad_alloc.
  static PlainOrder Of(const UCollator* collator) {
    PlainOrder order;
    UErrorCode error = U_ZERO_ERROR;
    if (ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &error) == UCOL_ON ||
        ucol_getAttribute(collator, UCOL_ALTERNATE_HANDLING, &error) == UCOL_SHIFTED ||
        U_FAILURE(error)) {
      return order;
    }
    const TailoredSet tailored = TailoredOf(collator);
    if (!tailored) return order;
    const std::optional<Plain> known = KnownOneWeight(collator, *tailored);
    Plain plain = known ? *known : WithOneWeight(collator);
    if (!DropContracted(*tailored, plain)) return order;
    order.rank_ = RankByWeight(collator, plain);
    order.ranked_ = std::any_of(order.rank_.begin(), order.rank_.end(),
                                [](std::uint8_t rank) { return rank != 0; });
    return order;
  }

  bool empty() const { return !ranked_; }

  // The head of `word`, or nothing when one of its first kHeadUnits code units, or the one
  // after them, is not plain.
  std::optional<std::uint64_t> HeadOf(std::u16string_view word) const {
    const std::size_t n = std::min(word.size(), kHeadUnits);
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t rank = RankOf(word[i]);
      if (rank == 0) return std::nullopt;
      head = head << 7 | rank;
    }
    if (word.size() > kHeadUnits && RankOf(word[kHeadUnits]) == 0) return std::nullopt;
    // A shorter word fills with rank 0, below every character: a prefix comes first. (The empty
    // word is all fill: a shift by 64 would be undefined.)
    if (n == 0) return 0;
    return head << (7 * (kHeadUnits - n) + 1);
  }

  // True for the code units that can be plain.
  static bool IsCandidate(char16_t c) { return IndexOf(c).has_value(); }

 private:
  static constexpr char16_t kPunctuationFirst = 0x2010;  // hyphens, dashes, quotation marks
  static constexpr std::size_t kAscii = 128;
  static constexpr std::size_t kCandidates = kAscii + 0x30;
  using Plain = std::array<bool, kCandidates>;

  static std::optional<std::size_t> IndexOf(char16_t c) {
    if (c < kAscii) return c;
    const std::size_t index = kAscii + static_cast<std::size_t>(c - kPunctuationFirst);
    if (c >= kPunctuationFirst && index < kCandidates) return index;
    return std::nullopt;
  }
  static char16_t CandidateAt(std::size_t index) {
    return static_cast<char16_t>(index < kAscii ? index : index - kAscii + kPunctuationFirst);
  }
  std::uint8_t RankOf(char16_t c) const {
    const std::optional<std::size_t> index = IndexOf(c);
    return index ? rank_[*index] : 0;
  }

  // The candidates with exactly one collation element, which has a primary weight.
  static Plain WithOneWeight(const UCollator* collator) {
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

  // What WithOneWeight() finds in the root collation of ICU 72 (CLDR 42), a bit for each index:
  // for a collator of that version without a tailoring, which has the root's collation elements.
  // The first collation element iterator of a process costs some 16 million instructions, as ICU
  // then works out the length of every expansion it has; on other versions it is paid. A test
  // sorts every candidate beside letters as ICU compares them.
  struct KnownPlain {
    std::uint8_t version[U_MAX_VERSION_LENGTH];
    std::uint64_t bits[3];
  };
  static constexpr KnownPlain kRootPlain{
      {153, 120, 0, 0}, {0xFFFFFFFF00003E00u, 0x7FFFFFFFFFFFFFFFu, 0x0000EF27839FFFFFu}};

  static std::optional<Plain> KnownOneWeight(const UCollator* collator, const USet& tailored) {
    static_assert(kCandidates <= 64 * std::size(kRootPlain.bits));
    UVersionInfo version;
    ucol_getVersion(collator, version);
    if (!std::equal(version, version + U_MAX_VERSION_LENGTH, kRootPlain.version) ||
        !uset_isEmpty(&tailored)) {
      return std::nullopt;
    }
    Plain plain{};
    for (std::size_t index = 1; index < kCandidates; ++index) {
      plain[index] = (kRootPlain.bits[index / 64] >> (index % 64) & 1) != 0;
    }
    return plain;
  }

  struct SetCloser {
    void operator()(USet* set) const { uset_close(set); }
  };
  using TailoredSet = std::unique_ptr<USet, SetCloser>;

  // What `collator` tailors: the characters and strings whose collation elements differ from
  // the root's; nothing when ICU cannot say. Throws std::bad_alloc.
  static TailoredSet TailoredOf(const UCollator* collator) {
    UErrorCode error = U_ZERO_ERROR;
    TailoredSet tailored(ucol_getTailoredSet(collator, &error));
    if (U_FAILURE(error)) {
      if (error == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
      return nullptr;
    }
    return tailored;
  }

  // Drops each candidate that a tailored contraction or context continues with another
  // candidate: "c" of "ch" in Czech. The tailoring is all that can differ from the root
  // collation, which has no such contraction (a test checks it). False when ICU cannot say.
  static bool DropContracted(const USet& tailored, Plain& plain) {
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
        if (index && IsCandidate(text[static_cast<std::size_t>(k) + 1])) plain[*index] = false;
      }
    }
    return U_SUCCESS(error);
  }

  // Ranks 1 and up in the order of the primary weights, equal weights equal ranks; all 0 when
  // there are more ranks than 7 bits hold.
  static std::array<std::uint8_t, kCandidates> RankByWeight(const UCollator* collator,
                                                            const Plain& plain) {
    std::array<std::uint8_t, kCandidates> rank{};
    UErrorCode error = U_ZERO_ERROR;
#if U_ICU_VERSION_MAJOR_NUM >= 71
    Collator primary(ucol_clone(collator, &error));
#else
    Collator primary(ucol_safeClone(collator, nullptr, nullptr, &error));
#endif
    if (U_FAILURE(error) || primary == nullptr) throw std::bad_alloc();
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

  std::array<std::uint8_t, kCandidates> rank_{};  // 0: not plain
  bool ranked_ = false;
};

// The whole order of two rows: ICU's comparison of the words, then RowTieLess().
struct FullLess {
  const UCollator* collator;  // used by one thread only

  bool operator()(const CountRow& a, const CountRow& b) const {
    const UCollationResult result = ucol_strcoll(
        collator, reinterpret_cast<const UChar*>(a.word.data()), IcuLength(a.word.size()),
        reinterpret_cast<const UChar*>(b.word.data()), IcuLength(b.word.size()));
    if (result != UCOL_EQUAL) return result == UCOL_LESS;
    return RowTieLess(a, b);
  }
};

// A row with a head, by its place among the rows.
struct HeadEntry {
  std::uint64_t head;
  std::size_t row;
};

// Heads are spread over this many buckets by their top bits, for sorting on threads.
constexpr unsigned kBucketBits = 11;
constexpr std::size_t kHeadBuckets = std::size_t{1} << kBucketBits;
// Fewer rows are sorted by sort keys: finding the plain characters the first time in a process
// costs more than heads save (about 2 ms against 0.4 us a row); after that, a collator finds
// them in some 50 us.
constexpr std::size_t kRowsForHeads = 8192;
constexpr std::size_t kRowsForHeadsOnceFound = 512;
// Whether any collator of the process has found its plain characters (only a matter of cost).
std::atomic<bool> plain_found_once{false};
// Fewer rows than this are not worth laying out in buckets: SortRows() sorts them at once, where
// thousands of buckets of a few rows each cost more than the copy of the rows saves.
constexpr std::size_t kRowsForBuckets = std::size_t{1} << 14;
// Rows are sorted by their heads when no more than one in this many has none.
constexpr std::size_t kMostWithoutHeads = 8;

class IcuCollation final : public Collation {
 public:
  explicit IcuCollation(Collator collator) : collator_(std::move(collator)) {}

  // A tertiary order: by base letters and accents first and by case only among words that are
  // otherwise equal, which is the caseless order with case as the tie-break. Many rows are
  // sorted by their heads where the collation has plain characters, and by sort keys otherwise.
  void SortRows(std::span<CountRow> rows) const override {
    const std::size_t enough =
        plain_found_once.load(std::memory_order_relaxed) ? kRowsForHeadsOnceFound : kRowsForHeads;
    if (rows.size() < enough || Plain().empty()) {
      SortByKeys(rows);
    } else {
      SortByHeads(rows);
    }
  }

  void Prepare() const override { Plain(); }

 private:
  // The rows that a count lays out by bucket (Collation::Buckets()): a bucket of each value of
  // the top kBucketBits of the head, and one more, the last, for the words without a head. Then
  // only the buckets are sorted, each on its own, and the rows without heads merged in.
  std::size_t Buckets(std::size_t rows) const override {
    if (rows < kRowsForBuckets || Plain().empty()) return 0;
    return kHeadBuckets + 1;
  }

  std::size_t BucketOf(std::u16string_view word) const override {
    const std::optional<std::uint64_t> head = plain_->HeadOf(word);
    return head ? HeadBucket(*head) : kHeadBuckets;
  }

  void SortBucketed(std::span<CountRow> rows, std::span<const std::size_t> bounds) const override {
    const std::size_t n = rows.size();
    const std::size_t with_heads = bounds[kHeadBuckets];
    if (SortKeysCostLess(n, with_heads)) {
      SortByKeys(rows);
      return;
    }
    const std::span<CountRow> rest = rows.subspan(with_heads);
    std::vector<CountRow> rest_copy;
    rest_copy.reserve(rest.size());
    const Collator merger = rest.empty() ? nullptr : Clone();

    const std::size_t slices = SlicesFor(with_heads);
    // About four stretches of whole buckets per thread.
    const std::size_t stretches = slices == 1 ? 1 : 4 * slices;
    std::vector<std::size_t> cuts(stretches + 1, kHeadBuckets);  // the first bucket of each
    for (std::size_t r = 0; r < stretches; ++r) {
      const std::size_t place = with_heads * r / stretches;
      cuts[r] = static_cast<std::size_t>(
          std::lower_bound(bounds.begin(), bounds.begin() + kHeadBuckets, place) - bounds.begin());
    }
    RunTasks(stretches, [&](std::size_t r) {
      std::vector<HeadEntry> entries;
      Collator own;  // made for the first run of equal heads
      for (std::size_t b = cuts[r]; b < cuts[r + 1]; ++b) {
        SortHeadBucket(rows.subspan(bounds[b], bounds[b + 1] - bounds[b]), entries, own);
      }
    });
    if (rest.empty()) return;
    SortByKeys(rest);
    rest_copy.assign(rest.begin(), rest.end());
    MergeRest(rows, with_heads, rest_copy, FullLess{merger.get()});
  }

  // Sorts the rows of one bucket of heads as SortEntries() does; `entries` is room to work in.
  void SortHeadBucket(std::span<CountRow> bucket, std::vector<HeadEntry>& entries,
                      Collator& own) const {
    if (bucket.size() < 2) return;
    entries.resize(bucket.size());
    for (std::size_t i = 0; i < bucket.size(); ++i) {
      // The words lie all over the keys' storage: fetch each one a few rows ahead.
      if (i + 8 < bucket.size()) __builtin_prefetch(bucket[i + 8].word.data());
      entries[i] = {*plain_->HeadOf(bucket[i].word), i};
    }
    SortEntries(entries, bucket.data(), own);
    PermuteInPlace(bucket, entries);
  }

  // Puts row entries[i].row of `rows` at place i, for every i, one cycle of the permutation
  // after the other, without a copy of the rows: many threads sort buckets at once, and each
  // copy would be memory of its own. Leaves entries[i].row == i.
  static void PermuteInPlace(std::span<CountRow> rows, std::span<HeadEntry> entries) {
    for (std::size_t start = 0; start < rows.size(); ++start) {
      if (entries[start].row == start) continue;
      const CountRow held = rows[start];
      std::size_t place = start;
      for (;;) {
        const std::size_t from = std::exchange(entries[place].row, place);
        if (from == start) break;
        rows[place] = rows[from];
        place = from;
      }
      rows[place] = held;
    }
  }

  // Sorts `entries` by head, and runs of equal heads by FullLess of their rows in `rows` (with
  // `own`, cloned when first needed).
  void SortEntries(std::span<HeadEntry> entries, const CountRow* rows, Collator& own) const {
    std::sort(entries.begin(), entries.end(),
              [](const HeadEntry& a, const HeadEntry& b) { return a.head < b.head; });
    for (auto run = entries.begin(); run != entries.end();) {
      const auto end = std::find_if(run + 1, entries.end(),
                                    [&](const HeadEntry& e) { return e.head != run->head; });
      if (end - run > 1) {
        if (own == nullptr) own = Clone();
        const FullLess less{own.get()};
        std::sort(run, end, [&](const HeadEntry& a, const HeadEntry& b) {
          return less(rows[a.row], rows[b.row]);
        });
      }
      run = end;
    }
  }

  // Merging costs an ICU comparison or more per row without a head: with many of those, sort
  // keys for all the rows cost less.
  static bool SortKeysCostLess(std::size_t rows, std::size_t with_heads) {
    return (rows - with_heads) * kMostWithoutHeads > rows;
  }

  // Merges `rest`, sorted, into the sorted rows before `with_heads`, whatever `rows` holds from
  // there on. Most texts have few rows without heads.
  // From the back: each row of the rest finds its place among the headed rows by a galloping
  // search, and the headed rows after that place move up by the rows of the rest still to come.
  static void MergeRest(std::span<CountRow> rows, std::size_t with_heads,
                        std::span<const CountRow> rest, const FullLess& less) {
    auto end = rows.begin() + static_cast<std::ptrdiff_t>(with_heads);  // headed rows not moved
    auto out = rows.end();                                              // rows from here are done
    for (auto row = rest.rbegin(); row != rest.rend(); ++row) {
      std::ptrdiff_t step = 1;
      while (step <= end - rows.begin() && less(*row, *(end - step))) step *= 2;
      const auto first = end - std::min(step, end - rows.begin());
      const auto place = std::upper_bound(first, end - step / 2, *row, less);
      out = std::move_backward(place, end, out);
      *--out = *row;
      end = place;
    }
  }

  // The plain characters, found on first use: the first collation element iterator of a
  // process loads ICU's normalization data, which costs milliseconds.
  const PlainOrder& Plain() const {
    std::call_once(plain_once_, [this] {
      plain_ = PlainOrder::Of(Clone().get());
      plain_found_once.store(true, std::memory_order_relaxed);
    });
    return *plain_;
  }

  // One sort key per row, made once: comparing rows is then mostly a memcmp.
  void SortByKeys(std::span<CountRow> rows) const {
    SampleSort(rows, SlicesFor(rows.size())).Run([this] { return Clone(); });
  }

  static std::size_t SlicesFor(std::size_t rows) {
    return std::clamp(rows / kRowsPerThread, std::size_t{1}, AvailableCores());
  }

  // The rows with heads are sorted by them, on threads by buckets of heads, and runs of equal
  // heads by ICU; the others by sort keys; then the two are merged. Everything is allocated
  // before the first row is written, so a failure leaves the rows as they were.
  void SortByHeads(std::span<CountRow> rows) const {
    const std::size_t n = rows.size();
    const std::size_t slices = SlicesFor(n);
    std::vector<std::size_t> bounds(slices + 1);
    for (std::size_t k = 0; k <= slices; ++k) bounds[k] = n * k / slices;
    // The rows as they came, which the sorted ones are read from.
    using internal::LargeArray;
    LargeArray<CountRow> copy(n, LargeArray<CountRow>::Fill::kUninitialised);
    LargeArray<HeadEntry> entries(n, LargeArray<HeadEntry>::Fill::kUninitialised);
    std::vector<std::size_t> headed(slices);  // slice k's entries start at bounds[k]
    std::vector<std::vector<CountRow>> others(slices);
    RunTasks(slices, [&](std::size_t k) {
      HeadEntry* out = entries.data() + bounds[k];
      for (std::size_t i = bounds[k]; i < bounds[k + 1]; ++i) {
        // The words lie all over the keys' storage: fetch each one a few rows ahead.
        if (i + 8 < bounds[k + 1]) __builtin_prefetch(rows[i + 8].word.data());
        copy[i] = rows[i];
        if (const std::optional<std::uint64_t> head = plain_->HeadOf(rows[i].word)) {
          *out++ = {*head, i};
        } else {
          others[k].push_back(rows[i]);
        }
      }
      headed[k] = static_cast<std::size_t>(out - (entries.data() + bounds[k]));
    });
    std::size_t with_heads = 0;
    for (std::size_t count : headed) with_heads += count;
    if (SortKeysCostLess(n, with_heads)) {
      SortByKeys(rows);
      return;
    }
    if (slices > 1) entries = Bucketed(std::move(entries), bounds, headed, with_heads);
    SortBuckets({entries.data(), with_heads}, copy.data(), slices);

    std::vector<CountRow> rest;
    rest.reserve(n - with_heads);
    for (const std::vector<CountRow>& part : others)
      rest.insert(rest.end(), part.begin(), part.end());
    others.clear();
    if (!rest.empty()) SortByKeys(rest);
    const Collator merger = rest.empty() ? nullptr : Clone();

    // From here on nothing is allocated.
    RunTasks(slices, [&](std::size_t k) {
      const std::size_t end = with_heads * (k + 1) / slices;
      for (std::size_t i = with_heads * k / slices; i < end; ++i) rows[i] = copy[entries[i].row];
    });
    if (!rest.empty()) MergeRest(rows, with_heads, rest, FullLess{merger.get()});
  }

  // The entries of every slice, laid out by bucket (the top kBucketBits of the head) and within
  // a bucket by slice.
  static internal::LargeArray<HeadEntry> Bucketed(internal::LargeArray<HeadEntry> entries,
                                                  const std::vector<std::size_t>& bounds,
                                                  const std::vector<std::size_t>& headed,
                                                  std::size_t with_heads) {
    constexpr std::size_t kBuckets = kHeadBuckets;
    const std::size_t slices = headed.size();
    internal::LargeArray<HeadEntry> bucketed(with_heads,
                                             internal::LargeArray<HeadEntry>::Fill::kUninitialised);
    std::vector<std::size_t> at(slices * kBuckets, 0);  // slice k's next place in bucket b
    RunTasks(slices, [&](std::size_t k) {
      std::size_t* counts = at.data() + k * kBuckets;
      for (std::size_t i = 0; i < headed[k]; ++i) ++counts[HeadBucket(entries[bounds[k] + i].head)];
    });
    std::size_t place = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      for (std::size_t k = 0; k < slices; ++k) {
        const std::size_t count = at[k * kBuckets + b];
        at[k * kBuckets + b] = place;
        place += count;
      }
    }
    RunTasks(slices, [&](std::size_t k) {
      std::size_t* next = at.data() + k * kBuckets;
      for (std::size_t i = 0; i < headed[k]; ++i) {
        const HeadEntry& entry = entries[bounds[k] + i];
        bucketed[next[HeadBucket(entry.head)]++] = entry;
      }
    });
    return bucketed;
  }

  static std::size_t HeadBucket(std::uint64_t head) { return head >> (64 - kBucketBits); }

  // Sorts `entries`, laid out by bucket, by head and runs of equal heads by FullLess. On threads,
  // each taking whole buckets.
  void SortBuckets(std::span<HeadEntry> entries, const CountRow* rows, std::size_t slices) const {
    // About four stretches per thread, cut where a bucket ends.
    std::vector<std::size_t> cuts = {0};
    const std::size_t stretches = slices == 1 ? 1 : 4 * slices;
    for (std::size_t r = 1; r < stretches; ++r) {
      std::size_t cut = std::max(entries.size() * r / stretches, cuts.back());
      while (cut < entries.size() && cut > 0 &&
             HeadBucket(entries[cut].head) == HeadBucket(entries[cut - 1].head)) {
        ++cut;
      }
      cuts.push_back(cut);
    }
    cuts.push_back(entries.size());
    RunTasks(stretches, [&](std::size_t r) {
      Collator own;  // made for the first run of equal heads
      SortEntries(entries.subspan(cuts[r], cuts[r + 1] - cuts[r]), rows, own);
    });
  }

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
