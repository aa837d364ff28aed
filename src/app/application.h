// Application is the window program's QApplication and its default exception display: every
// exception that leaves an event handler ends up here and is shown in a modal critical message box
// that belongs to the active window, captioned with the application title; then the program goes
// on. One instance per process, made by main() (or a test) before any window.
//
// Qt does not support exceptions that unwind through its frames, so no handler of this program
// lets one out: each runs inside Guard(), which stops the exception at the handler's edge and
// shows it from there. notify() also catches what leaves QApplication::notify(): an exception
// thrown by an event filter or an event() override before Qt's own frames are entered, and, where
// Qt's frames can be unwound at all, anything else that slipped through. It is a last resort,
// not the path any handler's error is meant to take.

#ifndef WORDCOUNT_APP_APPLICATION_H_
#define WORDCOUNT_APP_APPLICATION_H_

#include <exception>
#include <functional>

#include <QApplication>
#include <QString>

class QWidget;

namespace wordcount::app {

class Application : public QApplication {
  Q_OBJECT

 public:
  // Shows one error: `owner` is the active window (null when there is none), `caption` the
  // application title and `text` the message after the full-stop rule. May throw; a display that
  // throws is reported on stderr instead.
  using ExceptionDisplay =
      std::function<void(QWidget* owner, const QString& caption, const QString& text)>;

  // Takes the arguments as QApplication does. Also names the desktop entry and the version.
  Application(int& argc, char** argv);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs `handler`. An exception that leaves it skips the rest of the handler and is shown before
  // Guard() returns. Never throws.
  template <typename Handler>
  static void Guard(Handler&& handler) noexcept {
    try {
      handler();
    } catch (...) {
      Report(std::current_exception());
    }
  }

  // Shows `error` (not null) through the running Application's display; without an Application
  // the message goes to stderr. Never throws.
  static void Report(const std::exception_ptr& error) noexcept;

  bool notify(QObject* receiver, QEvent* event) override;

  // The caption of the display, made from the executable's file name (ApplicationTitle()).
  const QString& Title() const { return title_; }

  // Replaces the display (the modal box by default), so that tests can see what would be shown
  // without a box waiting for a click. An empty function restores the box.
  void SetExceptionDisplay(ExceptionDisplay display);

 private:
  void Show(const std::exception_ptr& error) noexcept;

  QString title_;
  ExceptionDisplay display_;
};

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_APPLICATION_H_
