// The output formats of wordcount-cli: text lines and JSON, over rows of UTF-16 words.
//
// Text is written as UTF-8. A code unit that is not part of a valid surrogate pair cannot be
// written in UTF-8; the text format prints U+FFFD for it and the JSON format a \uXXXX escape, so
// that JSON keeps every code unit.

#ifndef WORDCOUNT_CLI_OUTPUT_H_
#define WORDCOUNT_CLI_OUTPUT_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buffered_writer.h"
#include "wordcount/frequency_table.h"

namespace wordcount::cli {

enum class Format { kText, kJson };

// Appends `text` to `out` as UTF-8, each unpaired surrogate as U+FFFD. Throws only std::bad_alloc.
void AppendUtf8(std::u16string_view text, std::string& out);

// Appends `text` to `out` as a JSON string, quotes included: '"', '\' and the control characters
// escaped, unpaired surrogates as \uXXXX, everything else as UTF-8. Throws only std::bad_alloc.
void AppendJsonString(std::u16string_view text, std::string& out);

// Orders `rows` by descending count; rows with equal counts keep their order. Throws only
// std::bad_alloc, leaving `rows` in an unspecified order.
void SortByCount(std::vector<CountRow>& rows);

// Writes `rows` in `format` to `out`; the caller flushes what is left in its buffer. Every byte
// is measured, and room for them made, before the first is written, so std::bad_alloc leaves the
// output untouched.
//   text: "<word>\t<count>\n" per row
//   JSON: "[\n", then per row "  {"word": <word>, "count": <count>}" joined by ",\n", then
//         "\n]\n"; no rows give "[]\n"
// Throws WriteError from `out` and std::bad_alloc.
void WriteRows(std::span<const CountRow> rows, Format format, BufferedWriter& out);

// Writes the number of words and of distinct words in `format` to `out`; the caller flushes.
//   text: "words\t<words>\ndistinct\t<distinct>\n"
//   JSON: "{"words": <words>, "distinct": <distinct>}\n"
// Throws WriteError from `out` and std::bad_alloc.
void WriteTotals(std::uint64_t words, std::uint64_t distinct, Format format, BufferedWriter& out);

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_OUTPUT_H_
