// Fixtures shared by the core's tests: temporary directories and files, the current directory, and
// the rows of a count as owned texts.

#ifndef WORDCOUNT_TESTS_CORE_TEST_SUPPORT_H_
#define WORDCOUNT_TESTS_CORE_TEST_SUPPORT_H_

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../temp_dir.h"
#include "plain_model.h"
#include "wordcount/frequency_table.h"

namespace wordcount::test_support {

// Makes `dir` the current directory for the scope.
class ScopedCurrentPath {
 public:
  explicit ScopedCurrentPath(const std::filesystem::path& dir)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCurrentPath() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }
  ScopedCurrentPath(const ScopedCurrentPath&) = delete;
  ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

 private:
  std::filesystem::path old_;
};

using Row = plain_model::Row;
using Rows = plain_model::Rows;

// The rows of a count as owned texts, in its order. Checks that the total is their sum.
inline Rows RowsOf(const SortedCounts& counts) {
  Rows rows;
  std::uint64_t total = 0;
  for (const CountRow& row : counts.rows()) {
    rows.push_back({std::u16string(row.word), row.count});
    total += row.count;
  }
  EXPECT_EQ(counts.total_words(), total);
  return rows;
}

// `rows` ordered by code units, as the model gives them.
inline Rows ByCodeUnits(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The bytes of a literal, NULs inside it included.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// `text` as UTF-16 bytes after the byte-order mark of that byte order.
inline std::string Utf16Bytes(std::u16string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

}  // namespace wordcount::test_support

namespace wordcount::plain_model {
// Rows in failure messages as {word, count}.
inline void PrintTo(const Row& row, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(row.word) << ", " << row.count << "}";
}
}  // namespace wordcount::plain_model

#endif  // WORDCOUNT_TESTS_CORE_TEST_SUPPORT_H_
