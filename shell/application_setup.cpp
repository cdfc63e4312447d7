/*
 * Registers the font substitutes, then sets the window icon from a picture in Qt's resource
 * system.
 */
#include "shell/application_setup.h"

#include "render/font_substitutes.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QStringList>

namespace formdig {

void SetUpApplication() {
  RegisterFontSubstitutes();
  QApplication::setWindowIcon(QIcon(":/pictures/formdig_icon.xpm"));
}

}  // namespace formdig
