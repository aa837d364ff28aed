/*
 * Turns exceptions into a message for the user, with stderr as the fallback. Errors arrive through
 * Report() or the catch in notify(), and both lead to Show(), which builds the text and calls
 * display_. Without an Application, Report() writes to stderr itself.
 */
#include "application.h"

#include <cstdio>
#include <utility>

#include <QMessageBox>
#include <QWidget>

#include "exceptiontext.h"

namespace wordcount::app {
namespace {

// Plain text: the message can hold a path, and a path can hold anything, markup included.
void ShowCriticalBox(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void WriteToStderr(const QString& text) noexcept {
  try {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  } catch (...) {
    // A fixed string needs no conversion, so it can be written when toLocal8Bit() fails to
    // allocate.
    std::fputs("Out of memory\n", stderr);
  }
}

}  // namespace

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv),
      title_(ApplicationTitle(applicationFilePath())),
      display_(ShowCriticalBox) {
  setApplicationVersion(QStringLiteral(WORDCOUNT_VERSION));
  setDesktopFileName(QStringLiteral("org.wordcount.WordCount"));
}

Application::~Application() = default;

void Application::Report(const std::exception_ptr& error) noexcept {
  // Null both without an instance and with one that is not an Application.
  if (auto* app = qobject_cast<Application*>(QCoreApplication::instance())) {
    app->Show(error);
    return;
  }
  try {
    WriteToStderr(WithFullStop(ExceptionMessage(error)));
  } catch (...) {
    std::fputs("Out of memory\n", stderr);
  }
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    Show(std::current_exception());
    return false;
  }
}

void Application::SetExceptionDisplay(ExceptionDisplay display) {
  // Calling an empty std::function throws std::bad_function_call, so display_ must hold a target.
  display_ = display ? std::move(display) : ExceptionDisplay(ShowCriticalBox);
}

void Application::Show(const std::exception_ptr& error) noexcept {
  // A mouse grab would keep the box from getting the clicks that close it.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  QString text;
  try {
    text = WithFullStop(ExceptionMessage(error));
    display_(activeWindow(), title_, text);
  } catch (...) {
    // text is still empty if building the message threw; if the display threw, it holds the
    // finished message.
    WriteToStderr(text.isEmpty() ? QStringLiteral("Out of memory.") : text);
  }
}

}  // namespace wordcount::app
