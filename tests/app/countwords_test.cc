// CountWords and the window's input: the steps that reach a view and their order, the files the
// window refuses, and failures, which leave the view untouched and reach the exception display
// with their messages. Every test makes its own small files in a temporary directory.

#include <fcntl.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "application.h"
#include "countview.h"
#include "countwords.h"
#include "displayrecorder.h"
#include "windowinput.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/comparer.h"
#include "wordcount/error.h"
#include "wordcount/input_file.h"

namespace wordcount::app {
namespace {

// Writes down every operation called on it, in order.
class RecordingView final : public CountView {
 public:
  void BeginUpdate() override { log_ << QStringLiteral("begin"); }
  void Clear() override {
    log_ << QStringLiteral("clear");
    rows_ = 0;
  }
  void Reserve(std::size_t rows, std::size_t caption_units) override {
    log_ << QStringLiteral("reserve %1 %2").arg(rows).arg(caption_units);
  }
  std::size_t AddRow() override {
    log_ << QStringLiteral("row %1").arg(rows_);
    return rows_++;
  }
  void SetCaption(std::size_t row, std::u16string_view caption) override {
    log_ << QStringLiteral("caption %1 %2")
                .arg(row)
                .arg(QString::fromUtf16(caption.data(), static_cast<qsizetype>(caption.size())));
  }
  void AddSubItem(std::size_t row, std::uint64_t count) override {
    log_ << QStringLiteral("count %1 %2").arg(row).arg(count);
  }
  void EndUpdate() noexcept override { log_ << QStringLiteral("end"); }
  void CancelUpdate() noexcept override { log_ << QStringLiteral("cancel"); }

  const QStringList& log() const { return log_; }

 private:
  QStringList log_;
  std::size_t rows_ = 0;
};

// A RecordingView's log written as its entries joined by "|".
QStringList Log(const char* entries) { return QString::fromLatin1(entries).split(u'|'); }

ComparerPtr Comparer(bool ignore_case) {
  if (ignore_case) return std::make_shared<const TCaseInsensitiveStringComparer>();
  return TEqualityComparer::Default();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

std::filesystem::path ToPath(const QString& path) { return path.toStdString(); }

}  // namespace

class CountWordsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString previous_dir_;
  std::unique_ptr<DisplayRecorder> display_;

  QString PathOf(const char* name) const { return dir_->filePath(QString::fromLatin1(name)); }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    previous_dir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_->path()));
    display_ = std::make_unique<DisplayRecorder>();
  }
  void cleanup() {
    display_.reset();
    QDir::setCurrent(previous_dir_);
    dir_.reset();
  }

  // What reaches the view: one batch that clears it, reserves the room for all rows and their
  // captions and appends the sorted rows, each caption followed by its count.
  void deliversTheSortedRowsInOneBatch_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("ignore_case");
    QTest::addColumn<QStringList>("log");
    const QStringList exact =
        Log("begin|clear|reserve 3 9|row 0|caption 0 bee|count 0 1|row 1|caption 1 the|count 1 1|"
            "row 2|caption 2 The|count 2 2|end");
    const QStringList folded =
        Log("begin|clear|reserve 2 6|row 0|caption 0 bee|count 0 1|row 1|caption 1 The|count 1 3|"
            "end");
    QTest::newRow("a path, exact") << "path" << false << exact;
    QTest::newRow("a path, ignoring case") << "path" << true << folded;
    QTest::newRow("pg1661.txt here, exact") << "default" << false << exact;
    QTest::newRow("pg1661.txt here, ignoring case") << "default" << true << folded;
    QTest::newRow("an opened input, exact") << "input" << false << exact;
  }
  void deliversTheSortedRowsInOneBatch() {
    QFETCH(QString, entry);
    QFETCH(bool, ignore_case);
    QFETCH(QStringList, log);
    const QByteArray text = "The bee the The";
    QVERIFY(WriteFile(PathOf("words.txt"), text));
    QVERIFY(WriteFile(QStringLiteral("pg1661.txt"), text));
    RecordingView view;
    if (entry == "path") {
      CountWords(Comparer(ignore_case), view, ToPath(PathOf("words.txt")));
    } else if (entry == "default") {
      CountWords(Comparer(ignore_case), view);
    } else {
      InputFile input = OpenWindowInput(ToPath(PathOf("words.txt")));
      CountWords(Comparer(ignore_case), view, input);
    }
    QCOMPARE(view.log(), log);
  }

  // An input that is refused, cannot be opened or cannot be read: nothing reaches the view, not
  // even a batch, and the display shows the error's message.
  void failureLeavesTheViewUntouchedAndIsShown_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing"
                             << "Cannot open file \"%1\". No such file or directory.";
    QTest::newRow("directory") << "directory"
                               << "Cannot open file \"%1\". Is a directory.";
    QTest::newRow("FIFO, not waited for: no writer ever opens it")
        << "fifo"
        << "Cannot open file \"%1\". Not a regular file.";
    QTest::newRow("2 GiB") << "2 GiB"
                           << "Cannot open file \"%1\". File too large.";
    QTest::newRow("read fails") << "read"
                                << "Cannot read file \"%1\". Bad file descriptor.";
  }
  void failureLeavesTheViewUntouchedAndIsShown() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    const QString path = PathOf("input");
    if (kind == "directory") {
      QVERIFY(QDir().mkdir(path));
    } else if (kind == "fifo") {
      QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "2 GiB") {
      QVERIFY(WriteFile(path, "bee"));
      std::filesystem::resize_file(ToPath(path), std::uintmax_t{1} << 31);  // sparse: no 2 GiB
    } else if (kind == "read") {
      QVERIFY(WriteFile(path, "bee"));
    }

    // Opened for writing only: the open succeeds, the first read fails.
    std::optional<InputFile> write_only;
    if (kind == "read") {
      const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
      QVERIFY(fd >= 0);
      write_only.emplace(InputFile::Adopt(ToPath(path), fd));
    }

    RecordingView view;
    Application::Guard([&] {
      if (write_only) {
        CountWords(Comparer(false), view, *write_only);
      } else {
        CountWords(Comparer(false), view, ToPath(path));
      }
    });
    QCOMPARE(view.log(), QStringList());
    QCOMPARE(display_->shown().size(), 1u);
    QCOMPARE(display_->shown()[0].text, message.arg(path));
    QCOMPARE(display_->shown()[0].caption, DisplayRecorder::App().Title());
  }

  // What the window takes: regular files below 2 GiB, also through a link, whatever their size
  // up to the last byte below the limit (made sparse, so nothing is written).
  void windowInputTakesRegularFilesBelow2GiB_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("link");
    QTest::newRow("empty") << qint64{0} << false;
    QTest::newRow("one byte below 2 GiB") << (qint64{1} << 31) - 1 << false;
    QTest::newRow("through a link") << qint64{3} << true;
  }
  void windowInputTakesRegularFilesBelow2GiB() {
    QFETCH(qint64, size);
    QFETCH(bool, link);
    const QString file = PathOf("file");
    QVERIFY(WriteFile(file, ""));
    std::filesystem::resize_file(ToPath(file), static_cast<std::uintmax_t>(size));
    const QString path = link ? PathOf("link") : file;
    if (link) QVERIFY(QFile::link(file, path));

    const InputFile input = OpenWindowInput(ToPath(path));
    QCOMPARE(QString::fromStdString(input.path().string()), path);
    QVERIFY(input.extent().has_value());
    QCOMPARE(input.extent()->start, 0);
    QCOMPARE(input.extent()->size, size);
  }
};

}  // namespace wordcount::app

int main(int argc, char** argv) {
  wordcount::app::Application app(argc, argv);
  // The order of the rows that the tests expect is that of the C locale's collation, and the
  // system's messages are those of the C locale.
  std::setlocale(LC_ALL, "C.UTF-8");
  wordcount::app::CountWordsTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "countwords_test.moc"
