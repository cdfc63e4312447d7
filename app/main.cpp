// formdig: recovers the forms of programs built with Delphi. Without an
// argument it shows the main window; with a program, folder or form file,
// the recovery browser on it.
#include <QApplication>
#include <QIcon>

#include "app/main_window.h"
#include "browser/recovery_browser.h"
#include "browser/translations.h"
#include "render/font_substitutes.h"
#include "shell/application_setup.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() > 1) {
    // The browser alone speaks the locale's language, Qt's own texts too;
    // the main window's set-up would make those Japanese.
    formdig::RegisterFontSubstitutes();
    QApplication::setWindowIcon(QIcon(":/pictures/formdig_icon.xpm"));
    formdig::InstallTranslations();
    auto* browser = new formdig::RecoveryBrowser;
    browser->setAttribute(Qt::WA_DeleteOnClose);
    browser->OpenFile(arguments.at(1));
    browser->show();
    return QApplication::exec();
  }
  formdig::SetUpApplication();
  formdig::InstallTranslations();  // for the browser the main window opens
  formdig::TForm1 form1;
  form1.show();
  return QApplication::exec();
}
