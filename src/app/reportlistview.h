// ReportListView is a report-style list: a QTreeView with no tree, whose columns can keep a
// minimum width and size themselves to the list's inner area, and which can hide its selection
// while it does not have the keyboard focus. Owned by its parent widget.
//
// Copy (Ctrl+C) puts the whole text of the current item on the clipboard: its Qt::EditRole where
// the model gives one, as the shown text may be cut short.
//
// Column settings are indexed by the model's columns and may be given before the model is set.

#ifndef WORDCOUNT_APP_REPORTLISTVIEW_H_
#define WORDCOUNT_APP_REPORTLISTVIEW_H_

#include <vector>

#include <QTreeView>

namespace wordcount::app {

class ReportListView : public QTreeView {
  Q_OBJECT
  // For a form's definition: SetHideSelection() and HidesSelection().
  Q_PROPERTY(bool hideSelection READ HidesSelection WRITE SetHideSelection)

 public:
  explicit ReportListView(QWidget* parent = nullptr);
  ~ReportListView() override;
  ReportListView(const ReportListView&) = delete;
  ReportListView& operator=(const ReportListView&) = delete;

  // The bounds, each set on its own as the layout needs them. A change of size auto-sizes the
  // columns at once, also while the list is hidden (Qt would tell a hidden list only when it is
  // shown, after the layout has set the columns).
  void SetLeft(int left);
  void SetTop(int top);
  void SetWidth(int width);
  void SetHeight(int height);

  // The width of the inner area: the list's width less its frame, and less its vertical scroll
  // bar while one is shown. The scroll bar follows the size just set and the rows just added,
  // even when the list is hidden or no event has been handled since.
  int ClientWidth();

  // The width that `column` shows.
  int ColumnWidth(int column) const;
  // Sets the width of `column`. A width from 0 up to below the column's minimum gives the
  // minimum; any other width is taken as it is, a negative one showing as 0. The scroll bars
  // follow the new width at once, as for ClientWidth().
  void SetColumnWidth(int column, int width);
  // The minimum of SetColumnWidth(); also applied when the user ends dragging a divider.
  void SetColumnMinWidth(int column, int min_width);
  // An auto-sized column takes the inner width less the widths of the other columns whenever the
  // list's size changes (not when a scroll bar comes or goes).
  void SetColumnAutoSize(int column, bool auto_size);

  // While true, the selected row is shown highlighted only while the list has the focus.
  void SetHideSelection(bool hide);
  bool HidesSelection() const { return hide_selection_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Column {
    int min_width = 0;
    bool auto_size = false;
  };

  Column& Settings(int column);
  // Auto-sizes the columns when the list's size differs from the one they were last sized for.
  void FollowSize();
  // Lays out the scroll bars and the viewport for the present size and rows.
  void SettleClientArea();
  void ApplyMinWidths();
  void ShowSelectionHighlight(bool show);

  std::vector<Column> columns_;
  QSize sized_for_;
  bool following_ = false;
  bool hide_selection_ = false;
};

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_REPORTLISTVIEW_H_
