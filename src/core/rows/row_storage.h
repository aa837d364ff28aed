// The storage behind SortedCounts: its rows and the texts of their words (internal to the core).
//
// Made by FrequencyTable::Finish() (step "rows" of the pipeline, count/frequency_table.cc) and
// owned by the SortedCounts it hands back, which frees it whole. Filled by the workers of
// Finish() (each row and key written by one of them), read by whichever thread holds the
// SortedCounts after it.

#ifndef WORDCOUNT_ROWS_ROW_STORAGE_H_
#define WORDCOUNT_ROWS_ROW_STORAGE_H_

#include <memory>

#include "base/large_array.h"
#include "table/count_table.h"
#include "wordcount/frequency_table.h"

namespace wordcount {

struct SortedCounts::Storage {
  // Room for every row of `table` and for the texts its slots hold, none of it touched yet. Rows
  // that go to buckets (`bucketed`) come a few at a time to every bucket: with huge pages, the
  // first few would bring in the whole array while the slots still hold their entries. Throws
  // std::bad_alloc.
  static std::unique_ptr<Storage> For(const internal::CountTable& table, bool bucketed);

  internal::LargeArray<CountRow> rows;
  internal::KeyStore keys;  // the texts of the longer keys
  // The texts of the keys that their slots held, kSlotUnits code units each.
  internal::LargeArray<char16_t> short_keys;
};

}  // namespace wordcount

#endif  // WORDCOUNT_ROWS_ROW_STORAGE_H_
