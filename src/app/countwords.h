// CountWords: the count of one input file under one comparer, delivered to a CountView.

#ifndef WORDCOUNT_CORE_COUNT_WORDS_H_
#define WORDCOUNT_CORE_COUNT_WORDS_H_

#include <filesystem>

#include "core/comparer.h"
#include "core/count_view.h"
#include "core/word_source.h"

namespace wordcount {

// Counts the words of the file at `path` under `comparer` and refills `view` with one row per
// distinct word, in the order of Collation::ForUserLocale(): the caption is the word as first
// seen, the one sub-item its count in decimal digits.
//
// The steps, in this order: make a counter holding `comparer` (the caller's reference is handed
// over); open the file; begin a batch on the view; clear it; read and count the words and sort
// them (WordCounter); append the rows; end the batch. The batch is ended and everything made is
// released on every path.
//
// Throws FileOpenError when the file cannot be opened (see InputFile::Open with kRegularFile);
// the view is then untouched. Otherwise std::bad_alloc and whatever the view's operations throw
// can pass, after the batch has ended; the view then keeps the rows appended so far.
void CountWords(ComparerPtr comparer, CountView& view, const std::filesystem::path& path);

// CountWords(comparer, view, kInputFileName).
void CountWords(ComparerPtr comparer, CountView& view);

}  // namespace wordcount

#endif  // WORDCOUNT_CORE_COUNT_WORDS_H_
