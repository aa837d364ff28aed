// wordcount: the window that counts the words of ./pg1661.txt in two ways, side by side.

#include <QIcon>

#include "app/application.h"
#include "app/tmainform.h"

int main(int argc, char** argv) {
  wordcount::app::Application application(argc, argv);

  QIcon icon;
  for (const int size : {16, 24, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/icons/wordcount-%1.png").arg(size), QSize(size, size));
  }
  // The application icon: every window without one of its own shows it.
  application.setWindowIcon(icon);

  wordcount::app::TMainForm MainForm;
  // show() keeps the state that the launcher asked for, where the platform passes one on.
  MainForm.show();
  return application.exec();
}
