// What a list of the window shows after a count that runs out of memory. This binary replaces the
// global operator new with one that can be armed to fail at the n-th allocation; the test makes a
// count fail at n = 0, 1, 2, ... until one gets through without reaching the failure, and looks
// at the list after each: the rows it showed before, whole, or the new count, whole.

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <new>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "../failing_allocations.h"
#include "application.h"
#include "countlistmodel.h"
#include "countview.h"
#include "countwords.h"
#include "displayrecorder.h"
#include "listrows.h"
#include "reportlistview.h"
#include "tmainform.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/comparer.h"

using failing_allocations::Arm;
using failing_allocations::Disarm;

namespace wordcount::app {
namespace {

// A failure is never reached beyond this: a count that could not fail would say nothing.
constexpr long long kMostAllocations = 100000;

// Hands the count's operations to a list's model, and allocations back to normal as the batch
// ends: the model's signals then run Qt's views, which are not made to survive a failing
// allocation.
class DisarmingView final : public CountView {
 public:
  explicit DisarmingView(CountView& view) : view_(view) {}
  void BeginUpdate() override { view_.BeginUpdate(); }
  void Clear() override { view_.Clear(); }
  void Reserve(std::size_t rows, std::size_t units) override { view_.Reserve(rows, units); }
  std::size_t AddRow() override { return view_.AddRow(); }
  void SetCaption(std::size_t row, std::u16string_view caption) override {
    view_.SetCaption(row, caption);
  }
  void AddSubItem(std::size_t row, std::uint64_t count) override { view_.AddSubItem(row, count); }
  void EndUpdate() noexcept override {
    reached_ = Disarm() || reached_;
    view_.EndUpdate();
  }
  void CancelUpdate() noexcept override {
    reached_ = Disarm() || reached_;
    view_.CancelUpdate();
  }
  bool reached() const { return reached_; }

 private:
  CountView& view_;
  bool reached_ = false;
};

// `count` distinct words of the letters b to k, some twice.
QByteArray ManyWords(int count) {
  QByteArray text;
  for (int i = 0; i < count; ++i) {
    QByteArray word = "x";
    for (int n = i, digits = 0; digits < 3; n /= 10, ++digits) word += char('b' + n % 10);
    text += word + (i % 7 == 0 ? " " + word.toUpper() + " " + word : QByteArray()) + " ";
  }
  return text;
}

bool WriteInput(const QByteArray& bytes) {
  QFile file(QStringLiteral("pg1661.txt"));
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

ComparerPtr Comparer(bool custom) {
  if (custom) return std::make_shared<const TCaseInsensitiveStringComparer>();
  return TEqualityComparer::Default();
}

}  // namespace

class AllocationFailureTest : public QObject {
  Q_OBJECT

 private slots:
  void failedCountLeavesTheRowsWhole_data() {
    QTest::addColumn<bool>("custom");
    QTest::newRow("Default") << false;
    QTest::newRow("Custom") << true;
  }
  void failedCountLeavesTheRowsWhole() {
    QFETCH(bool, custom);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const DisplayRecorder display;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ReportListView* const list = custom ? form.Custom : form.Default;
    QPushButton* const button = custom ? form.btCustomCount : form.btDefaultCount;

    // What the list shows of the small text, and of the large one, each counted normally.
    const QByteArray small = ManyWords(40), large = ManyWords(600);
    QVERIFY(WriteInput(large));
    QTest::mouseClick(button, Qt::LeftButton);
    const QStringList after = Rows(list);
    QVERIFY(WriteInput(small));
    QTest::mouseClick(button, Qt::LeftButton);
    const QStringList before = Rows(list);
    const int scroll_range = list->verticalScrollBar()->maximum();
    QVERIFY(WriteInput(large));
    QCOMPARE(display.shown().size(), 0u);

    int failures = 0;
    bool through = false;
    for (long long n = 0; n < kMostAllocations; ++n) {
      DisarmingView view(ModelOf(list));
      Arm(n);
      Application::Guard([&] { CountWords(Comparer(custom), view); });
      const bool reached = Disarm() || view.reached();
      QCoreApplication::processEvents();  // what the list would lay out and paint
      if (display.shown().size() > static_cast<std::size_t>(failures)) {
        QVERIFY2(reached, qPrintable(QString::number(n)));
        QCOMPARE(display.shown().back().text, QStringLiteral("Out of memory."));
        QCOMPARE(Rows(list), before);
        QCOMPARE(list->verticalScrollBar()->maximum(), scroll_range);
        ++failures;
        continue;
      }
      // Through: all of the new rows, laid out to the last one. A failure the count absorbed (a
      // worker thread that did not start) changes nothing either.
      form.FormResize(nullptr);
      QCOMPARE(Rows(list), after);
      const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
      list->scrollTo(last);
      QVERIFY(list->viewport()->rect().contains(list->visualRect(last)));
      if (!reached) {
        through = true;
        break;
      }
      QVERIFY(WriteInput(small));  // back to the small text's rows for the next round
      QTest::mouseClick(button, Qt::LeftButton);
      QCOMPARE(Rows(list), before);
      QVERIFY(WriteInput(large));
    }
    QVERIFY(through);
    QVERIFY(failures > 0);
    QDir::setCurrent(previous_dir);
  }
};

}  // namespace wordcount::app

int main(int argc, char** argv) {
  wordcount::app::Application app(argc, argv);
  // The order of the rows is that of the C locale's collation.
  std::setlocale(LC_ALL, "C.UTF-8");
  wordcount::app::AllocationFailureTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "allocation_failure_test.moc"
