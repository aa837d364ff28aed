#include "core/count_words.h"

#include "core/collation.h"
#include "core/input_file.h"
#include "core/word_counts.h"

namespace wordcount {
namespace {

// Decimal digits of `value` at the end of `digits`; no sign, no grouping, no leading zeros.
std::u16string_view ToDecimal(std::uint64_t value, char16_t (&digits)[20]) {
  char16_t* p = digits + 20;
  do {
    *--p = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return {p, static_cast<std::size_t>(digits + 20 - p)};
}

}  // namespace

void CountWords(ComparerPtr comparer, CountView& view, const std::filesystem::path& path) {
  WordCounter counter(std::move(comparer));
  InputFile input = InputFile::Open(path, InputFile::Accept::kRegularFile);
  const std::unique_ptr<Collation> collation = Collation::ForUserLocale();

  UpdateBatch batch(view);
  view.Clear();
  counter.Add(input);
  const WordCounts counts = counter.Finish(*collation);
  // The rows are read in order, but the words behind them lie all over the keys' storage, so
  // each one is fetched a few rows ahead of the copy that the view makes of it.
  constexpr std::size_t kAhead = 16;
  const std::span<const WordCount> rows = counts.rows();
  char16_t digits[20];
  for (std::size_t n = 0; n < rows.size(); ++n) {
    if (n + kAhead < rows.size()) __builtin_prefetch(rows[n + kAhead].word.data());
    const std::size_t row = view.AddRow();
    view.SetCaption(row, rows[n].word);
    view.AddSubItem(row, ToDecimal(rows[n].count, digits));
  }
}

void CountWords(ComparerPtr comparer, CountView& view) {
  CountWords(std::move(comparer), view, kInputFileName);
}

}  // namespace wordcount
