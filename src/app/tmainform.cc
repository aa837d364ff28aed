#include "tmainform.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>

#include "application.h"
#include "countlistmodel.h"
#include "countwords.h"
#include "paintthreads.h"
#include "reportlistview.h"
#include "ui_tmainform.h"
#include "waitcursor.h"
#include "widgetupdatebatch.h"
#include "wordcount/case_insensitive_comparer.h"

namespace wordcount::app {
namespace {

// The layout's constants, in logical pixels.
constexpr int kButtonAreaHeight = 55;
constexpr int kCountColumnWidth = 75;
constexpr int kColumnSlack = 2;

constexpr int kWordColumn = 0;
constexpr int kCountColumn = 1;

// Qt has no negative sizes; a window too small for the layout gets empty lists instead.
int Extent(int size) { return std::max(size, 0); }

CountListModel& ModelOf(ReportListView* list) {
  return *static_cast<CountListModel*>(list->model());
}

// What the definition cannot say of a list: Designer offers no item model for a QTreeView, no
// per-column widths, and of the header only some settings. `count_width` is the width of
// "Forekomst" before the first layout.
void SetUpList(ReportListView* list, int count_width) {
  list->header()->setSectionsClickable(false);
  list->header()->setSectionsMovable(false);
  list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list->setModel(new CountListModel(QStringLiteral("Ord"), QStringLiteral("Forekomst"), list));
  list->SetColumnAutoSize(kWordColumn, true);
  list->SetColumnMinWidth(kWordColumn, 0);
  list->SetColumnMinWidth(kCountColumn, 50);
  list->SetColumnWidth(kCountColumn, count_width);
}

std::unique_ptr<Ui::MainForm> SetUpForm(QWidget* form) {
  auto ui = std::make_unique<Ui::MainForm>();
  ui->setupUi(form);
  return ui;
}

}  // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent),
      ui_(SetUpForm(this)),
      btDefaultCount(ui_->btDefaultCount),
      btCustomCount(ui_->btCustomCount),
      Default(ui_->Default),
      Custom(ui_->Custom) {
  // Designer gives a font in points only; the window's is 11 pixels at any resolution.
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);
  SetUpList(Default, 100);
  SetUpList(Custom, 186);

  // Once the window is up, while the user finds a button. A failure here would fail the count
  // too, which then reports it.
  QTimer::singleShot(0, this, [] {
    try {
      StartPaintThreads();
      PrepareCounting();
    } catch (const std::bad_alloc&) {
    }
  });
}

TMainForm::~TMainForm() = default;

void TMainForm::DefaultCountClicked() {
  Application::Guard([this] { btDefaultCountClick(sender()); });
}

void TMainForm::CustomCountClicked() {
  Application::Guard([this] { btCustomCountClick(sender()); });
}

// QAbstractItemView::clicked comes only from a left click released on the row it was pressed on:
// keyboard selection, right clicks and selection set by code do not run the handler.
void TMainForm::ListClicked() {
  Application::Guard([this] { DefaultClick(sender()); });
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Application::Guard([this] { FormResize(this); });
}

void TMainForm::btDefaultCountClick(QObject* /*Sender*/) {
  const ComparerPtr comparer = TEqualityComparer::Default();
  CountWords(comparer, Default);
  // The list may show a scroll bar now: the columns follow its inner width.
  FormResize(nullptr);
}

void TMainForm::btCustomCountClick(QObject* /*Sender*/) {
  // The count's frequency table becomes the comparer's only holder.
  CountWords(std::make_shared<const TCaseInsensitiveStringComparer>(), Custom);
  FormResize(nullptr);
}

void TMainForm::FormResize(QObject* /*Sender*/) {
  Default->SetTop(kButtonAreaHeight);
  Default->SetHeight(Extent(height() - kButtonAreaHeight));
  Default->SetWidth(width() / 2);
  Default->SetLeft(0);
  Default->SetColumnWidth(kCountColumn, kCountColumnWidth);
  Default->SetColumnWidth(
      kWordColumn, Default->ClientWidth() - kColumnSlack - Default->ColumnWidth(kCountColumn));

  Custom->SetTop(Default->y());
  Custom->SetHeight(Default->height());
  Custom->SetWidth(Default->width());
  Custom->SetLeft(Default->x() + Default->width());
  Custom->SetColumnWidth(kCountColumn, Default->ColumnWidth(kCountColumn));
  Custom->SetColumnWidth(kWordColumn, Default->ColumnWidth(kWordColumn));

  btCustomCount->move(Custom->x(), btCustomCount->y());
}

void TMainForm::DefaultClick(QObject* Sender) {
  ReportListView* const clicked = Sender == Default ? Default : Custom;
  ReportListView* const other = clicked == Default ? Custom : Default;

  const QModelIndexList selected = clicked->selectionModel()->selectedRows(kWordColumn);
  if (selected.isEmpty()) return;
  const CountListModel& other_model = ModelOf(other);
  const int row_count = other_model.rowCount();
  if (row_count == 0) return;

  const WidgetUpdateBatch batch(other);
  const std::u16string_view word = ModelOf(clicked).Caption(selected.first().row());
  const TCaseInsensitiveStringComparer comparer;
  for (int row = 0; row < row_count; ++row) {
    if (!comparer.Equals(other_model.Caption(row), word)) continue;
    const QModelIndex match = other_model.index(row, kWordColumn);
    // Only the selection: the current row, where keyboard navigation goes on, stays.
    other->selectionModel()->select(
        match, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    other->scrollTo(match, QAbstractItemView::EnsureVisible);
    return;
  }
}

void TMainForm::CountWords(ComparerPtr comparer, ReportListView* view) {
  const WaitCursor wait;
  wordcount::app::CountWords(std::move(comparer), ModelOf(view));
}

}  // namespace wordcount::app
