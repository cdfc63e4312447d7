// What both the program and its window tests set up once per application:
// the fonts the windows ask for by name, the application icon and the
// Japanese translations.
#pragma once

namespace formdig {

// Registers Qt font substitutes, a Japanese gothic (IPAGothic and its like)
// for "ＭＳ ゴシック" and "MS UI Gothic" and a metric-compatible sans for
// Arial, sets the program icon and installs the Japanese translations of
// Qt's own texts (qtbase_ja.qm) and of the main window's.
void SetUpApplication();

}  // namespace formdig
