#include "browser/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace formdig {

bool InstallTranslations(const QLocale& locale) {
  static QTranslator* own = nullptr;
  static QTranslator* qt = nullptr;
  for (QTranslator* old : {own, qt})
    if (old) {
      QCoreApplication::removeTranslator(old);
      delete old;
    }
  own = new QTranslator;
  qt = new QTranslator;
  if (qt->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qt);
  const bool found = own->load(locale, "formdig_browser", "_", ":/i18n");
  if (found) QCoreApplication::installTranslator(own);
  return found;
}

}  // namespace formdig
