// Writes the program's icon as PNG files of the hicolor theme's sizes, from
// its picture.
//
//   make_icons PICTURE OUTPUT_FOLDER
#include <QDir>
#include <QImage>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_icons PICTURE OUTPUT_FOLDER\n");
    return 2;
  }
  const QImage picture(QString::fromLocal8Bit(argv[1]));
  if (picture.isNull()) {
    std::fprintf(stderr, "make_icons: cannot read %s\n", argv[1]);
    return 1;
  }
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    const QString folder = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
    QDir().mkpath(folder);
    // Whole multiples keep the drawing's pixels sharp; the rest is smoothed.
    const auto mode = size % picture.width() == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
    if (!picture.scaled(size, size, Qt::KeepAspectRatio, mode).save(folder + "/formdig.png")) return 1;
  }
  return 0;
}
