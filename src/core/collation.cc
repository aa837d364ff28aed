#include "core/collation.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>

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

class IcuCollation final : public Collation {
 public:
  explicit IcuCollation(std::unique_ptr<UCollator, CollatorCloser> collator)
      : collator_(std::move(collator)) {}

  // One sort key per key, made once: comparing keys is then a memcmp. A tertiary key orders by
  // base letters and accents first and by case only among keys that are otherwise equal, which
  // is the caseless order with case as the tie-break.
  std::vector<std::size_t> Order(std::span<const std::u16string_view> keys) const override {
    struct Entry {
      std::uint64_t head;  // the first 8 bytes of the sort key, big-endian, zero-filled
      std::size_t offset;
      std::size_t length;
      std::size_t index;  // in `keys`
    };
    std::vector<Entry> entries;
    entries.reserve(keys.size());
    std::vector<std::uint8_t> bytes;
    bytes.reserve(keys.size() * 16);
    for (std::size_t index = 0; index < keys.size(); ++index) {
      const std::u16string_view key = keys[index];
      const std::size_t offset = bytes.size();
      std::size_t room = std::max<std::size_t>(32, key.size() * 4);
      for (;;) {
        bytes.resize(offset + room);
        const auto length = static_cast<std::size_t>(ucol_getSortKey(
            collator_.get(), reinterpret_cast<const UChar*>(key.data()),
            static_cast<int32_t>(key.size()), bytes.data() + offset, static_cast<int32_t>(room)));
        if (length <= room) {
          bytes.resize(offset + length);
          entries.push_back({0, offset, length, index});
          break;
        }
        room = length;
      }
    }
    const std::uint8_t* base = bytes.data();
    // Most comparisons are settled by the head, held in the entry, without a look at the keys'
    // bytes. Sort keys hold no zero byte before their terminator, so zero-filling is safe.
    for (Entry& entry : entries) {
      for (std::size_t i = 0; i < 8; ++i) {
        entry.head = entry.head << 8 | (i < entry.length ? base[entry.offset + i] : 0);
      }
    }
    std::sort(entries.begin(), entries.end(), [base, keys](const Entry& a, const Entry& b) {
      if (a.head != b.head) return a.head < b.head;
      const std::size_t common = std::min(a.length, b.length);
      const int order =
          common <= 8 ? 0 : std::memcmp(base + a.offset + 8, base + b.offset + 8, common - 8);
      if (order != 0) return order < 0;
      if (a.length != b.length) return a.length < b.length;
      return keys[a.index] < keys[b.index];
    });
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].index;
    return order;
  }

 private:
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
