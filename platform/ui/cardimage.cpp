#include "platform/ui/cardimage.h"

#include <QPainter>

namespace cvui {
namespace {

// One card with a tab on its top edge; `ruled` adds the written lines.
void PaintCard(QPainter& p, int x, int y, const QColor& paper, bool ruled) {
  p.setPen(QColor(40, 40, 40));
  p.setBrush(paper);
  p.drawRect(x + 4, y, 8, 3);  // tab
  p.drawRect(x, y + 3, 22, 16);
  if (!ruled) return;
  p.setPen(QColor(200, 0, 0));
  p.drawLine(x + 2, y + 6, x + 20, y + 6);
  p.setPen(QColor(0, 0, 160));
  for (int line = 9; line <= 16; line += 3) p.drawLine(x + 2, y + line, x + 20, y + line);
}

void PaintPicture(QPainter& p) {
  // The rail the cards hang on, then three cards from back to front.
  p.setPen(QColor(60, 60, 60));
  p.setBrush(QColor(128, 128, 128));
  p.drawRect(2, 27, 28, 4);
  p.drawRect(6, 24, 3, 3);
  p.drawRect(23, 24, 3, 3);
  PaintCard(p, 9, 1, QColor(255, 255, 200), false);
  PaintCard(p, 5, 4, QColor(220, 240, 255), false);
  PaintCard(p, 1, 7, Qt::white, true);
}

}  // namespace

TCardImage::TCardImage(QWidget* parent, const QString& name, QPoint position) : QWidget(parent) {
  setObjectName(name);
  setGeometry(position.x(), position.y(), kSize, kSize);
  setFixedSize(kSize, kSize);
}

QPixmap TCardImage::Picture() {
  QPixmap picture(kSize, kSize);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  PaintPicture(p);
  return picture;
}

void TCardImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintPicture(p);
}

}  // namespace cvui
