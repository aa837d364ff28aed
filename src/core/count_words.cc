#include "core/count_words.h"

#include <optional>
#include <vector>

#include "core/collation.h"
#include "core/frequency_table.h"

namespace wordcount {
namespace {

// Decimal digits of `value` at the end of `digits`; no sign, no grouping, no leading zeros.
std::u16string_view ToDecimal(std::uint32_t value, char16_t (&digits)[10]) {
  char16_t* p = digits + 10;
  do {
    *--p = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return {p, static_cast<std::size_t>(digits + 10 - p)};
}

}  // namespace

void CountWords(ComparerPtr comparer, CountView& view, const std::filesystem::path& path) {
  // Declared first so that it is released last, after the table whose keys point into it.
  std::optional<WordList> words;
  FrequencyTable table(std::move(comparer));
  words.emplace(LoadWords(path));
  const std::unique_ptr<Collation> collation = Collation::ForUserLocale();
  std::vector<FrequencyTable::Entry> entries;  // the keys with their counts

  UpdateBatch batch(view);
  view.Clear();
  table.Tally(*words);
  entries = table.Entries();
  std::vector<std::u16string_view> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys[i] = entries[i].key;
  // Each entry carries its count, so the rows need no second lookup in the table.
  const std::vector<std::size_t> order = collation->Order(keys);
  // The collated order visits the keys all over the text, so each one is fetched a few rows
  // ahead of the copy that the view makes of it.
  constexpr std::size_t kAhead = 16;
  char16_t digits[10];
  for (std::size_t n = 0; n < order.size(); ++n) {
    if (n + kAhead < order.size()) __builtin_prefetch(entries[order[n + kAhead]].key.data());
    const FrequencyTable::Entry& entry = entries[order[n]];
    const std::size_t row = view.AddRow();
    view.SetCaption(row, entry.key);
    view.AddSubItem(row, ToDecimal(entry.count, digits));
  }
}

void CountWords(ComparerPtr comparer, CountView& view) {
  CountWords(std::move(comparer), view, kInputFileName);
}

}  // namespace wordcount
