#include "shell/application_setup.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QStringList>

namespace formdig {

void SetUpApplication() {
  const QStringList fixed_gothic = {"IPAGothic", "Noto Sans Mono CJK JP", "TakaoGothic", "VL Gothic"};
  const QStringList ui_gothic = {"IPAPGothic", "Noto Sans CJK JP", "TakaoPGothic", "VL PGothic", "IPAGothic"};
  QFont::insertSubstitutions(QString::fromUtf8("ＭＳ ゴシック"), fixed_gothic);
  QFont::insertSubstitutions("MS Gothic", fixed_gothic);
  QFont::insertSubstitutions("MS UI Gothic", ui_gothic);
  QFont::insertSubstitutions("Arial", {"Liberation Sans", "Arimo"});
  QApplication::setWindowIcon(QIcon(":/pictures/formdig_icon.xpm"));
}

}  // namespace formdig
