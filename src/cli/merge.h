// --merge: count tables, as wordcount-cli prints them in text, read back and added up.
//
// A table is one "word<TAB>count" line per row, UTF-8, each line ending in LF (or CR LF; the
// last may end without one). Only what a count can print is a row: a word that holds no
// delimiter (the empty word too, which a text that starts with a delimiter gives) and a count
// from 1 to 2^64 - 1 in decimal digits. Rows go into a FrequencyTable with Tally(), so equal
// words add up under its comparer and the spelling met first is kept.

#ifndef WORDCOUNT_CLI_MERGE_H_
#define WORDCOUNT_CLI_MERGE_H_

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "wordcount/frequency_table.h"
#include "wordcount/input_file.h"

namespace wordcount::cli {

// A line that is not a row. what() says what is wrong with it, in lower case, without a full
// stop: "no tab between the word and the count".
class BadRow : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A table that cannot be merged. what() is "<name>:<line>: <what is wrong>".
class TableError : public std::runtime_error {
 public:
  TableError(std::string_view name, std::uint64_t line, std::string_view problem);
};

struct TableRow {
  std::u16string_view word;  // in the caller's buffer
  std::uint64_t count;
};

// Parses one line, without its LF, into a row whose word is put into `word` (replacing what it
// held). Throws BadRow, and std::bad_alloc.
TableRow ParseRow(std::string_view line, std::u16string& word);

// The name that messages give a table: "standard input" for "-", else the name as given.
std::string TableName(const InputFile& input);

// Reads `input` to its end and tallies its rows into `table`, adding the bytes read to
// *bytes_read (nullptr: to nothing) as they are read. Throws TableError for a bad row or a count
// that would pass 2^64 - 1 (the table then holds the rows before it), FileReadError when a read
// fails, and std::bad_alloc.
void MergeTable(InputFile& input, FrequencyTable& table, std::atomic<std::uint64_t>* bytes_read);

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_MERGE_H_
