// DisplayRecorder takes the place of the running Application's exception display for its
// lifetime and records what would have been shown, so that no modal box waits in a test.

#ifndef WORDCOUNT_TESTS_APP_DISPLAYRECORDER_H_
#define WORDCOUNT_TESTS_APP_DISPLAYRECORDER_H_

#include <vector>

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include "application.h"

namespace wordcount::app {

class DisplayRecorder {
 public:
  struct Shown {
    QWidget* owner;
    QString caption;
    QString text;
  };

  DisplayRecorder() {
    App().SetExceptionDisplay([this](QWidget* owner, const QString& caption, const QString& text) {
      shown_.push_back({owner, caption, text});
    });
  }
  ~DisplayRecorder() { App().SetExceptionDisplay({}); }
  DisplayRecorder(const DisplayRecorder&) = delete;
  DisplayRecorder& operator=(const DisplayRecorder&) = delete;

  static Application& App() { return *qobject_cast<Application*>(QCoreApplication::instance()); }

  const std::vector<Shown>& shown() const { return shown_; }

 private:
  std::vector<Shown> shown_;
};

}  // namespace wordcount::app

#endif  // WORDCOUNT_TESTS_APP_DISPLAYRECORDER_H_
