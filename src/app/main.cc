// wordcount: the window that counts the words of ./pg1661.txt in two ways, side by side.

#include <QIcon>

#include "application.h"
#include "commandline.h"
#include "tmainform.h"

int main(int argc, char** argv) {
  using wordcount::app::CommandLineRequest;
  // Before QApplication, which would need a display.
  switch (wordcount::app::ParseCommandLine(argc, argv)) {
    case CommandLineRequest::kHelp:
      return wordcount::app::PrintToStdout(wordcount::app::HelpText());
    case CommandLineRequest::kVersion:
      return wordcount::app::PrintToStdout(wordcount::app::VersionText());
    case CommandLineRequest::kOpenWindow:
      break;
  }

  wordcount::app::Application application(argc, argv);
  // QApplication has taken its own options out of argv; whatever is left is not for the window.
  if (argc > 1) wordcount::app::WarnOfIgnoredArguments();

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
