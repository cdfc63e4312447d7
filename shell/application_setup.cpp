#include "shell/application_setup.h"

#include "render/font_substitutes.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>
#include <utility>

namespace formdig {

void SetUpApplication() {
  RegisterFontSubstitutes();
  QApplication::setWindowIcon(QIcon(":/pictures/formdig_icon.xpm"));
  // The main window speaks Japanese: Qt's own texts (Yes, No, OK, the file
  // dialog's) and the window's texts made after its design come in Japanese too.
  for (const auto& [name, folder] : {std::pair{QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)},
                                     {QStringLiteral("formdig_ja"), QStringLiteral(":/i18n")}}) {
    auto* translator = new QTranslator(qApp);
    if (translator->load(name, folder)) QCoreApplication::installTranslator(translator);
    else delete translator;
  }
}

}  // namespace formdig
