// formdig: recovers the forms of programs built with Delphi. Without an
// argument it shows the main window; with a program, folder or form file,
// the recovery browser on it.
#include <QApplication>

#include "app/main_window.h"
#include "browser/recovery_browser.h"
#include "browser/translations.h"
#include "shell/application_setup.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  formdig::SetUpApplication();
  formdig::InstallTranslations();
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() > 1) {
    auto* browser = new formdig::RecoveryBrowser;
    browser->setAttribute(Qt::WA_DeleteOnClose);
    browser->OpenFile(arguments.at(1));
    browser->show();
    return QApplication::exec();
  }
  formdig::TForm1 form1;
  form1.show();
  return QApplication::exec();
}
