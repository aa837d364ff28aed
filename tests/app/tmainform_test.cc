// TMainForm: start-up, layout, the two counts, their failure, and the selection that passes from
// one list to the other. Every test writes its own small pg1661.txt into a temporary directory
// and works there.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "application.h"
#include "countlistmodel.h"
#include "displayrecorder.h"
#include "listrows.h"
#include "reportlistview.h"
#include "tmainform.h"

namespace wordcount::app {
namespace {

Application& App() { return DisplayRecorder::App(); }

int RowOf(ReportListView* list, const QString& word) {
  const CountListModel& model = ModelOf(list);
  for (int row = 0; row < model.rowCount(); ++row) {
    if (model.data(model.index(row, 0)).toString() == word) return row;
  }
  return -1;
}

// The caption of the selected row, or a null string when no row is selected.
QString SelectedWord(ReportListView* list) {
  const QModelIndexList rows = list->selectionModel()->selectedRows();
  if (rows.isEmpty()) return QString();
  return rows.first().data().toString();
}

// A press and a release of `button` on the middle of `row`.
void ClickRow(ReportListView* list, int row, Qt::MouseButton button = Qt::LeftButton) {
  const QModelIndex index = list->model()->index(row, 0);
  list->scrollTo(index);
  QTest::mouseClick(list->viewport(), button, Qt::NoModifier, list->visualRect(index).center());
}

// Words made of the letters b to k, so that no delimiter (such as "a" or "0") cuts them.
QByteArray ManyWords(int count) {
  QByteArray text;
  for (int i = 0; i < count; ++i) {
    text += 'x';
    for (int n = i, digits = 0; digits < 3; n /= 10, ++digits) text += char('b' + n % 10);
    text += ' ';
  }
  return text;
}

// The row of `list` whose whole word is `word`, or -1.
int RowOfWord(ReportListView* list, const QString& word) {
  const CountListModel& model = ModelOf(list);
  const std::u16string_view wanted(reinterpret_cast<const char16_t*>(word.utf16()),
                                   static_cast<std::size_t>(word.size()));
  for (int row = 0; row < model.rowCount(); ++row) {
    if (model.Caption(row) == wanted) return row;
  }
  return -1;
}

// Whether /proc/self/mem opens and its read at offset 0 fails, as on Linux.
bool MemoryReadFails() {
  const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte;
  const bool failed = ::pread(fd, &byte, 1, 0) < 0 && errno == EIO;
  ::close(fd);
  return failed;
}

// The layout's figures, for whatever size the window has.
void VerifyLayout(TMainForm& form) {
  const int half = form.width() / 2;
  const int height = std::max(form.height() - 55, 0);
  QCOMPARE(form.Default->geometry(), QRect(0, 55, half, height));
  QCOMPARE(form.Custom->geometry(), QRect(half, 55, half, height));
  QCOMPARE(form.btCustomCount->x(), half);
  QCOMPARE(form.btDefaultCount->geometry(), QRect(0, 24, 90, 25));
  QCOMPARE(form.btCustomCount->geometry().size(), QSize(105, 25));
  QCOMPARE(form.btCustomCount->y(), 24);
  for (ReportListView* list : {form.Default, form.Custom}) {
    QCOMPARE(list->ColumnWidth(1), 75);
    QCOMPARE(list->ColumnWidth(0), std::max(form.Default->viewport()->width() - 77, 0));
  }
}

}  // namespace

class TMainFormTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir* dir_ = nullptr;
  QString previous_dir_;
  std::unique_ptr<DisplayRecorder> display_;

  void WriteInput(const QByteArray& bytes) {
    QFile file(QStringLiteral("pg1661.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
  }

  // Shows `form` as the active window, as a user sees it.
  static bool Show(TMainForm& form) {
    form.show();
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
  }

  // Both lists counted from `text`.
  void CountBoth(TMainForm& form, const QByteArray& text) {
    WriteInput(text);
    QTest::mouseClick(form.btDefaultCount, Qt::LeftButton);
    QTest::mouseClick(form.btCustomCount, Qt::LeftButton);
    QCOMPARE(display_->shown().size(), 0u);
  }

  // Whether `list` paints the row `row` in (about: styles shade it) the highlight colour.
  static bool ShowsHighlight(ReportListView* list, int row) {
    const QRect rect = list->visualRect(list->model()->index(row, 1));
    const QImage image = list->viewport()->grab().toImage();
    const QColor shown = image.pixelColor(rect.right() - 3, rect.center().y());
    const QColor highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    return std::abs(shown.red() - highlight.red()) + std::abs(shown.green() - highlight.green()) +
               std::abs(shown.blue() - highlight.blue()) <
           24;
  }

 private slots:
  void init() {
    dir_ = new QTemporaryDir;
    QVERIFY(dir_->isValid());
    previous_dir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_->path()));
    display_ = std::make_unique<DisplayRecorder>();
  }
  void cleanup() {
    display_.reset();
    QDir::setCurrent(previous_dir_);
    delete dir_;
    dir_ = nullptr;
  }

  void startUp() {
    TMainForm form;
    QVERIFY(Show(form));
    QCOMPARE(form.windowTitle(), QStringLiteral("MainForm"));
    QCOMPARE(form.size(), QSize(492, 272));
    QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form.font().pixelSize(), 11);
    QCOMPARE(form.btDefaultCount->text(), QStringLiteral("Default Count"));
    QCOMPARE(form.btCustomCount->text(), QStringLiteral("Custom Count"));
    QCOMPARE(form.btCustomCount->geometry(), QRect(246, 24, 105, 25));
    const QStringList names{"btDefaultCount", "btCustomCount", "Default", "Custom"};
    const QList<QWidget*> controls{form.btDefaultCount, form.btCustomCount, form.Default,
                                   form.Custom};
    for (int i = 0; i < names.size(); ++i) {
      QCOMPARE(form.findChild<QWidget*>(names[i]), controls[i]);
    }
    for (ReportListView* list : {form.Default, form.Custom}) {
      QCOMPARE(list->model()->rowCount(), 0);
      QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Ord"));
      QCOMPARE(list->model()->headerData(1, Qt::Horizontal).toString(),
               QStringLiteral("Forekomst"));
      QVERIFY(!list->header()->isHidden());
      QVERIFY(!list->header()->sectionsClickable());
      QVERIFY(!list->isSortingEnabled());
      QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
      QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
      QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
      QVERIFY(list->uniformRowHeights());
    }
    // Nothing was read: there is no input file here, and nothing was reported.
    QCOMPARE(display_->shown().size(), 0u);
  }

  void tabOrder() {
    TMainForm form;
    QVERIFY(Show(form));
    form.btDefaultCount->setFocus();
    const QList<QWidget*> order{form.btCustomCount, form.Default, form.Custom, form.btDefaultCount};
    for (QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
  }

  void layout_data() {
    QTest::addColumn<QSize>("before");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("list_width");
    QTest::addColumn<int>("list_height");
    QTest::newRow("stored size") << QSize() << QSize(492, 272) << 246 << 217;
    QTest::newRow("odd width leaves a strip") << QSize() << QSize(493, 272) << 246 << 217;
    QTest::newRow("after a tiny window") << QSize(20, 30) << QSize(492, 272) << 246 << 217;
    QTest::newRow("tiny window") << QSize() << QSize(20, 30) << 10 << 0;
  }
  void layout() {
    QFETCH(QSize, before);
    QFETCH(QSize, size);
    QFETCH(int, list_width);
    QFETCH(int, list_height);
    TMainForm form;
    QVERIFY(Show(form));
    if (before.isValid()) form.resize(before);
    form.resize(size);
    QTRY_COMPARE(form.size(), size);
    QCoreApplication::processEvents();
    QCOMPARE(form.Default->size(), QSize(list_width, list_height));
    QCOMPARE(form.Custom->x() + form.Custom->width(), size.width() / 2 * 2);
    VerifyLayout(form);
  }

  void maximised() {
    TMainForm form;
    form.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY(form.width() > 492);
    QCoreApplication::processEvents();
    VerifyLayout(form);
  }

  // A focused button takes Return and Enter as the space bar; with Ctrl they are not a press.
  void keysPressAFocusedButton_data() {
    QTest::addColumn<bool>("custom");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("pressed");
    QTest::newRow("space bar") << false << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
    QTest::newRow("Return") << false << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    QTest::newRow("keypad Enter") << true << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("Ctrl+Return") << true << int(Qt::Key_Return) << int(Qt::ControlModifier)
                                 << false;
    QTest::newRow("letter") << false << int(Qt::Key_X) << int(Qt::NoModifier) << false;
  }
  void keysPressAFocusedButton() {
    QFETCH(bool, custom);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, pressed);
    WriteInput("bee");
    TMainForm form;
    QVERIFY(Show(form));
    QPushButton* const button = custom ? form.btCustomCount : form.btDefaultCount;
    ReportListView* const list = custom ? form.Custom : form.Default;
    button->setFocus();
    QTest::keyPress(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(list->model()->rowCount(), 0);  // as the space bar: the click comes with the release
    QCOMPARE(button->isDown(), pressed);
    QTest::keyRelease(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(list->model()->rowCount(), pressed ? 1 : 0);
    QVERIFY(!button->isDown());
  }

  // What a screen reader is told about the lists: which count each one shows.
  void listsTellTheirCountsApart_data() {
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("Default") << false << "Default count"
                             << "Case-sensitive words of pg1661.txt, each with its number of "
                                "occurrences";
    QTest::newRow("Custom") << true << "Custom count"
                            << "Words of pg1661.txt ignoring the case of ASCII letters, each "
                               "with its number of occurrences";
  }
  void listsTellTheirCountsApart() {
    QFETCH(bool, custom);
    QFETCH(QString, name);
    QFETCH(QString, description);
    TMainForm form;
    QVERIFY(Show(form));
    QAccessibleInterface* const list =
        QAccessible::queryAccessibleInterface(custom ? form.Custom : form.Default);
    QVERIFY(list != nullptr);
    QVERIFY(list->role() == QAccessible::Tree || list->role() == QAccessible::Table);
    QCOMPARE(list->text(QAccessible::Name), name);
    QCOMPARE(list->text(QAccessible::Description), description);
  }

  // Each button refills its own list and lays the window out again; the other list stays empty.
  void countFillsItsOwnList_data() {
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("Default Count") << false << QStringList{"bee", "1", "the", "1", "The", "2"};
    QTest::newRow("Custom Count") << true << QStringList{"bee", "1", "The", "3"};
  }
  void countFillsItsOwnList() {
    QFETCH(bool, custom);
    QFETCH(QStringList, rows);
    WriteInput("The bee the The");
    TMainForm form;
    QVERIFY(Show(form));
    ReportListView* const list = custom ? form.Custom : form.Default;
    ReportListView* const other = custom ? form.Default : form.Custom;
    QPushButton* const button = custom ? form.btCustomCount : form.btDefaultCount;
    list->SetColumnWidth(1, 60);

    for (int click = 0; click < 2; ++click) {  // a second count shows the same, not doubled
      QTest::mouseClick(button, Qt::LeftButton);
      QCOMPARE(Rows(list), rows);
      QCOMPARE(other->model()->rowCount(), 0);
    }
    QCOMPARE(display_->shown().size(), 0u);
    VerifyLayout(form);
  }

  // A count that fails, at the open (the file is gone) or at the first read (pg1661.txt links to
  // /proc/self/mem: a regular file that opens, and whose reads at offset 0 fail, as nothing is
  // mapped at address 0): the list keeps its rows, the layout does not run, and the message
  // names the file by the name the window opened.
  void failedCountKeepsRowsAndShowsTheMessage_data() {
    QTest::addColumn<bool>("custom");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("message");
    const QString gone = QStringLiteral("Cannot open file \"%1\". No such file or directory.");
    const QString unreadable = QStringLiteral("Cannot read file \"%1\". Input/output error.");
    QTest::newRow("Default Count, open") << false << false << gone;
    QTest::newRow("Custom Count, open") << true << false << gone;
    QTest::newRow("Default Count, read") << false << true << unreadable;
    QTest::newRow("Custom Count, read") << true << true << unreadable;
  }
  void failedCountKeepsRowsAndShowsTheMessage() {
    QFETCH(bool, custom);
    QFETCH(bool, read);
    QFETCH(QString, message);
    if (read && !MemoryReadFails()) QSKIP("/proc/self/mem cannot be opened or reads at 0");
    TMainForm form;
    QVERIFY(Show(form));
    CountBoth(form, "bee Cow");
    ReportListView* const list = custom ? form.Custom : form.Default;
    QPushButton* const button = custom ? form.btCustomCount : form.btDefaultCount;
    const QStringList before = Rows(list);
    list->SetColumnWidth(0, 33);
    list->SetColumnWidth(1, 60);
    QVERIFY(QFile::remove(QStringLiteral("pg1661.txt")));
    if (read) QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), QStringLiteral("pg1661.txt")));

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(display_->shown().size(), 1u);
    const std::filesystem::path path = std::filesystem::current_path() / "pg1661.txt";
    QCOMPARE(display_->shown()[0].text, message.arg(QString::fromStdString(path.string())));
    QCOMPARE(display_->shown()[0].caption, App().Title());
    QCOMPARE(display_->shown()[0].owner, &form);
    QCOMPARE(Rows(list), before);
    // The layout did not run.
    QCOMPARE(list->ColumnWidth(0), 33);
    QCOMPARE(list->ColumnWidth(1), 60);

    // The program goes on: with the file back, the same button counts again.
    if (read) QVERIFY(QFile::remove(QStringLiteral("pg1661.txt")));  // the link, not its target
    WriteInput("gnu");
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(display_->shown().size(), 1u);
    QCOMPARE(Rows(list), (QStringList{"gnu", "1"}));
    VerifyLayout(form);
  }

  void fullListFitsItsScrollBar() {
    TMainForm form;
    QVERIFY(Show(form));
    WriteInput(ManyWords(300));
    QTest::mouseClick(form.btDefaultCount, Qt::LeftButton);
    ReportListView* const list = form.Default;
    // Settled when the click returns, before the event loop has run: a horizontal scroll bar
    // left from before the columns were fitted would show (and be painted) for a moment.
    QVERIFY(list->verticalScrollBar()->isVisible());
    QVERIFY(!list->horizontalScrollBar()->isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(list->ColumnWidth(0) + list->ColumnWidth(1), list->viewport()->width() - 2);
    QVERIFY(!list->horizontalScrollBar()->isVisible());
    VerifyLayout(form);

    // With only the right list full, its columns take the widths computed for the left one.
    TMainForm other_form;
    QVERIFY(Show(other_form));
    QTest::mouseClick(other_form.btCustomCount, Qt::LeftButton);
    QCoreApplication::processEvents();
    ReportListView* const custom = other_form.Custom;
    QTRY_VERIFY(custom->verticalScrollBar()->isVisible());
    QVERIFY(!other_form.Default->verticalScrollBar()->isVisible());
    QCOMPARE(custom->ColumnWidth(0), other_form.Default->viewport()->width() - 77);
    QCOMPARE(custom->ColumnWidth(0) + custom->ColumnWidth(1) - custom->viewport()->width(),
             custom->verticalScrollBar()->width() - 2);
  }

  void forekomstMinimumWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("shown");
    QTest::newRow("zero") << 0 << 50;
    QTest::newRow("49") << 49 << 50;
    QTest::newRow("50") << 50 << 50;
    QTest::newRow("51") << 51 << 51;
    QTest::newRow("negative shows as nothing") << -1 << 0;
  }
  void forekomstMinimumWidth() {
    QFETCH(int, width);
    QFETCH(int, shown);
    TMainForm form;
    form.Default->SetColumnWidth(1, width);
    QCOMPARE(form.Default->ColumnWidth(1), shown);
    form.Default->SetColumnWidth(0, 10);  // "Ord" has no minimum
    QCOMPARE(form.Default->ColumnWidth(0), 10);
  }

  // Dragging a divider of the header: "Forekomst" comes back to 50 when the drag ends.
  void dividerDragKeepsTheMinimumWidth_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("drag");
    QTest::addColumn<int>("minimum");
    QTest::newRow("Forekomst below its minimum") << 1 << -40 << 50;
    QTest::newRow("Forekomst above its minimum") << 1 << -20 << 50;
    QTest::newRow("Ord has none") << 0 << -150 << 0;
  }
  void dividerDragKeepsTheMinimumWidth() {
    QFETCH(int, column);
    QFETCH(int, drag);
    QFETCH(int, minimum);
    TMainForm form;
    QVERIFY(Show(form));
    QHeaderView* header = form.Default->header();
    const int before = header->sectionSize(column);
    const QPoint divider(header->sectionViewportPosition(column) + before - 1,
                         header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, divider);
    QTest::mouseMove(header->viewport(), divider + QPoint(drag / 2, 0));
    QTest::mouseMove(header->viewport(), divider + QPoint(drag, 0));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                        divider + QPoint(drag, 0));
    QVERIFY(before + drag >= 0);
    QCOMPARE(header->sectionSize(column), std::max(before + drag, minimum));
  }

  // A left click on a row selects the first row of the other list that matches it under ASCII
  // case folding. The file starts with a delimiter, so the first word is empty.
  void clickSelectsTheMatchInTheOtherList_data() {
    QTest::addColumn<bool>("from_custom");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QString>("selected");
    QTest::newRow("the -> its one row") << false << "the"
                                        << "THE";
    QTest::newRow("The -> its one row") << false << "The"
                                        << "THE";
    QTest::newRow("THE -> first of the case variants") << true << "THE"
                                                       << "the";
    QTest::newRow("Ecole stays with Ecole")
        << false << QString::fromUtf8("\u00c9cole") << QString::fromUtf8("\u00c9cole");
    QTest::newRow("ecole stays with ecole")
        << true << QString::fromUtf8("\u00e9cole") << QString::fromUtf8("\u00e9cole");
    QTest::newRow("empty matches only empty") << false << ""
                                              << "";
    QTest::newRow("empty from the other side") << true << ""
                                               << "";
  }
  void clickSelectsTheMatchInTheOtherList() {
    QFETCH(bool, from_custom);
    QFETCH(QString, clicked);
    QFETCH(QString, selected);
    TMainForm form;
    QVERIFY(Show(form));
    CountBoth(form, QString::fromUtf8(" THE The the \u00c9cole \u00e9cole bee").toUtf8());
    QCOMPARE(Rows(form.Default).size(), 14);  // ensures the empty word and both Écoles made rows
    ReportListView* const list = from_custom ? form.Custom : form.Default;
    ReportListView* const other = from_custom ? form.Default : form.Custom;
    const int other_current = other->model()->rowCount() - 1;
    other->selectionModel()->setCurrentIndex(other->model()->index(other_current, 0),
                                             QItemSelectionModel::NoUpdate);

    ClickRow(list, RowOf(list, clicked));
    QCOMPARE(SelectedWord(list), clicked);
    QVERIFY(!SelectedWord(other).isNull());
    QCOMPARE(SelectedWord(other), selected);
    QCOMPARE(QApplication::focusWidget(), list);
    QCOMPARE(other->currentIndex().row(), other_current);
    QVERIFY(other->updatesEnabled());
  }

  // Words of millions of characters: the lists show them cut short, lay out and size themselves
  // as for short words, and still match and copy the whole words. The three words look alike in
  // the lists, so a match made on the shown text would pick the first row.
  void longWordsAreShownCutShortAndMatchedWhole() {
    constexpr int kLength = 5'000'000;
    const QString b = QString(kLength - 1, u'Q') + u'b';
    const QString c = QString(kLength - 1, u'Q') + u'c';
    const QString upper_c = QString(kLength - 1, u'q') + u'C';
    TMainForm form;
    QVERIFY(Show(form));
    CountBoth(form, (b + u' ' + c + u' ' + upper_c).toLatin1());
    QCOMPARE(form.Default->model()->rowCount(), 3);
    QCOMPARE(form.Custom->model()->rowCount(), 2);
    for (ReportListView* list : {form.Default, form.Custom}) {
      for (int row = 0; row < list->model()->rowCount(); ++row) {
        QCOMPARE(list->model()->index(row, 0).data().toString().size(), 260);
        QCOMPARE(ModelOf(list).Caption(row).size(), std::size_t{kLength});
      }
    }

    // Custom holds "Q...Qc" for both of its spellings; Default's first match is either of them.
    ClickRow(form.Custom, RowOfWord(form.Custom, c));
    const QModelIndexList selected = form.Default->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    const int match = selected.first().row();
    QVERIFY(match == RowOfWord(form.Default, c) || match == RowOfWord(form.Default, upper_c));
    QCOMPARE(match, std::min(RowOfWord(form.Default, c), RowOfWord(form.Default, upper_c)));

    QApplication::clipboard()->clear();
    QTest::keySequence(form.Custom, QKeySequence::Copy);
    const QString copied = QApplication::clipboard()->text();
    QCOMPARE(copied.size(), kLength);
    QVERIFY(copied == c);

    form.FormResize(nullptr);
    form.resize(600, 300);
    QTRY_COMPARE(form.size(), QSize(600, 300));
    QCoreApplication::processEvents();
    VerifyLayout(form);
  }

  void matchIsScrolledEntirelyIntoView() {
    TMainForm form;
    QVERIFY(Show(form));
    CountBoth(form, ManyWords(300));
    const int last = form.Custom->model()->rowCount() - 1;
    form.Default->scrollToTop();
    ClickRow(form.Custom, last);
    QCOMPARE(SelectedWord(form.Default), SelectedWord(form.Custom));
    const QRect row = form.Default->visualRect(form.Default->model()->index(last, 0));
    QVERIFY(form.Default->viewport()->rect().contains(row));
    // A second click on the same row scrolls it back after the user scrolled away.
    form.Default->scrollToTop();
    ClickRow(form.Custom, last);
    QVERIFY(form.Default->viewport()->rect().contains(
        form.Default->visualRect(form.Default->model()->index(last, 0))));
  }

  void noMatchLeavesTheOtherSelection() {
    TMainForm form;
    QVERIFY(Show(form));
    CountBoth(form, "bee cow");
    WriteInput("bee gnu");  // the file changed between the two counts
    QTest::mouseClick(form.btDefaultCount, Qt::LeftButton);
    ClickRow(form.Custom, RowOf(form.Custom, QStringLiteral("cow")));
    QCOMPARE(SelectedWord(form.Default), QString());  // no "cow" in the left list now
    ClickRow(form.Custom, RowOf(form.Custom, QStringLiteral("bee")));
    QCOMPARE(SelectedWord(form.Default), QStringLiteral("bee"));

    ClickRow(form.Default, RowOf(form.Default, QStringLiteral("gnu")));
    QCOMPARE(SelectedWord(form.Custom), QStringLiteral("bee"));
  }

  void emptyOtherListChangesNothing() {
    TMainForm form;
    QVERIFY(Show(form));
    WriteInput("bee cow");
    QTest::mouseClick(form.btDefaultCount, Qt::LeftButton);
    ClickRow(form.Default, 1);
    QCOMPARE(SelectedWord(form.Default), QStringLiteral("cow"));
    QCOMPARE(form.Custom->model()->rowCount(), 0);
    QVERIFY(!form.Custom->selectionModel()->hasSelection());
    QVERIFY(form.Custom->updatesEnabled());
  }

  void onlyALeftClickSelects_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("right click") << "right";
    QTest::newRow("keyboard") << "keyboard";
    QTest::newRow("from code") << "code";
  }
  void onlyALeftClickSelects() {
    QFETCH(QString, how);
    TMainForm form;
    QVERIFY(Show(form));
    CountBoth(form, "bee cow gnu");
    const int gnu = RowOf(form.Default, QStringLiteral("gnu"));
    if (how == "right") {
      ClickRow(form.Default, gnu, Qt::RightButton);
    } else if (how == "keyboard") {
      form.Default->setFocus();
      form.Default->setCurrentIndex(form.Default->model()->index(0, 0));
      QTest::keyClick(form.Default, Qt::Key_End);
    } else {
      form.Default->setCurrentIndex(form.Default->model()->index(gnu, 0));
    }
    QCOMPARE(SelectedWord(form.Default), QStringLiteral("gnu"));
    QVERIFY(!form.Custom->selectionModel()->hasSelection());
  }

  // The other list shows its new selection only once it has the focus.
  void otherListHidesItsSelectionUntilFocused() {
    TMainForm form;
    QVERIFY(Show(form));
    CountBoth(form, "bee cow gnu");
    const int cow = RowOf(form.Default, QStringLiteral("cow"));
    ClickRow(form.Default, cow);
    QCOMPARE(SelectedWord(form.Custom), QStringLiteral("cow"));
    QVERIFY(ShowsHighlight(form.Default, cow));
    QVERIFY(!ShowsHighlight(form.Custom, cow));

    QTest::keyClick(form.Default, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.Custom);
    QVERIFY(ShowsHighlight(form.Custom, cow));
    QVERIFY(!ShowsHighlight(form.Default, cow));
    QCOMPARE(SelectedWord(form.Default), QStringLiteral("cow"));
  }
};

}  // namespace wordcount::app

int main(int argc, char** argv) {
  wordcount::app::Application app(argc, argv);
  // The order of the rows that the tests expect is that of the C locale's collation.
  std::setlocale(LC_ALL, "C.UTF-8");
  wordcount::app::TMainFormTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "tmainform_test.moc"
