// CountView is what CountWords fills: a list of rows, each with a caption and sub-items. The
// window implements it with an item model; the tests with recorders.
//
// Batches nest by count; a view need not show anything until its outermost batch ends. The caller
// keeps ownership of the view.

#ifndef WORDCOUNT_APP_COUNTVIEW_H_
#define WORDCOUNT_APP_COUNTVIEW_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wordcount::app {

class CountView {
 public:
  virtual ~CountView() = default;

  // Begins a batch of changes.
  virtual void BeginUpdate() = 0;
  // Removes every row.
  virtual void Clear() = 0;
  // Appends a new, empty row after the last one and returns its position.
  virtual std::size_t AddRow() = 0;
  // Sets the caption (first column) of the row at `row`.
  virtual void SetCaption(std::size_t row, std::u16string_view caption) = 0;
  // Appends `count` to the sub-items (further columns) of the row at `row`. The view decides how
  // a count is shown.
  virtual void AddSubItem(std::size_t row, std::uint64_t count) = 0;
  // Ends a batch; when the outermost one ends the view shows its rows. Must not throw: it runs
  // while an exception may be passing.
  virtual void EndUpdate() noexcept = 0;
};

// Begins a batch on construction and ends it on destruction, on every path.
class UpdateBatch {
 public:
  explicit UpdateBatch(CountView& view) : view_(view) { view_.BeginUpdate(); }
  ~UpdateBatch() { view_.EndUpdate(); }
  UpdateBatch(const UpdateBatch&) = delete;
  UpdateBatch& operator=(const UpdateBatch&) = delete;

 private:
  CountView& view_;
};

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_COUNTVIEW_H_
