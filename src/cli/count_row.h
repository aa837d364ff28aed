// CountRow: one row of a count as the command-line tool prints it. The word is a view; whoever
// hands out rows says how long the text behind it lives.

#ifndef WORDCOUNT_CLI_COUNT_ROW_H_
#define WORDCOUNT_CLI_COUNT_ROW_H_

#include <cstdint>
#include <string_view>

namespace wordcount::cli {

struct CountRow {
  std::u16string_view word;
  std::uint64_t count = 0;

  bool operator==(const CountRow&) const = default;
};

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_COUNT_ROW_H_
