#include "core/collation.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <numeric>
#include <string>
#include <thread>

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

class CodeUnitCollation final : public Collation {
 public:
  std::vector<std::size_t> Order(std::span<const std::u16string_view> keys) const override {
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
  }
};

// A key's place in the order: its ICU sort key and its position in the caller's keys.
struct SortKey {
  std::uint64_t head;         // the first 8 bytes of the sort key, big-endian, zero-filled
  const std::uint8_t* bytes;  // the whole sort key, its terminating zero included
  std::size_t length;
  std::size_t index;  // in the caller's keys
};

// Sort keys hold no zero byte before their terminator, so zero-filling the head keeps the order.
// Most comparisons are settled by the head, without a look at the bytes behind it.
struct SortKeyLess {
  std::span<const std::u16string_view> keys;

  bool operator()(const SortKey& a, const SortKey& b) const {
    if (a.head != b.head) return a.head < b.head;
    const std::size_t common = std::min(a.length, b.length);
    const int order = common <= 8 ? 0 : std::memcmp(a.bytes + 8, b.bytes + 8, common - 8);
    if (order != 0) return order < 0;
    if (a.length != b.length) return a.length < b.length;
    const int units = keys[a.index].compare(keys[b.index]);
    return units != 0 ? units < 0 : a.index < b.index;
  }
};

// Runs task(0) .. task(count - 1), on threads of their own but for task(0), which runs on the
// caller's. When no thread can be started the caller runs the rest itself. Rethrows the first
// exception that a task threw, once every task has ended.
template <typename Task>
void RunTasks(std::size_t count, const Task& task) {
  std::vector<std::exception_ptr> errors(count);
  auto run = [&](std::size_t n) {
    try {
      task(n);
    } catch (...) {
      errors[n] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    std::size_t started = 1;
    try {
      threads.reserve(count - 1);
      for (; started < count; ++started) threads.emplace_back(run, started);
    } catch (const std::exception&) {
      // Fewer threads only makes it slower.
    }
    run(0);
    for (std::size_t n = started; n < count; ++n) run(n);
  }  // joins the threads
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

// Below this many keys per thread, starting threads costs more than it saves.
constexpr std::size_t kKeysPerThread = 16384;
constexpr std::size_t kMaxThreads = 8;

std::size_t ThreadsFor(std::size_t keys) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(keys / kKeysPerThread, std::size_t{1}, std::min(cores, kMaxThreads));
}

class IcuCollation final : public Collation {
 public:
  explicit IcuCollation(std::unique_ptr<UCollator, CollatorCloser> collator)
      : collator_(std::move(collator)) {}

  // One sort key per key, made once: comparing keys is then a memcmp. A tertiary key orders by
  // base letters and accents first and by case only among keys that are otherwise equal, which
  // is the caseless order with case as the tie-break. Large key sets are split into slices that
  // are keyed and sorted on threads of their own, then merged.
  std::vector<std::size_t> Order(std::span<const std::u16string_view> keys) const override {
    const std::size_t slices = ThreadsFor(keys.size());
    std::vector<std::size_t> bounds(slices + 1);
    for (std::size_t n = 0; n <= slices; ++n) bounds[n] = keys.size() * n / slices;
    std::vector<SortKey> sorted(keys.size());
    std::vector<std::vector<std::uint8_t>> bytes(slices);
    const SortKeyLess less{keys};
    RunTasks(slices, [&](std::size_t n) {
      // A collator is used by one thread at a time; a clone shares the locale's data.
      std::unique_ptr<UCollator, CollatorCloser> clone;
      const UCollator* collator = collator_.get();
      if (n != 0) {
        clone = Clone();
        collator = clone.get();
      }
      const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(bounds[n]);
      const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(bounds[n + 1]);
      MakeSortKeys(collator, keys, bounds[n], first, last, bytes[n]);
      std::sort(first, last, less);
    });
    // Pairs of neighbouring sorted runs are merged until one run is left.
    for (std::size_t width = 1; width < slices; width *= 2) {
      RunTasks((slices + 2 * width - 1) / (2 * width), [&](std::size_t n) {
        const std::size_t left = 2 * width * n;
        const std::size_t middle = std::min(left + width, slices);
        const std::size_t right = std::min(left + 2 * width, slices);
        if (middle == right) return;
        std::inplace_merge(sorted.begin() + static_cast<std::ptrdiff_t>(bounds[left]),
                           sorted.begin() + static_cast<std::ptrdiff_t>(bounds[middle]),
                           sorted.begin() + static_cast<std::ptrdiff_t>(bounds[right]), less);
      });
    }
    std::vector<std::size_t> order(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) order[i] = sorted[i].index;
    return order;
  }

 private:
  std::unique_ptr<UCollator, CollatorCloser> Clone() const {
    UErrorCode error = U_ZERO_ERROR;
#if U_ICU_VERSION_MAJOR_NUM >= 71
    std::unique_ptr<UCollator, CollatorCloser> clone(ucol_clone(collator_.get(), &error));
#else
    std::unique_ptr<UCollator, CollatorCloser> clone(
        ucol_safeClone(collator_.get(), nullptr, nullptr, &error));
#endif
    // ICU reports only running out of memory here.
    if (U_FAILURE(error) || clone == nullptr) throw std::bad_alloc();
    return clone;
  }

  // Fills [first, last) with the sort keys of keys[index], keys[index + 1], ..., whose bytes
  // `bytes` holds one after the other.
  static void MakeSortKeys(const UCollator* collator, std::span<const std::u16string_view> keys,
                           std::size_t index, std::vector<SortKey>::iterator first,
                           std::vector<SortKey>::iterator last, std::vector<std::uint8_t>& bytes) {
    bytes.reserve(static_cast<std::size_t>(last - first) * 16);
    for (auto entry = first; entry != last; ++entry, ++index) {
      const std::u16string_view key = keys[index];
      const std::size_t offset = bytes.size();
      std::size_t room = std::max<std::size_t>(32, key.size() * 4);
      for (;;) {
        bytes.resize(offset + room);
        const auto length = static_cast<std::size_t>(ucol_getSortKey(
            collator, reinterpret_cast<const UChar*>(key.data()), static_cast<int32_t>(key.size()),
            bytes.data() + offset, static_cast<int32_t>(room)));
        if (length <= room) {
          bytes.resize(offset + length);
          *entry = {0, nullptr, length, index};
          break;
        }
        room = length;
      }
    }
    // The bytes stay where they are from here on.
    const std::uint8_t* next = bytes.data();
    for (auto entry = first; entry != last; ++entry) {
      entry->bytes = next;
      for (std::size_t i = 0; i < 8; ++i) {
        entry->head = entry->head << 8 | (i < entry->length ? next[i] : 0);
      }
      next += entry->length;
    }
  }

  std::unique_ptr<UCollator, CollatorCloser> collator_;
};

}  // namespace

void Collation::Sort(std::vector<std::u16string_view>& keys) const {
  const std::vector<std::size_t> order = Order(keys);
  std::vector<std::u16string_view> sorted(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = keys[order[i]];
  keys = std::move(sorted);
}

std::unique_ptr<Collation> Collation::ForLocale(std::string_view posix_locale) {
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UCollator, CollatorCloser> collator(
      ucol_open(IcuLocaleName(posix_locale).c_str(), &error));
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
