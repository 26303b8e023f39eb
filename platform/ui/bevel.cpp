#include "platform/ui/bevel.h"

#include <QPainter>

#include "platform/ui/frame3d.h"

namespace cvui {

TBevel::TBevel(QWidget* parent, const QString& name, const QRect& geometry, TBevelShape shape, TBevelStyle style)
    : QWidget(parent), shape_(shape), style_(style) {
  setObjectName(name);
  setGeometry(geometry);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBevel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor light = palette().color(QPalette::Light);
  const QColor dark = palette().color(QPalette::Dark);
  // A lowered edge is dark where the light comes from (top left).
  const QColor first = style_ == TBevelStyle::Lowered ? dark : light;
  const QColor second = style_ == TBevelStyle::Lowered ? light : dark;
  const int w = width();
  const int h = height();
  switch (shape_) {
    case TBevelShape::Box: {
      QRect rect(0, 0, w, h);
      Frame3D(painter, rect, first, second, 1);
      break;
    }
    case TBevelShape::Frame: {
      // Two offset rectangles, one of each colour, make a groove or a ridge.
      QRect outer(1, 1, w - 1, h - 1);
      Frame3D(painter, outer, second, second, 1);
      QRect inner(0, 0, w - 1, h - 1);
      Frame3D(painter, inner, first, first, 1);
      break;
    }
    case TBevelShape::TopLine:
      painter.setPen(first);
      painter.drawLine(0, 0, w - 1, 0);
      painter.setPen(second);
      painter.drawLine(0, 1, w - 1, 1);
      break;
  }
}

}  // namespace cvui
