// WidgetUpdateBatch stops a widget (and its children) from repainting for its lifetime and then
// lets it repaint once, on every path out of the scope that makes it. The widget must outlive it.

#ifndef WORDCOUNT_APP_WIDGETUPDATEBATCH_H_
#define WORDCOUNT_APP_WIDGETUPDATEBATCH_H_

#include <QWidget>

namespace wordcount::app {

class WidgetUpdateBatch {
 public:
  explicit WidgetUpdateBatch(QWidget* widget)
      : widget_(widget), was_enabled_(widget->updatesEnabled()) {
    widget_->setUpdatesEnabled(false);
  }
  // Turning updates back on schedules one repaint of the whole widget.
  ~WidgetUpdateBatch() { widget_->setUpdatesEnabled(was_enabled_); }
  WidgetUpdateBatch(const WidgetUpdateBatch&) = delete;
  WidgetUpdateBatch& operator=(const WidgetUpdateBatch&) = delete;

 private:
  QWidget* widget_;
  bool was_enabled_;
};

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_WIDGETUPDATEBATCH_H_
