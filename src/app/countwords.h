// CountWords: the count of one input file under one comparer, delivered to a CountView.

#ifndef WORDCOUNT_APP_COUNTWORDS_H_
#define WORDCOUNT_APP_COUNTWORDS_H_

#include <filesystem>

#include "countview.h"
#include "wordcount/comparer.h"
#include "wordcount/input_file.h"

namespace wordcount::app {

// Counts the words of the file at `path` under `comparer` and refills `view` with one row per
// distinct word, in the order of Collation::ForUserLocale(): the caption is the word as first
// seen, the one sub-item its count.
//
// The steps, in this order: make a frequency table holding `comparer` (the caller's reference is
// handed over); open the file (OpenWindowInput); read and count it; sort the counts; begin a
// batch on the view; clear it; reserve the room for the rows; append the rows; end the batch.
// The batch is ended and everything made is released on every path.
//
// Throws FileOpenError when the file cannot be opened or is refused (see OpenWindowInput), and
// FileReadError when reading it fails; the view is then untouched, as no batch has begun.
// Otherwise std::bad_alloc and whatever the view's operations throw can pass; the batch is then
// cancelled, and the view shows the rows it showed before.
void CountWords(ComparerPtr comparer, CountView& view, const std::filesystem::path& path);

// CountWords(comparer, view, kInputFileName).
void CountWords(ComparerPtr comparer, CountView& view);

// The same steps but the opening, for `input`, opened already (by OpenWindowInput or otherwise);
// it is read from its position to its end.
void CountWords(ComparerPtr comparer, CountView& view, InputFile& input);

// Pays ahead what the first count of a process pays once, so that the window can do that while
// it opens: ICU's collation data for the sort, and the first touch of the memory that a count of
// a book takes. For the second, it raises glibc's own thresholds, after which malloc keeps what
// a count frees for the next one (see countwords.cc). Changes nothing that a count does or
// shows. Throws only std::bad_alloc.
void PrepareCounting();

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_COUNTWORDS_H_
