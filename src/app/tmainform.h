// TMainForm is the program's one window: the buttons "Default Count" and "Custom Count" above two
// lists that show the words of ./pg1661.txt counted case-sensitively (Default) and ignoring ASCII
// case (Custom), side by side. Clicking a row in one list selects the same word in the other.
// Return and Enter press a focused button as the space bar does; each list has an accessible name
// and description that tell a screen reader which count it shows.
//
// The window's definition (its controls, their bounds, captions and settings, and which event runs
// which handler) is tmainform.ui; this class holds the handlers. The window owns its four
// controls for its whole life and keeps no other state: nothing is counted until a button is
// clicked, and each click counts the file afresh. Its handlers may throw; the slots that the
// definition binds the events to hand every exception to the Application's display
// (application.h). Needs a QApplication.

#ifndef WORDCOUNT_APP_TMAINFORM_H_
#define WORDCOUNT_APP_TMAINFORM_H_

#include <memory>

#include <QWidget>

#include "wordcount/comparer.h"

class QPushButton;

namespace wordcount::app {

namespace Ui {
class MainForm;
}

class ReportListView;

class TMainForm : public QWidget {
  Q_OBJECT

  // The controls made from the definition. Declared first: the pointers below are taken from it.
  const std::unique_ptr<Ui::MainForm> ui_;

 public:
  // Builds the window from its definition; it is not shown yet.
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // The controls, in tab order. Each one's objectName is its name here.
  QPushButton* const btDefaultCount;
  QPushButton* const btCustomCount;
  ReportListView* const Default;
  ReportListView* const Custom;

  // Event handlers. `Sender` is the object whose event fired (null when called otherwise); the
  // button handlers and the layout do not read it.

  // Counts with the exact comparer into Default, then lays out. Throws FileOpenError when the
  // file cannot be opened or is refused, and FileReadError when reading it fails: Default then
  // keeps its rows and the layout does not run.
  void btDefaultCountClick(QObject* Sender);
  // The layout: the lists share the client area below the buttons, and the columns fit the left
  // list. Never throws.
  void FormResize(QObject* Sender);
  // As btDefaultCountClick(), with a new case-insensitive comparer and Custom.
  void btCustomCountClick(QObject* Sender);
  // After a click on a row of `Sender` (Default or Custom): selects the first row of the other
  // list whose word matches the clicked one ignoring ASCII case, and scrolls it entirely into
  // view. The other list's current row and the focus stay where they are; with no match, nothing
  // changes. Never throws.
  void DefaultClick(QObject* Sender);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private slots:
  // The bindings of tmainform.ui: each runs its handler with the signal's sender, inside
  // Application::Guard().
  void DefaultCountClicked();
  void CustomCountClicked();
  void ListClicked();

 private:
  // Refills `view` with the count of ./pg1661.txt under `comparer`, which it takes over.
  void CountWords(ComparerPtr comparer, ReportListView* view);
};

}  // namespace wordcount::app

#endif  // WORDCOUNT_APP_TMAINFORM_H_
