#include "countwords.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <cstring>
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

// What a count of a book of half a megabyte allocates (buffers, table, rows, the model's copy
// and the view's layout of them) comes to about 1.5 MB, in blocks from 64 KiB to a few hundred.
// By default glibc maps each block of 128 KiB or more on its own and unmaps it when freed, so
// every click pays a page fault per 4 KiB again, about 370 of them: 1.5 ms of the first click
// and 0.4 ms of a later one on the machine this was measured on. Blocks below 4 MiB (where the core
// maps its own arrays anyway) now come from the heap, up to 16 MiB of freed heap stays with the
// process, and a reserve of twice what such a count takes is touched once now (below 4 MiB, or it
// too would be a mapping of its own).
void ReserveHeap() {
  constexpr std::size_t kReserveBytes = std::size_t{3} << 20;
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
  void* const reserve = std::malloc(kReserveBytes);
  if (reserve == nullptr) return;  // then the first count touches its memory itself
  // Not zeros: a zero fill after malloc() may be compiled as calloc(), which leaves fresh
  // memory untouched. And the compiler may drop writes to a block freed unread; the empty
  // statement after them says they are read.
  std::memset(reserve, 0xA5, kReserveBytes);
  asm volatile("" : : "r"(reserve) : "memory");
  std::free(reserve);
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

void PrepareCounting() {
  Collation::ForUserLocale()->Prepare();
  ReserveHeap();
}

}  // namespace wordcount::app
