// PushButton is a QPushButton that Return and Enter press as the space bar does: down while the
// key is held, clicked when it is released. QPushButton answers them only in a dialog, and a
// keyboard user of the window expects them to work on a focused button everywhere. Owned by its
// parent widget.

#ifndef WORDCOUNT_APP_PUSHBUTTON_H_
#define WORDCOUNT_APP_PUSHBUTTON_H_

#include <QPushButton>

class QKeyEvent;

namespace wordcount::app {

class PushButton : public QPushButton {
  Q_OBJECT

 public:
  explicit PushButton(QWidget* parent = nullptr);
  ~PushButton() override;
  PushButton(const PushButton&) = delete;
  PushButton& operator=(const PushButton&) = delete;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
};

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_PUSHBUTTON_H_
