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
  std::vector<std::u16string_view> keys;

  UpdateBatch batch(view);
  view.Clear();
  table.Tally(*words);
  keys = table.Keys();
  collation->Sort(keys);
  char16_t digits[10];
  for (std::u16string_view key : keys) {
    const std::size_t row = view.AddRow();
    view.SetCaption(row, key);
    view.AddSubItem(row, ToDecimal(table.Find(key).value_or(0), digits));
  }
}

void CountWords(ComparerPtr comparer, CountView& view) {
  CountWords(std::move(comparer), view, kInputFileName);
}

}  // namespace wordcount
