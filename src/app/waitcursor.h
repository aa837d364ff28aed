// WaitCursor shows the wait cursor over the whole application for its lifetime, on every path
// out of the scope that makes it. Nests: each one restores what was shown before it.

#ifndef WORDCOUNT_APP_WAITCURSOR_H_
#define WORDCOUNT_APP_WAITCURSOR_H_

#include <QCursor>
#include <QGuiApplication>

namespace wordcount::app {

class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_WAITCURSOR_H_
