// A form's picture as the designer shows it, with the place of every
// component: the one under the mouse is outlined, a click names it, and
// the selected one stays outlined.
#pragma once

#include <QImage>
#include <QWidget>
#include <vector>

namespace formdig {

struct PictureBox {
  QString name;  // the component's name; the root's for the form itself
  QRect rect;    // in the picture's pixels
  bool drawn = true;  // false: on a page not shown, or otherwise hidden
};

class FormPictureView : public QWidget {
  Q_OBJECT
 public:
  explicit FormPictureView(QWidget* parent = nullptr);
  void SetPicture(const QImage& picture, std::vector<PictureBox> boxes);
  void SetSelected(const QString& name);
  const QImage& Picture() const { return picture_; }
  const std::vector<PictureBox>& Boxes() const { return boxes_; }
  QString Hovered() const { return hovered_ < 0 ? QString() : boxes_[hovered_].name; }
  QString Selected() const { return selected_ < 0 ? QString() : boxes_[selected_].name; }
  QSize sizeHint() const override { return picture_.size(); }

 signals:
  void componentClicked(const QString& name);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // The innermost drawn box under the point; -1 when none.
  int BoxAt(QPoint point) const;
  int IndexOf(const QString& name) const;

  QImage picture_;
  std::vector<PictureBox> boxes_;
  int hovered_ = -1;
  int selected_ = -1;
};

}  // namespace formdig
