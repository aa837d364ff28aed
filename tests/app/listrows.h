// What a list of the window shows, for the tests: its model, and its rows as the texts of their
// two columns, one after the other.

#ifndef WORDCOUNT_TESTS_APP_LISTROWS_H_
#define WORDCOUNT_TESTS_APP_LISTROWS_H_

#include <QStringList>

#include "countlistmodel.h"
#include "reportlistview.h"

namespace wordcount::app {

inline CountListModel& ModelOf(ReportListView* list) {
  return *static_cast<CountListModel*>(list->model());
}

inline QStringList Rows(ReportListView* list) {
  QStringList rows;
  const CountListModel& model = ModelOf(list);
  for (int row = 0; row < model.rowCount(); ++row) {
    rows << model.data(model.index(row, 0)).toString()
         << model.data(model.index(row, 1)).toString();
  }
  return rows;
}

}  // namespace wordcount::app

#endif  // WORDCOUNT_TESTS_APP_LISTROWS_H_
