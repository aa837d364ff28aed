/*
 * Stores captions end to end in one string, with an offset, size and parsed count per row, from
 * which Rows() builds its result. AddRow() comes first: the setters take its index and throw
 * std::out_of_range for an unknown one.
 */
#include "cli/row_recorder.h"

#include <limits>
#include <stdexcept>

namespace wordcount::cli {
namespace {

std::uint64_t ParseCount(std::u16string_view text) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (text.empty()) throw std::invalid_argument("empty count");
  std::uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') throw std::invalid_argument("count is not a decimal number");
    unsigned digit = c - u'0';
    // Tested before multiplying, so value never wraps: after 1844674407370955161 a digit 5 gives
    // exactly kMax and passes, a 6 throws.
    if (value > (kMax - digit) / 10) throw std::invalid_argument("count out of range");
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

void RowRecorder::Clear() {
  captions_.clear();
  rows_.clear();
}

std::size_t RowRecorder::AddRow() {
  rows_.emplace_back();
  return rows_.size() - 1;
}

void RowRecorder::SetCaption(std::size_t row, std::u16string_view caption) {
  Row& target = rows_.at(row);
  // A caption set again leaves its old text behind in captions_; CountWords sets each once.
  std::size_t start = captions_.size();
  captions_.append(caption);
  // An offset, not a view, since a later append may move the text.
  target.word_start = start;
  target.word_size = caption.size();
}

void RowRecorder::AddSubItem(std::size_t row, std::u16string_view text) {
  Row& target = rows_.at(row);
  if (target.has_count) return;
  // If this throws, has_count stays false and the row keeps count 0.
  target.count = ParseCount(text);
  target.has_count = true;
}

std::vector<CountRow> RowRecorder::Rows() const {
  std::vector<CountRow> result;
  result.reserve(rows_.size());
  // substr() on the string itself would return a temporary and leave each word dangling.
  std::u16string_view captions = captions_;
  for (const Row& row : rows_) {
    result.push_back({captions.substr(row.word_start, row.word_size), row.count});
  }
  return result;
}

}  // namespace wordcount::cli
