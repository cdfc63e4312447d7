// formdig: recovers the forms of programs built with Delphi.
#include <QApplication>
#include <QIcon>

#include "app/fonts.h"
#include "app/main_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  formdig::InstallFontSubstitutes();
  QApplication::setWindowIcon(QIcon(":/pictures/formdig_icon.xpm"));
  formdig::TForm1 form1;
  form1.show();
  return QApplication::exec();
}
