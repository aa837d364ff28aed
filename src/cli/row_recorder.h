// RowRecorder is the CountView of the command-line tool: it keeps the rows that CountWords
// delivers, in order, so that they can be printed once the count is complete. Not copyable.
//
// The caption of a row is its word; its first sub-item must be a count in decimal digits, as
// CountWords gives. Further sub-items are ignored.

#ifndef WORDCOUNT_CLI_ROW_RECORDER_H_
#define WORDCOUNT_CLI_ROW_RECORDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/count_row.h"
#include "core/count_view.h"

namespace wordcount::cli {

class RowRecorder final : public CountView {
 public:
  RowRecorder() = default;
  RowRecorder(const RowRecorder&) = delete;
  RowRecorder& operator=(const RowRecorder&) = delete;

  void BeginUpdate() override { ++batch_depth_; }
  void Clear() override;
  std::size_t AddRow() override;
  // Throws std::bad_alloc when the caption cannot be stored.
  void SetCaption(std::size_t row, std::u16string_view caption) override;
  // Throws std::invalid_argument when the first sub-item of a row is not a decimal count.
  void AddSubItem(std::size_t row, std::u16string_view text) override;
  void EndUpdate() noexcept override { --batch_depth_; }

  // The rows recorded, in order. The words are views into this recorder, valid until its next
  // change. Throws only std::bad_alloc.
  std::vector<CountRow> Rows() const;

  int batch_depth() const { return batch_depth_; }

 private:
  struct Row {
    std::size_t word_start = 0;  // the caption is captions_[word_start, word_start + word_size)
    std::size_t word_size = 0;
    std::uint64_t count = 0;
    bool has_count = false;
  };

  // All captions end to end, so that a count of many words does not cost an allocation per row.
  std::u16string captions_;
  std::vector<Row> rows_;
  int batch_depth_ = 0;
};

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_ROW_RECORDER_H_
