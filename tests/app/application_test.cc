// The default exception display: what reaches it, with which caption and owner, and that the
// program goes on.

#include <clocale>
#include <memory>
#include <stdexcept>
#include <vector>

#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "application.h"
#include "displayrecorder.h"
#include "exceptiontext.h"

namespace wordcount::app {
namespace {

// Throws from an event handler of its own, so the exception leaves the event dispatch.
class ThrowingObject : public QObject {
 public:
  bool event(QEvent* event) override {
    // Only QEvent::User throws; other events keep QObject's handling.
    if (event->type() == QEvent::User) throw std::runtime_error("From an event handler");
    return QObject::event(event);
  }
};

}  // namespace

// Qt Test runs the private slots as test functions, except init() and cleanup(), which it calls
// before and after each one.
class ApplicationTest : public QObject {
  Q_OBJECT

 private:
  static Application& App() { return DisplayRecorder::App(); }
  std::unique_ptr<DisplayRecorder> display_;

 private slots:
  void init() { display_ = std::make_unique<DisplayRecorder>(); }
  // Left to init() alone, the old recorder would be destroyed only after the new one had been
  // built, and the two would overlap.
  void cleanup() { display_.reset(); }

  void titleComesFromTheExecutable() {
    // Tied to the name of the test binary: renaming the target breaks this.
    QCOMPARE(App().Title(), QStringLiteral("app_application_test"));
  }

  void identity() {
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(WORDCOUNT_VERSION));
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.wordcount.WordCount"));
  }

  void handlerExceptionIsShownAndSkipsTheRest() {
    QWidget window;
    QPushButton button(&window);
    bool rest_ran = false;
    connect(&button, &QPushButton::clicked, &window, [&] {
      Application::Guard([&] {
        throw std::runtime_error("Cannot open file \"<b>x</b>\". No such file or directory");
        rest_ran = true;
      });
    });
    window.show();
    window.activateWindow();
    // On failure QVERIFY returns from the test function, so no click is sent to an inactive
    // window.
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QTest::mouseClick(&button, Qt::LeftButton);
    // Compared first because a mismatch returns here, before shown()[0] could index an empty list.
    QCOMPARE(display_->shown().size(), 1u);
    QCOMPARE(display_->shown()[0].owner, &window);
    QCOMPARE(display_->shown()[0].caption, App().Title());
    // The markup comes through literally, and a closing full stop is added: "directory" becomes
    // "directory."
    QCOMPARE(display_->shown()[0].text,
             QStringLiteral("Cannot open file \"<b>x</b>\". No such file or directory."));
    QVERIFY(!rest_ran);

    // The program goes on: the next click is handled, and shown, the same way.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(display_->shown().size(), 2u);
  }

  void outOfMemoryIsShown() {
    Application::Guard([] { throw std::bad_alloc(); });
    QCOMPARE(display_->shown().size(), 1u);
    // A fixed sentence, since the what() of std::bad_alloc is implementation-defined.
    QCOMPARE(display_->shown()[0].text, QStringLiteral("Out of memory."));
  }

  void exceptionLeavingTheDispatchIsShown() {
    ThrowingObject object;
    QEvent event(QEvent::User);
    // No Guard() here: the exception leaves event() itself. Delivery is synchronous, so the result
    // can be checked at once, and the event may live on the stack.
    QCoreApplication::sendEvent(&object, &event);
    QCOMPARE(display_->shown().size(), 1u);
    QCOMPARE(display_->shown()[0].text, QStringLiteral("From an event handler."));
  }

  void throwingDisplayDoesNotEscape() {
    App().SetExceptionDisplay(
        [](QWidget*, const QString&, const QString&) { throw std::runtime_error("display"); });
    Application::Guard([] { throw std::runtime_error("first"); });  // must simply return
  }
};

}  // namespace wordcount::app

int main(int argc, char** argv) {
  wordcount::app::Application app(argc, argv);
  // Set after the application is constructed, because QCoreApplication applies the environment's
  // locale on Unix and would override an earlier choice.
  std::setlocale(LC_ALL, "C.UTF-8");
  wordcount::app::ApplicationTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "application_test.moc"
