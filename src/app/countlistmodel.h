// CountListModel is the item model behind one list of the window: a read-only table of count
// rows, each with a caption (column 0, the word) and one sub-item (column 1, its count), that
// CountWords fills through the CountView operations. The model is owned by its QObject parent;
// not copyable.
//
// Changes made while a batch is open are made on rows of their own, beside the ones that the views
// show, and reach the views once, as one model reset that swaps them in when the outermost batch
// ends; a cancelled batch drops them, and the views never hear of them (a batch without changes
// signals nothing either). Changes outside a batch are signalled as they happen. Only the first
// sub-item of a row is kept: no column shows the others.
//
// A row keeps its whole caption, but shows (Qt::DisplayRole) at most the first 259 code units of
// it, then an ellipsis (U+2026), never cutting a surrogate pair in half; Qt::EditRole gives the
// whole text. So views lay out and size short texts only, however long a word is. A count is
// held as a number and shown, in both roles, in decimal digits (no sign, no grouping); a row
// without one shows an empty text.

#ifndef WORDCOUNT_APP_COUNTLISTMODEL_H_
#define WORDCOUNT_APP_COUNTLISTMODEL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "countview.h"

namespace wordcount::app {

class CountListModel final : public QAbstractTableModel, public CountView {
  Q_OBJECT

 public:
  // `caption_header` and `sub_item_header` are the captions of the two columns.
  CountListModel(QString caption_header, QString sub_item_header, QObject* parent = nullptr);
  ~CountListModel() override;
  CountListModel(const CountListModel&) = delete;
  CountListModel& operator=(const CountListModel&) = delete;

  // CountView. AddRow() throws std::length_error beyond INT_MAX rows (what Qt can index);
  // SetCaption() and AddSubItem() throw std::out_of_range for a row that does not exist. Any call
  // but the ends of a batch throws std::bad_alloc when memory runs out, Reserve() also when the
  // views could not lay out that many rows (see countlistmodel.cc). A call that throws leaves
  // the rows as they were. Reserved room is used by the rows that the same batch adds.
  void BeginUpdate() override;
  void Clear() override;
  void Reserve(std::size_t rows, std::size_t caption_units) override;
  std::size_t AddRow() override;
  void SetCaption(std::size_t row, std::u16string_view caption) override;
  void AddSubItem(std::size_t row, std::uint64_t count) override;
  void EndUpdate() noexcept override;
  void CancelUpdate() noexcept override;

  // The caption of `row` (0 <= row < rowCount()) as shown, empty when never set; the view stays
  // valid until the shown rows next change. The count of `row`, nothing when never set.
  std::u16string_view Caption(int row) const;
  std::optional<std::uint64_t> Count(int row) const;

  // QAbstractItemModel. data() answers Qt::DisplayRole (the shown text) and Qt::EditRole (the
  // whole text); indexes that do not belong to this model give no data.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  // A caption is a run of its Rows' `text`; one pool for all rows keeps a million rows cheap to
  // hold and to free.
  struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  struct Row {
    Span caption;
    std::uint64_t count = 0;
    bool has_count = false;
  };

  // Rows with the pool of their captions.
  struct Rows {
    std::vector<Row> rows;
    std::vector<char16_t> text;
  };

  // Where a change goes: the shown rows outside a batch; inside one, the batch's own rows, made
  // on its first change as a copy of the shown ones.
  Rows& Target();
  // Ends a batch, keeping its rows or not; the outermost end swaps them in or drops them.
  void EndBatch(bool keep) noexcept;
  static Span Store(Rows& into, std::u16string_view text);
  std::u16string_view Text(Span span) const {
    return {shown_.text.data() + span.offset, span.size};
  }
  static Row& RowAt(Rows& rows, std::size_t row);

  QString headers_[2];
  Rows shown_;
  std::optional<Rows> batch_rows_;
  int batch_depth_ = 0;
  bool cancelled_ = false;  // some batch of the outermost one was cancelled
};

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_COUNTLISTMODEL_H_
