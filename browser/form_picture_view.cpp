/*
 * Paints a picture at its own pixel size and outlines the box under the mouse and the selected
 * one. SetPicture replaces image and boxes together and resets both indices, so hovered_ and
 * selected_ are either -1 or valid in boxes_. A left click selects a box and emits its name, while
 * SetSelected moves the outline without emitting, so that a receiver of the signal can call it
 * without starting a loop.
 */
#include "browser/form_picture_view.h"

#include <QMouseEvent>
#include <QPainter>

namespace formdig {

FormPictureView::FormPictureView(QWidget* parent) : QWidget(parent) {
  // Without tracking, Qt sends move events only while a button is held, and hovering would show
  // nothing.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FormPictureView::SetPicture(const QImage& picture, std::vector<PictureBox> boxes) {
  picture_ = picture;
  boxes_ = std::move(boxes);
  hovered_ = selected_ = -1;
  setFixedSize(picture_.size());
  update();
}

void FormPictureView::SetSelected(const QString& name) {
  selected_ = IndexOf(name);
  update();
}

int FormPictureView::IndexOf(const QString& name) const {
  for (std::size_t i = 0; i < boxes_.size(); ++i)
    if (boxes_[i].name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

int FormPictureView::BoxAt(QPoint point) const {
  int found = -1;
  long long area = 0;
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    const PictureBox& box = boxes_[i];
    if (!box.drawn || !box.rect.contains(point)) continue;
    const long long a = static_cast<long long>(box.rect.width()) * box.rect.height();
    if (found < 0 || a <= area) {  // the smaller one lies on top; of equal ones the later is drawn later
      found = static_cast<int>(i);
      area = a;
    }
  }
  return found;
}

void FormPictureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, picture_);
  auto outline = [&](int index, const QColor& colour, Qt::PenStyle style) {
    if (index < 0) return;
    QPen pen(colour, 2, style);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is two pixels wide and centred on the edge, so the rectangle is drawn one pixel
    // inwards to keep the stroke within the box, also at the picture's border.
    painter.drawRect(boxes_[index].rect.adjusted(1, 1, -1, -1));
  };
  outline(selected_, QColor(0, 120, 215), Qt::SolidLine);
  if (hovered_ != selected_) outline(hovered_, QColor(255, 140, 0), Qt::DashLine);
}

void FormPictureView::mouseMoveEvent(QMouseEvent* event) {
  const int under = BoxAt(event->position().toPoint());
  if (under == hovered_) return;
  hovered_ = under;
  setToolTip(under < 0 ? QString() : boxes_[under].name);
  update();
}

void FormPictureView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int under = BoxAt(event->position().toPoint());
  if (under < 0) return;
  selected_ = under;
  update();
  emit componentClicked(boxes_[under].name);
}

void FormPictureView::leaveEvent(QEvent*) {
  hovered_ = -1;
  update();
}

}  // namespace formdig
