/*
 * Turns a caught exception and the executable's path into display text, following nested
 * exceptions inwards by recursion.
 */
#include "exceptiontext.h"

#include <new>

#include <QFileInfo>

namespace wordcount::app {

QString ExceptionMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return QStringLiteral("Out of memory");
  } catch (const std::exception& e) {
    try {
      // Throws only if e carries a nested exception; otherwise control goes on to what().
      std::rethrow_if_nested(e);
    } catch (...) {
      QString inner = ExceptionMessage(std::current_exception());
      // An empty inner message falls back to the wrapper's own.
      if (!inner.isEmpty()) return inner;
    }
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown exception");
  }
}

QString WithFullStop(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

QString ApplicationTitle(const QString& executable_path) {
  QString name = QFileInfo(executable_path).fileName();
  const qsizetype dot = name.indexOf(u'.');
  // "ABC.Demo.exe" has its dot at 3, leaving "ABC"; a leading dot leaves an empty title.
  if (dot >= 0) name.truncate(dot);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

}  // namespace wordcount::app
