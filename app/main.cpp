// formdig: recovers the forms of programs built with Delphi.
#include <QApplication>

#include "shell/application_setup.h"
#include "app/main_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  formdig::SetUpApplication();
  formdig::TForm1 form1;
  form1.show();
  return QApplication::exec();
}
