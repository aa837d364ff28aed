#include "reportlistview.h"

#include <algorithm>

#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPalette>
#include <QResizeEvent>

namespace wordcount::app {

ReportListView::ReportListView(QWidget* parent) : QTreeView(parent) {
  // The per-column minimum is this class's; Qt's own (one for all columns) must not interfere.
  header()->setMinimumSectionSize(0);
  header()->viewport()->installEventFilter(this);
}

ReportListView::~ReportListView() = default;

void ReportListView::SetLeft(int left) { move(left, y()); }

void ReportListView::SetTop(int top) { move(x(), top); }

void ReportListView::SetWidth(int width) {
  resize(width, height());
  FollowSize();
}

void ReportListView::SetHeight(int height) {
  resize(width(), height);
  FollowSize();
}

int ReportListView::ClientWidth() {
  SettleClientArea();
  return viewport()->width();
}

void ReportListView::SettleClientArea() {
  // Rows just added reach the scroll bar's range only with the posted item layout, and the range
  // decides the scroll bar's visibility only when the children are laid out again (a queued
  // call, or a resize event that a hidden list has not had yet). Run both now, until the inner
  // area stops changing: showing one scroll bar can make the other one necessary.
  executeDelayedItemsLayout();
  for (int round = 0; round < 3; ++round) {
    const QSize before = viewport()->size();
    QResizeEvent event(size(), size());
    QCoreApplication::sendEvent(this, &event);
    if (viewport()->size() == before) break;
  }
}

int ReportListView::ColumnWidth(int column) const { return header()->sectionSize(column); }

void ReportListView::SetColumnWidth(int column, int width) {
  const int min_width = Settings(column).min_width;
  if (width >= 0 && width < min_width) width = min_width;
  header()->resizeSection(column, std::max(width, 0));
  // Qt sets the horizontal scroll bar's range from the new widths only on a timer, and shows or
  // hides the bar only from the event loop after that: columns just fitted to the inner width
  // would show an empty horizontal scroll bar, painted, for a moment. Follow them now.
  updateGeometries();
  SettleClientArea();
}

void ReportListView::SetColumnMinWidth(int column, int min_width) {
  Settings(column).min_width = min_width;
}

void ReportListView::SetColumnAutoSize(int column, bool auto_size) {
  Settings(column).auto_size = auto_size;
}

void ReportListView::SetHideSelection(bool hide) {
  hide_selection_ = hide;
  ShowSelectionHighlight(!hide || hasFocus());
}

ReportListView::Column& ReportListView::Settings(int column) {
  if (static_cast<std::size_t>(column) >= columns_.size()) columns_.resize(column + 1);
  return columns_[column];
}

void ReportListView::resizeEvent(QResizeEvent* event) {
  // Called for the list's own size and for its viewport's (QAbstractScrollArea forwards both).
  QTreeView::resizeEvent(event);
  FollowSize();
}

void ReportListView::FollowSize() {
  if (following_ || size() == sized_for_) return;
  following_ = true;
  sized_for_ = size();
  const int count = std::min<int>(header()->count(), static_cast<int>(columns_.size()));
  for (int column = 0; column < count; ++column) {
    if (!columns_[column].auto_size) continue;
    int others = 0;
    for (int other = 0; other < header()->count(); ++other) {
      if (other != column) others += header()->sectionSize(other);
    }
    SettleClientArea();
    SetColumnWidth(column, viewport()->width() - others);
  }
  following_ = false;
}

void ReportListView::keyPressEvent(QKeyEvent* event) {
  // QAbstractItemView would copy the shown text, which is cut short for a long word.
  if (event->matches(QKeySequence::Copy)) {
    const QModelIndex index = currentIndex();
    QVariant text = index.data(Qt::EditRole);
    if (!text.isValid()) text = index.data(Qt::DisplayRole);
    if (text.canConvert<QString>()) QGuiApplication::clipboard()->setText(text.toString());
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

bool ReportListView::eventFilter(QObject* watched, QEvent* event) {
  // The end of a drag on the header: the minimum widths hold again.
  if (watched == header()->viewport() && event->type() == QEvent::MouseButtonRelease) {
    ApplyMinWidths();
  }
  return QTreeView::eventFilter(watched, event);
}

void ReportListView::ApplyMinWidths() {
  const int count = std::min<int>(header()->count(), static_cast<int>(columns_.size()));
  for (int column = 0; column < count; ++column) {
    if (header()->sectionSize(column) < columns_[column].min_width) {
      header()->resizeSection(column, columns_[column].min_width);
    }
  }
}

void ReportListView::focusInEvent(QFocusEvent* event) {
  QTreeView::focusInEvent(event);
  if (hide_selection_) ShowSelectionHighlight(true);
}

void ReportListView::focusOutEvent(QFocusEvent* event) {
  QTreeView::focusOutEvent(event);
  if (hide_selection_) ShowSelectionHighlight(false);
}

void ReportListView::ShowSelectionHighlight(bool show) {
  if (show) {
    // An empty palette resolves nothing of its own: the list follows its parent's again.
    setPalette(QPalette());
    return;
  }
  // Qt keeps showing a selection in a list without the focus; painting it in the colours of an
  // unselected row hides it, whatever draws it (row, cell or branch area).
  QPalette hidden = palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    hidden.setBrush(group, QPalette::Highlight, hidden.brush(group, QPalette::Base));
    hidden.setBrush(group, QPalette::HighlightedText, hidden.brush(group, QPalette::Text));
  }
  setPalette(hidden);
}

}  // namespace wordcount::app
