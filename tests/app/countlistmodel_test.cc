// CountListModel: the rows it holds, what it tells its views and when.

#include <fcntl.h>

#include <clocale>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "countlistmodel.h"
#include "countwords.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/comparer.h"
#include "wordcount/error.h"
#include "wordcount/input_file.h"

namespace wordcount::app {
namespace {

// Counts every signal that tells a view about a change.
struct ChangeSpies {
  // The spies hear only what happens after they are built, so rows a test puts in as a starting
  // point have to be added before this object is made.
  explicit ChangeSpies(CountListModel& model)
      : about_to_reset(&model, &QAbstractItemModel::modelAboutToBeReset),
        reset(&model, &QAbstractItemModel::modelReset),
        inserted(&model, &QAbstractItemModel::rowsInserted),
        changed(&model, &QAbstractItemModel::dataChanged) {}
  // One reset adds 2 here, since modelAboutToBeReset and modelReset are counted apart. A total of
  // 2 next to one reset therefore proves that no insertion or data change was signalled as well.
  int Total() const {
    return about_to_reset.size() + reset.size() + inserted.size() + changed.size();
  }
  QSignalSpy about_to_reset;
  QSignalSpy reset;
  QSignalSpy inserted;
  QSignalSpy changed;
};

// Fills a row through the CountView interface. The index that AddRow returns is the key for the
// other two calls, so it has to come first. Outside a batch these three calls signal one by one;
// inside one they stay silent.
void AddCountRow(CountView& view, std::u16string_view word, std::uint64_t count) {
  const std::size_t row = view.AddRow();
  view.SetCaption(row, word);
  view.AddSubItem(row, count);
}

// An invalid QVariant also turns into an empty string, so this cannot tell a cell with no value
// from one with empty text. Tests that need the difference ask Count() or isValid().
QString Shown(const CountListModel& model, int row, int column) {
  return model.data(model.index(row, column)).toString();
}

}  // namespace

// Each test builds its own model, so no rows carry over between tests. A slot whose name ends in
// _data supplies the rows for the test of the same name, which reads them with QFETCH.
class CountListModelTest : public QObject {
  Q_OBJECT

 private slots:
  void columnsAndHeaders() {
    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    // The tester checks the model's consistency now and again whenever the model signals a change,
    // and in this mode a broken rule fails the test. It has to be attached before the changes it
    // is meant to watch.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Ord"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Forekomst"));
    QVERIFY(!model.headerData(2, Qt::Horizontal).isValid());
  }

  void rowsAreShownAsAddedAndReadOnly() {
    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    {
      // The inner scope matters: the batch ends in the destructor of this object, and the rows can
      // be read from the model only after that.
      UpdateBatch batch(model);
      AddCountRow(model, u"Zebu", 2);
      AddCountRow(model, u"", 4294967295);
      const std::size_t row = model.AddRow();
      model.SetCaption(row, u"bee");
      model.SetCaption(row, u"Bee");  // a caption set again replaces the first
      model.AddSubItem(row, 1);
      model.AddSubItem(row, 7);  // no column shows a second sub-item
    }
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(Shown(model, 0, 0), QStringLiteral("Zebu"));
    QCOMPARE(Shown(model, 0, 1), QStringLiteral("2"));
    QCOMPARE(Shown(model, 1, 0), QString());
    QCOMPARE(Shown(model, 1, 1), QStringLiteral("4294967295"));
    QCOMPARE(Shown(model, 2, 0), QStringLiteral("Bee"));
    QCOMPARE(Shown(model, 2, 1), QStringLiteral("1"));
    QVERIFY(model.Caption(2) == u"Bee");
    QCOMPARE(model.Count(2), std::optional<std::uint64_t>(1));

    const Qt::ItemFlags flags = model.flags(model.index(0, 0));
    QVERIFY(flags.testFlag(Qt::ItemIsSelectable));
    QVERIFY(!flags.testFlag(Qt::ItemIsEditable));
    // The refusal is checked twice: by the returned false, and by the caption still being Zebu
    // afterwards.
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("x")));
    QCOMPARE(Shown(model, 0, 0), QStringLiteral("Zebu"));
  }

  void foreignAndInvalidIndexesGiveNothing() {
    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    CountListModel other(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    AddCountRow(model, u"bee", 1);
    AddCountRow(other, u"cow", 1);
    QVERIFY(!model.data(QModelIndex()).isValid());
    // The expected warning has to be announced before the call that causes it, and the test fails
    // if it never comes. Both models have a row 0, so only the model an index belongs to can tell
    // this one apart.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("model"));
    QVERIFY(!model.data(other.index(0, 0)).isValid());
    // The rows form a flat table: a valid index used as a parent has no rows or columns below it.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.columnCount(model.index(0, 0)), 0);
  }

  void badRowsThrowAndChangeNothing() {
    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    AddCountRow(model, u"bee", 1);
    // With one row the only valid index is 0, so 1 is the nearest bad row and 7 one well past the
    // end. Both calls have to throw before they alter anything, as the unchanged row shows
    // afterwards.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, model.SetCaption(1, u"cow"));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, model.AddSubItem(7, 2));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(Shown(model, 0, 0), QStringLiteral("bee"));
    QCOMPARE(Shown(model, 0, 1), QStringLiteral("1"));
  }

  // A row keeps the whole caption; the views get the first 259 code units and an ellipsis.
  void longCaptionsAreShownCutShort_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString ellipsis(QChar(0x2026));
    // This character lies outside the 16-bit range and takes two UTF-16 code units, a high and a
    // low surrogate, which must not be separated by the cut.
    const QString pair = QString::fromUtf16(u"\U0001F600");
    const QString q259(259, u'Q');
    QTest::newRow("259 units are shown whole") << q259 << q259;
    QTest::newRow("260 units are cut") << q259 + u'b' << q259 + ellipsis;
    QTest::newRow("5,000,000 units") << QString(5'000'000, u'Q') << q259 + ellipsis;
    // The high surrogate is unit 259 and the low one unit 260. Keeping 259 units would leave half
    // a character, so only the 258 letters remain before the ellipsis.
    QTest::newRow("pair across the cut is left out whole")
        << QString(258, u'Q') + pair + u'b' << QString(258, u'Q') + ellipsis;
    // Here 257 letters and the pair make exactly 259 units, so the cut falls between the pair and
    // the b.
    QTest::newRow("pair that ends at the cut is kept")
        << QString(257, u'Q') + pair + u'b' << QString(257, u'Q') + pair + ellipsis;
    // Unit 259 is a high surrogate, but a b follows instead of a low one. No pair would be split,
    // so the unit stays and the text is not shortened to 258.
    QTest::newRow("lone high surrogate at the cut is kept")
        << QString(258, u'Q') + QChar(0xD83D) + u'b' + u'c'
        << QString(258, u'Q') + QChar(0xD83D) + ellipsis;
  }
  void longCaptionsAreShownCutShort() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    // This view borrows the storage of text, which therefore has to stay alive and unchanged until
    // the last comparison below.
    const std::u16string_view whole(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<std::size_t>(text.size()));
    AddCountRow(model, whole, 1);
    const QModelIndex index = model.index(0, 0);
    const QString displayed = model.data(index, Qt::DisplayRole).toString();
    QCOMPARE(displayed.size(), shown.size());  // a short message when the whole text comes back
    QCOMPARE(displayed, shown);
    QVERIFY(model.data(index, Qt::EditRole).toString() == text);  // no 5 MB diff on failure
    QVERIFY(model.Caption(0) == whole);
  }

  // A count is held as a number and shown in its decimal digits, whole, in both roles.
  void countsAreShownInDecimalDigits_data() {
    QTest::addColumn<quint64>("count");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero") << quint64{0} << "0";
    QTest::newRow("one digit") << quint64{7} << "7";
    QTest::newRow("ten") << quint64{10} << "10";
    QTest::newRow("no grouping") << quint64{1234567} << "1234567";
    QTest::newRow("past 32 bits") << quint64{4294967296} << "4294967296";
    // This is 2 to the power 63, the first value that a signed 64-bit conversion would show as
    // negative.
    QTest::newRow("past 63 bits, no sign")
        << quint64{9223372036854775808u} << "9223372036854775808";
    QTest::newRow("largest") << quint64{18446744073709551615u} << "18446744073709551615";
  }
  void countsAreShownInDecimalDigits() {
    QFETCH(quint64, count);
    QFETCH(QString, shown);
    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    AddCountRow(model, u"bee", count);
    const QModelIndex index = model.index(0, 1);
    QCOMPARE(model.data(index, Qt::DisplayRole).toString(), shown);
    QCOMPARE(model.data(index, Qt::EditRole).toString(), shown);
    QCOMPARE(model.Count(0), std::optional<std::uint64_t>(count));
  }

  void rowWithoutACountShowsNothingThere() {
    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    model.SetCaption(model.AddRow(), u"bee");
    QCOMPARE(Shown(model, 0, 1), QString());
    // No count and a count of zero are different states: the optional is empty until AddSubItem is
    // called, and a zero given there is shown as the digit 0.
    QVERIFY(!model.Count(0).has_value());
    model.AddSubItem(0, 0);
    QCOMPARE(Shown(model, 0, 1), QStringLiteral("0"));
  }

  void captionTakenFromTheModelItself() {
    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    AddCountRow(model, u"bee", 1);
    // Enough rows that the text storage has to grow while the copied caption is read.
    for (int i = 0; i < 1000; ++i) {
      // Each row copies the one before it, so a caption damaged in any round is passed on to all
      // later rows. Checking row 1000, the last, is therefore enough to cover the whole chain.
      const std::size_t row = model.AddRow();
      model.SetCaption(row, model.Caption(static_cast<int>(row) - 1));
    }
    QCOMPARE(Shown(model, 1000, 0), QStringLiteral("bee"));
  }

  // What a batch tells the views: nothing until the outermost one ends, then one reset.
  void batchesSignalOnceAtTheOutermostEnd_data() {
    QTest::addColumn<int>("depth");
    QTest::newRow("one batch") << 1;
    QTest::newRow("nested batches") << 3;
  }
  void batchesSignalOnceAtTheOutermostEnd() {
    QFETCH(int, depth);
    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    AddCountRow(model, u"old", 9);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ChangeSpies spies(model);
    // With depth 3 the level goes to 3, the clear's own batch takes it to 4 and back, and the
    // later loop ends two levels, leaving one open. With depth 1 that loop does not run at all.
    for (int i = 0; i < depth; ++i) model.BeginUpdate();
    model.BeginUpdate();  // the clear's own batch, as the count makes it
    model.Clear();
    model.EndUpdate();
    AddCountRow(model, u"bee", 1);
    AddCountRow(model, u"cow", 2);
    for (int i = 1; i < depth; ++i) model.EndUpdate();
    // Until the outermost end the views hear nothing and the old rows are what the model shows.
    QCOMPARE(spies.Total(), 0);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(Shown(model, 0, 0), QStringLiteral("old"));
    model.EndUpdate();
    QCOMPARE(spies.about_to_reset.size(), 1);
    QCOMPARE(spies.reset.size(), 1);
    QCOMPARE(spies.Total(), 2);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(Shown(model, 1, 0), QStringLiteral("cow"));

    model.EndUpdate();  // one too many: ignored
    QCOMPARE(spies.Total(), 2);
  }

  // A batch cancelled, at any depth or by an exception that leaves an UpdateBatch, drops every
  // change made since the outermost batch began: the old rows stay and the views hear nothing.
  void cancelledBatchKeepsTheRows_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("outermost cancelled") << "outer";
    QTest::newRow("inner cancelled, outer ended") << "inner";
    QTest::newRow("an exception leaves the batch") << "exception";
  }
  void cancelledBatchKeepsTheRows() {
    QFETCH(QString, how);
    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    AddCountRow(model, u"old", 9);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ChangeSpies spies(model);
    // The same edits serve the cancelled batch and the one after it. The 6 reserved units are the
    // letters of bee and cow together.
    const auto change = [&] {
      model.Clear();
      model.Reserve(2, 6);
      AddCountRow(model, u"bee", 1);
      AddCountRow(model, u"cow", 2);
    };
    if (how == "exception") {
      // The lambda is called at once so that the batch is destroyed while the exception unwinds,
      // before the macro catches it. Row 7 does not exist, as the change leaves two rows, so
      // SetCaption throws.
      QVERIFY_THROWS_EXCEPTION(std::out_of_range, [&] {
        UpdateBatch batch(model);
        change();
        model.SetCaption(7, u"gnu");
      }());
    } else {
      model.BeginUpdate();
      model.BeginUpdate();
      change();
      // In the inner case an ordinary end of the outer batch must not bring the cancelled changes
      // back. In the other case the inner batch ends normally and its changes still have to go
      // with the outer one.
      if (how == "inner") {
        model.CancelUpdate();
        model.EndUpdate();
      } else {
        model.EndUpdate();
        model.CancelUpdate();
      }
    }
    QCOMPARE(spies.Total(), 0);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(Shown(model, 0, 0), QStringLiteral("old"));
    QCOMPARE(Shown(model, 0, 1), QStringLiteral("9"));

    // The next batch starts afresh.
    {
      UpdateBatch batch(model);
      change();
    }
    QCOMPARE(spies.reset.size(), 1);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(Shown(model, 1, 0), QStringLiteral("cow"));
  }

  void emptyBatchSignalsNothing() {
    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    ChangeSpies spies(model);
    {
      UpdateBatch outer(model);
      UpdateBatch inner(model);
    }
    QCOMPARE(spies.Total(), 0);
  }

  void changesOutsideABatchSignalAtOnce() {
    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ChangeSpies spies(model);
    const std::size_t row = model.AddRow();
    // The insertion is signalled by AddRow itself, before the row has a caption or a count. Those
    // follow as two data changes, one for column 0 and one for column 1.
    QCOMPARE(spies.inserted.size(), 1);
    model.SetCaption(row, u"bee");
    model.AddSubItem(row, 1);
    QCOMPARE(spies.changed.size(), 2);
    QCOMPARE(spies.changed[0][0].toModelIndex(), model.index(0, 0));
    QCOMPARE(spies.changed[1][0].toModelIndex(), model.index(0, 1));
    model.Clear();
    QCOMPARE(spies.reset.size(), 1);
    QCOMPARE(model.rowCount(), 0);
  }

  // The core's count, delivered to the model, under the model tester.
  void countFromTheCore_data() {
    QTest::addColumn<bool>("ignore_case");
    QTest::addColumn<QStringList>("rows");
    // The lists alternate caption and count. Ignoring case, the two The and the one the add up to
    // 3, shown under The, the spelling that comes first in the text.
    QTest::newRow("default") << false << QStringList{"bee", "1", "the", "1", "The", "2"};
    QTest::newRow("case-insensitive") << true << QStringList{"bee", "1", "The", "3"};
  }
  void countFromTheCore() {
    QFETCH(bool, ignore_case);
    QFETCH(QStringList, rows);
    // The expected order, with the before The, depends on the locale's collation, so the locale is
    // set before anything is counted.
    std::setlocale(LC_ALL, "C.UTF-8");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("words.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("The bee the The");
    // Closing flushes the written bytes to disk; the count opens the file by its path and would
    // otherwise risk finding it empty.
    file.close();

    CountListModel model(QStringLiteral("Ord"), QStringLiteral("Forekomst"));
    AddCountRow(model, u"old", 1);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ChangeSpies spies(model);
    const ComparerPtr comparer = ignore_case
                                     ? std::make_shared<const TCaseInsensitiveStringComparer>()
                                     : TEqualityComparer::Default();
    CountWords(comparer, model, file.fileName().toStdString());
    QCOMPARE(spies.reset.size(), 1);
    QCOMPARE(spies.Total(), 2);
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row) {
      shown << Shown(model, row, 0) << Shown(model, row, 1);
    }
    QCOMPARE(shown, rows);

    // A file that cannot be opened, or one whose read fails (open for writing only), leaves the
    // rows and tells the views nothing.
    QVERIFY_THROWS_EXCEPTION(FileOpenError,
                             CountWords(comparer, model, dir.filePath("missing").toStdString()));
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    InputFile write_only = InputFile::Adopt(file.fileName().toStdString(), fd);
    QVERIFY_THROWS_EXCEPTION(FileReadError, CountWords(comparer, model, write_only));
    // Still the 2 from the successful count: neither failure added a signal.
    QCOMPARE(spies.Total(), 2);
    QCOMPARE(model.rowCount(), rows.size() / 2);
    QCOMPARE(Shown(model, 0, 0), rows[0]);
  }
};

}  // namespace wordcount::app

QTEST_MAIN(wordcount::app::CountListModelTest)
#include "countlistmodel_test.moc"
