// The window program's command line, run as the user runs it: --help and --version print and
// exit without a window (and without a display); Qt's own options pass; anything else gets one
// line on standard error and the window opens all the same.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kIgnored = QStringLiteral(
    "wordcount: the window takes no arguments; it reads pg1661.txt from the current directory\n");

// Long enough for a window that is going to exit to do so: it writes its lines before the window
// opens, so a run that has not ended by then is showing it.
constexpr int kWindowWaitMs = 1500;

}  // namespace

class CommandLineTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

  // Starts the program in the temporary directory: with no display unless Qt's offscreen
  // platform is asked for, and a private runtime directory, so that Qt has nothing to warn about
  // on standard error.
  void Start(QProcess& process, const QStringList& arguments, bool offscreen) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       offscreen ? QStringLiteral("offscreen") : QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dir_.path());
    process.start(QStringLiteral(WORDCOUNT_APP_PATH), arguments);
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  // Runs that print and end. Without a display a window could not open, so ending with status 0
  // shows that none was tried.
  void printsAndExits_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");
    QTest::newRow("--version") << QStringList{"--version"} << false;
    QTest::newRow("--version after Qt's options")
        << QStringList{"-style", "fusion", "--qwindowtitle", "x", "--version"} << false;
    QTest::newRow("the first of the two decides") << QStringList{"--version", "--help"} << false;
    QTest::newRow("--help") << QStringList{"--help"} << true;
    QTest::newRow("--help after another argument") << QStringList{"file.txt", "--help"} << true;
  }
  void printsAndExits() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, help);
    QProcess process;
    Start(process, arguments, false);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY(out.endsWith(u'\n'));
    const QStringList lines = out.chopped(1).split(u'\n');
    if (!help) {
      QCOMPARE(lines, QStringList{QStringLiteral("wordcount " WORDCOUNT_VERSION)});
      return;
    }
    // The help: what to type, what the window reads, the options, and where else to look.
    QCOMPARE(lines.first(), QStringLiteral("Usage: wordcount [QT-OPTION]..."));
    QVERIFY(out.contains(QStringLiteral("pg1661.txt in the current directory")));
    QVERIFY(out.contains(QStringLiteral("Qt's standard options")));
    QVERIFY(lines.contains(QStringLiteral("      --help     print this help and exit")));
    QVERIFY(lines.contains(QStringLiteral("      --version  print the version and exit")));
    QCOMPARE(lines.last(),
             QStringLiteral("See also: wordcount-cli(1), the same count on the command line."));
  }

  void unwritableOutputFails() {
    QProcess process;
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    Start(process, {QStringLiteral("--version")}, false);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
             QStringLiteral("wordcount: write error: No space left on device\n"));
  }

  // Runs that open the window, on Qt's offscreen platform; the test closes it.
  void opensTheWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("no arguments") << QStringList{} << QString();
    QTest::newRow("Qt's options") << QStringList{"-style", "fusion", "-reverse"} << QString();
    QTest::newRow("--help as the value of a Qt option")
        << QStringList{"-qwindowtitle", "--help"} << QString();
    QTest::newRow("a file name") << QStringList{"other.txt"} << kIgnored;
    QTest::newRow("several, one line") << QStringList{"-h", "x", "--helpme"} << kIgnored;
  }
  void opensTheWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QProcess process;
    Start(process, arguments, true);
    QVERIFY(process.waitForStarted(30000));
    const bool ended = process.waitForFinished(kWindowWaitMs);
    if (!ended) {
      process.kill();
      process.waitForFinished(30000);
    }
    QVERIFY2(!ended, "the program ended instead of showing the window");
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), error);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
  }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "commandline_test.moc"
