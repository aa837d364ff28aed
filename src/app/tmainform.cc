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
#include "pushbutton.h"
#include "reportlistview.h"
#include "waitcursor.h"
#include "widgetupdatebatch.h"
#include "wordcount/case_insensitive_comparer.h"

namespace wordcount::app {
namespace {

// The layout's constants, in logical pixels.
constexpr int kButtonBandHeight = 55;
constexpr int kCountColumnWidth = 75;
constexpr int kColumnSlack = 2;

constexpr int kWordColumn = 0;
constexpr int kCountColumn = 1;

// Qt has no negative sizes; a window too small for the layout gets empty lists instead.
int Extent(int size) { return std::max(size, 0); }

CountListModel& ModelOf(ReportListView* list) {
  return *static_cast<CountListModel*>(list->model());
}

// The settings that both lists share. A screen reader tells the lists apart by their accessible
// names; the description says what each one counts.
void DefineList(ReportListView* list, const char* name, QRect bounds, int count_width,
                const QString& accessible_name, const QString& description) {
  list->setObjectName(QString::fromLatin1(name));
  list->setAccessibleName(accessible_name);
  list->setAccessibleDescription(description);
  list->setGeometry(bounds);
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setExpandsOnDoubleClick(false);
  list->setUniformRowHeights(true);  // what keeps a million rows quick to lay out and to scroll
  list->setAllColumnsShowFocus(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSortingEnabled(false);
  list->SetHideSelection(true);
  list->header()->setSectionsClickable(false);
  list->header()->setSectionsMovable(false);
  list->header()->setStretchLastSection(false);
  list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list->setModel(new CountListModel(QStringLiteral("Ord"), QStringLiteral("Forekomst"), list));
  list->SetColumnAutoSize(kWordColumn, true);
  list->SetColumnMinWidth(kWordColumn, 0);
  list->SetColumnMinWidth(kCountColumn, 50);
  list->SetColumnWidth(kCountColumn, count_width);
}

}  // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent),
      btDefaultCount(new PushButton(this)),
      btCustomCount(new PushButton(this)),
      Default(new ReportListView(this)),
      Custom(new ReportListView(this)) {
  // The window's definition. Bounds are those before the first layout, which runs before the
  // window is first seen; the system places the window.
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("MainForm"));
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);
  resize(492, 272);

  btDefaultCount->setObjectName(QStringLiteral("btDefaultCount"));
  btDefaultCount->setText(QStringLiteral("Default Count"));
  btDefaultCount->setGeometry(0, 24, 90, 25);

  btCustomCount->setObjectName(QStringLiteral("btCustomCount"));
  btCustomCount->setText(QStringLiteral("Custom Count"));
  btCustomCount->setGeometry(246, 24, 105, 25);

  DefineList(Default, "Default", QRect(0, 72, 240, 192), 100, QStringLiteral("Default count"),
             QStringLiteral("Case-sensitive words of pg1661.txt, each with its number of "
                            "occurrences"));
  DefineList(Custom, "Custom", QRect(246, 72, 240, 192), 186, QStringLiteral("Custom count"),
             QStringLiteral("Words of pg1661.txt ignoring the case of ASCII letters, each with "
                            "its number of occurrences"));

  setTabOrder(btDefaultCount, btCustomCount);
  setTabOrder(btCustomCount, Default);
  setTabOrder(Default, Custom);

  connect(btDefaultCount, &QPushButton::clicked, this,
          [this] { Application::Guard([this] { btDefaultCountClick(btDefaultCount); }); });
  connect(btCustomCount, &QPushButton::clicked, this,
          [this] { Application::Guard([this] { btCustomCountClick(btCustomCount); }); });
  // QAbstractItemView::clicked comes only from a left click released on the row it was pressed
  // on: keyboard selection, right clicks and selection set by code do not run the handler.
  connect(Default, &QAbstractItemView::clicked, this,
          [this] { Application::Guard([this] { DefaultClick(Default); }); });
  connect(Custom, &QAbstractItemView::clicked, this,
          [this] { Application::Guard([this] { DefaultClick(Custom); }); });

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
  Default->SetTop(kButtonBandHeight);
  Default->SetHeight(Extent(height() - kButtonBandHeight));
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
