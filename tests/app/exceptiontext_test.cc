// The texts of the default exception display: message, full stop and title.

#include <exception>
#include <new>
#include <stdexcept>

#include <QTest>

#include "exceptiontext.h"

// Checks three functions that turn an error or a program path into text, each with a table of
// inputs and expected results that its test slot reads row by row. The declaration lets a
// std::exception_ptr be a column of such a table. It stands at global scope, ahead of the first
// use of the type as a column. The exceptions in the table are captured beforehand and handed over
// as pointers, so nothing is thrown through the test framework.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace wordcount::app {
namespace {

// Builds an outer exception that carries an inner one. Outer has to be a class that can be derived
// from, since throw_with_nested adds the nested part by deriving from it.
template <typename Outer, typename Inner>
std::exception_ptr Nested(Outer outer, Inner inner) {
  try {
    try {
      throw inner;
    } catch (...) {
      // Called inside the handler because it picks up the exception being handled, which is inner,
      // as the nested one.
      std::throw_with_nested(outer);
    }
  } catch (...) {
    // The pointer keeps the exception alive after the handler ends. The inner block always throws,
    // so this is the only way out.
    return std::current_exception();
  }
}

}  // namespace

class ExceptionTextTest : public QObject {
  Q_OBJECT

 private slots:
  // The results divide by the code of the last character: 2E, the full stop itself, and anything
  // below stay as they are, while 2F and above get a full stop. That is why "Why?" gains one and
  // "Stop!" does not.
  void fullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "No such file"
                            << "No such file.";
    QTest::newRow("digit") << "Error 42"
                           << "Error 42.";
    QTest::newRow("question mark") << "Why?"
                                   << "Why?.";
    QTest::newRow("colon") << "Reason:"
                           << "Reason:.";
    QTest::newRow("slash, 2F") << "/tmp/"
                               << "/tmp/.";
    QTest::newRow("non-ASCII letter")
        << QString::fromUtf8("Caf\u00e9") << QString::fromUtf8("Caf\u00e9.");
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("exclamation mark") << "Stop!"
                                      << "Stop!";
    QTest::newRow("parenthesis") << "(x)"
                                 << "(x)";
    QTest::newRow("comma") << "x,"
                           << "x,";
    QTest::newRow("hyphen, 2D") << "x-"
                                << "x-";
    QTest::newRow("space") << "x "
                           << "x ";
    QTest::newRow("empty") << ""
                           << "";
  }
  void fullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(WithFullStop(message), shown);
  }

  void title_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("this program") << "/usr/bin/wordcount"
                                  << "wordcount";
    // The directory goes first, then everything from the first dot, which leaves ABC; the first
    // character is kept and the rest lowered, giving Abc.
    QTest::newRow("cut at the first dot") << "/opt/ABC.Demo.exe"
                                          << "Abc";
    QTest::newRow("lower case stays") << "abc.exe"
                                      << "abc";
    QTest::newRow("first character kept") << "/x/WordCount"
                                          << "Wordcount";
    QTest::newRow("dots in the directory") << "/opt/my.tools/Counter"
                                           << "Counter";
    QTest::newRow("non-ASCII lowered")
        << QString::fromUtf8("/x/\u00c9COLE.bin") << QString::fromUtf8("\u00c9cole");
    // The first dot is at position 0, so nothing is left before it and the title is empty.
    QTest::newRow("name starts with a dot") << "/x/.hidden"
                                            << "";
    QTest::newRow("one character") << "/x/W.exe"
                                   << "W";
  }
  void title() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle(path), title);
  }

  void message_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("UTF-8 what()") << std::make_exception_ptr(
                                         std::runtime_error("Cannot open file \"/tmp/\u00e9\""))
                                  << QString::fromUtf8("Cannot open file \"/tmp/\u00e9\"");
    // A fixed text stands in for what(), whose wording for bad_alloc depends on the standard
    // library.
    QTest::newRow("out of memory") << std::make_exception_ptr(std::bad_alloc()) << "Out of memory";
    QTest::newRow("innermost of nested")
        << Nested(std::runtime_error("outer"), std::logic_error("inner")) << "inner";
    // An empty text would tell the user nothing, so the message falls back to the exception around
    // it.
    QTest::newRow("empty innermost gives the outer one")
        << Nested(std::runtime_error("outer"), std::runtime_error("")) << "outer";
    QTest::newRow("not a std::exception") << std::make_exception_ptr(42) << "Unknown exception";
  }
  void message() {
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, message);
    QCOMPARE(ExceptionMessage(error), message);
  }
};

}  // namespace wordcount::app

// No application object is created, so the functions tested here have to work without one; the
// title is made from the path passed in.
QTEST_APPLESS_MAIN(wordcount::app::ExceptionTextTest)
#include "exceptiontext_test.moc"
