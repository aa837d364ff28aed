// CountListModel is the item model behind one list of the window: a read-only table of count
// rows, each with a caption (column 0, the word) and one sub-item (column 1, its count), that
// CountWords fills through the CountView operations. The model is owned by its QObject parent;
// not copyable.
//
// Changes made while a batch is open reach attached views once, as one model reset when the
// outermost batch ends (a batch without changes signals nothing). Changes outside a batch are
// signalled as they happen. Only the first sub-item of a row is kept: no column shows the others.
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
  // SetCaption() and AddSubItem() throw std::out_of_range for a row that does not exist. AddRow()
  // and SetCaption() throw std::bad_alloc when memory runs out. A call that throws leaves the
  // rows as they were.
  void BeginUpdate() override;
  void Clear() override;
  std::size_t AddRow() override;
  void SetCaption(std::size_t row, std::u16string_view caption) override;
  void AddSubItem(std::size_t row, std::uint64_t count) override;
  void EndUpdate() noexcept override;

  // The caption of `row` (0 <= row < rowCount()), empty when never set; the view stays valid
  // until the model next changes. The count of `row`, nothing when never set.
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
  // A caption is a run of `text_`; one pool for all rows keeps a million rows cheap to hold and
  // to free.
  struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  struct Row {
    Span caption;
    std::uint64_t count = 0;
    bool has_count = false;
  };

  // Called before each change: opens the reset that the outermost batch will close.
  void BeforeBatchedChange();
  Span Store(std::u16string_view text);
  std::u16string_view Text(Span span) const { return {text_.data() + span.offset, span.size}; }
  Row& RowAt(std::size_t row);

  QString headers_[2];
  std::vector<Row> rows_;
  std::vector<char16_t> text_;
  int batch_depth_ = 0;
  bool resetting_ = false;
};

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_COUNTLISTMODEL_H_
