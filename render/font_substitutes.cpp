/*
 * Fills Qt's table of font substitutes: each Windows family name gets a list of replacement
 * families in order of preference, which Qt consults when the named font is not installed.
 */
#include "render/font_substitutes.h"

#include <QFont>
#include <QStringList>

namespace formdig {

void RegisterFontSubstitutes() {
  const QStringList fixed_gothic = {"IPAGothic", "Noto Sans Mono CJK JP", "TakaoGothic", "VL Gothic"};
  // The list for the proportional gothics ends with a fixed-width face as the last resort.
  const QStringList ui_gothic = {"IPAPGothic", "Noto Sans CJK JP", "TakaoPGothic", "VL PGothic", "IPAGothic"};
  // Forms may store the Japanese spelling of a name, so both spellings share one list.
  QFont::insertSubstitutions(QString::fromUtf8("ＭＳ ゴシック"), fixed_gothic);
  QFont::insertSubstitutions(QString::fromUtf8("ＭＳ Ｐゴシック"), ui_gothic);
  QFont::insertSubstitutions("MS Gothic", fixed_gothic);
  QFont::insertSubstitutions("MS PGothic", ui_gothic);
  QFont::insertSubstitutions("MS UI Gothic", ui_gothic);
  QFont::insertSubstitutions("Arial", {"Liberation Sans", "Arimo"});
  QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arimo"});
  QFont::insertSubstitutions("Tahoma", {"Liberation Sans", "Arimo"});
  QFont::insertSubstitutions("Segoe UI", {"Liberation Sans", "Arimo"});
  QFont::insertSubstitutions("Times New Roman", {"Liberation Serif", "Tinos"});
  QFont::insertSubstitutions("Courier New", {"Liberation Mono", "Cousine"});
}

}  // namespace formdig
