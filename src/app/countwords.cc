#include "countwords.h"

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

// The code units of all the words of `rows`.
std::size_t CaptionUnits(std::span<const CountRow> rows) {
  std::size_t units = 0;
  for (const CountRow& row : rows) units += row.word.size();
  return units;
}

// Everything after the opening. Reading and sorting come before the batch: they are what fails
// most, and the view must then keep the rows it shows. Within the batch the view builds the new
// rows beside the old ones and shows them only once they are all in (countview.h).
void CountInto(FrequencyTable& table, InputFile& input, CountView& view) {
  table.Add(input);
  const std::unique_ptr<Collation> collation = Collation::ForUserLocale();
  const SortedCounts counts = table.Finish(*collation);
  const std::span<const CountRow> rows = counts.rows();

  UpdateBatch batch(view);
  view.Clear();
  // All the room at once: appending the rows then fails on no lack of memory.
  view.Reserve(rows.size(), CaptionUnits(rows));
  // The rows are read in order, but the words behind them lie all over the table's storage, so
  // each one is fetched a few rows ahead of the copy that the view makes of it.
  constexpr std::size_t kAhead = 16;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    if (n + kAhead < rows.size()) __builtin_prefetch(rows[n + kAhead].word.data());
    const std::size_t row = view.AddRow();
    view.SetCaption(row, rows[n].word);
    view.AddSubItem(row, rows[n].count);
  }
}

// The compiler may drop a block that is allocated, written and freed unread, or the writes to
// it; this says the block is read.
void KeepWrites(void* block) { asm volatile("" : : "r"(block) : "memory"); }

// What a count of a book of half a megabyte allocates (buffers, table, rows, the model's copy
// and the view's layout of them) comes to about 1.5 MB, in blocks from 64 KiB to a few hundred.
// glibc maps each block of 128 KiB or more on its own and unmaps it when freed, until it frees
// such a mapped block: then it raises that threshold to the block's size and keeps up to twice
// that of free heap instead of handing it back (M_MMAP_THRESHOLD in mallopt(3)). So the first
// click pays a page fault per 4 KiB, about 370 of them, a millisecond or two, and later clicks
// find their memory in the heap. This pays that before the first click: a block a little
// larger than the reserve, mapped and freed, raises glibc's thresholds above the reserve, which
// then comes from the heap, is touched, and stays there for the first click. The cost: freed
// blocks below the raised threshold stay in the heap of the thread that frees them. For
// pg1661.txt that is the reserve, 1.5 MB more at the peak; after clicks on a text of hundreds
// of MB, whose counting threads each free buffers of a few hundred KiB, about 25 MB more.
void ReserveHeap() {
  constexpr std::size_t kReserveBytes = std::size_t{3} << 20;
  void* const larger = std::malloc(kReserveBytes + (std::size_t{64} << 10));
  if (larger == nullptr) return;  // then the first count touches its memory itself
  KeepWrites(larger);
  std::free(larger);
  void* const reserve = std::malloc(kReserveBytes);
  if (reserve == nullptr) return;
  // Not zeros: a zero fill after malloc() may be compiled as calloc(), which leaves fresh
  // memory untouched.
  std::memset(reserve, 0xA5, kReserveBytes);
  KeepWrites(reserve);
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
