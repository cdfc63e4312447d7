// The windows' texts in the user's language: formdig's own catalog (built
// into the program) and Qt's for its dialogs, chosen by the locale.
#pragma once

#include <QLocale>

namespace formdig {

// Installs the catalogs for locale into the running application; false
// when formdig has none for that language (its English texts stay).
bool InstallTranslations(const QLocale& locale = QLocale());

}  // namespace formdig
