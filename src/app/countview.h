// CountView is what CountWords fills: a list of rows, each with a caption and sub-items. The
// window implements it with an item model; the tests with recorders.
//
// Batches nest by count; a view need not show anything until its outermost batch ends, and a
// batch that is cancelled drops every change made since the outermost one began. The caller
// keeps ownership of the view.

#ifndef WORDCOUNT_APP_COUNTVIEW_H_
#define WORDCOUNT_APP_COUNTVIEW_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

namespace wordcount::app {

class CountView {
 public:
  virtual ~CountView() = default;

  // Begins a batch of changes.
  virtual void BeginUpdate() = 0;
  // Removes every row.
  virtual void Clear() = 0;
  // Makes room for `rows` more rows whose captions hold `caption_units` code units in all, so
  // that appending them fails on no lack of memory.
  virtual void Reserve(std::size_t rows, std::size_t caption_units) = 0;
  // Appends a new, empty row after the last one and returns its position.
  virtual std::size_t AddRow() = 0;
  // Sets the caption (first column) of the row at `row`.
  virtual void SetCaption(std::size_t row, std::u16string_view caption) = 0;
  // Appends `count` to the sub-items (further columns) of the row at `row`. The view decides how
  // a count is shown.
  virtual void AddSubItem(std::size_t row, std::uint64_t count) = 0;
  // Ends a batch; when the outermost one ends the view shows its rows.
  virtual void EndUpdate() noexcept = 0;
  // Ends a batch whose changes are dropped: when the outermost one ends, the view shows the rows
  // it showed before that one began. Must not throw: it runs while an exception is passing.
  virtual void CancelUpdate() noexcept = 0;
};

// Begins a batch on construction and ends it on destruction, on every path: left as the scope
// ends, the batch is kept; left by an exception, cancelled, so that a count that fails part way
// leaves no part of its rows on show.
class UpdateBatch {
 public:
  explicit UpdateBatch(CountView& view) : view_(view), exceptions_(std::uncaught_exceptions()) {
    view_.BeginUpdate();
  }
  ~UpdateBatch() {
    if (std::uncaught_exceptions() > exceptions_) {
      view_.CancelUpdate();
    } else {
      view_.EndUpdate();
    }
  }
  UpdateBatch(const UpdateBatch&) = delete;
  UpdateBatch& operator=(const UpdateBatch&) = delete;

 private:
  CountView& view_;
  int exceptions_;  // those passing when the batch began, as it may begin in a destructor
};

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_COUNTVIEW_H_
