#include "countwords.h"

#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include "windowinput.h"
#include "wordcount/collation.h"
#include "wordcount/frequency_table.h"

namespace wordcount::app {
namespace {

// Everything after the opening. Reading comes before the batch: it is what fails on a file that
// opened, and the view must then keep the rows it shows.
void CountInto(FrequencyTable& table, InputFile& input, CountView& view) {
  table.Add(input);
  const std::unique_ptr<Collation> collation = Collation::ForUserLocale();

  UpdateBatch batch(view);
  // Cleared before the sort, so that the old rows are freed before the sorted ones are made.
  view.Clear();
  const SortedCounts counts = table.Finish(*collation);
  // The rows are read in order, but the words behind them lie all over the table's storage, so
  // each one is fetched a few rows ahead of the copy that the view makes of it.
  constexpr std::size_t kAhead = 16;
  const std::span<const CountRow> rows = counts.rows();
  for (std::size_t n = 0; n < rows.size(); ++n) {
    if (n + kAhead < rows.size()) __builtin_prefetch(rows[n + kAhead].word.data());
    const std::size_t row = view.AddRow();
    view.SetCaption(row, rows[n].word);
    view.AddSubItem(row, rows[n].count);
  }
}

}  // namespace

void CountWords(ComparerPtr comparer, CountView& view, const std::filesystem::path& path) {
  FrequencyTable table(std::move(comparer));
  InputFile input = OpenWindowInput(path);
  CountInto(table, input, view);
}

void CountWords(ComparerPtr comparer, CountView& view) {
  CountWords(std::move(comparer), view, kInputFileName);
}

void CountWords(ComparerPtr comparer, CountView& view, InputFile& input) {
  FrequencyTable table(std::move(comparer));
  CountInto(table, input, view);
}

void PrepareCounting() { Collation::ForUserLocale()->Prepare(); }

}  // namespace wordcount::app
