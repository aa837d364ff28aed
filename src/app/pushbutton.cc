#include "pushbutton.h"

#include <QKeyEvent>

namespace wordcount::app {
namespace {

// Return on the main keyboard, Enter on the keypad; with Ctrl, Alt or Shift they mean something
// else and go their usual way.
bool IsReturnKey(const QKeyEvent& event) {
  return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
         (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The space bar's event in place of `event`'s, auto-repeat included.
QKeyEvent SpaceBar(const QKeyEvent& event) {
  return QKeyEvent(event.type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "),
                   event.isAutoRepeat(), event.count());
}

}  // namespace

PushButton::PushButton(QWidget* parent) : QPushButton(parent) {}

PushButton::~PushButton() = default;

void PushButton::keyPressEvent(QKeyEvent* event) {
  if (!IsReturnKey(*event)) {
    QPushButton::keyPressEvent(event);
    return;
  }
  QKeyEvent space = SpaceBar(*event);
  QPushButton::keyPressEvent(&space);
  event->setAccepted(space.isAccepted());
}

void PushButton::keyReleaseEvent(QKeyEvent* event) {
  if (!IsReturnKey(*event)) {
    QPushButton::keyReleaseEvent(event);
    return;
  }
  QKeyEvent space = SpaceBar(*event);
  QPushButton::keyReleaseEvent(&space);
  event->setAccepted(space.isAccepted());
}

}  // namespace wordcount::app
