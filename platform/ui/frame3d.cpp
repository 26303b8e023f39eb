/*
 * Paints a bevel from the outside in, one pixel ring per pass, moving the caller's rectangle
 * inward.
 */
#include "platform/ui/frame3d.h"

namespace cvui {

void Frame3D(QPainter& painter, QRect& rect, const QColor& topLeft, const QColor& bottomRight, int width) {
  for (int i = 0; i < width && rect.width() > 0 && rect.height() > 0; ++i) {
    painter.setPen(topLeft);
    painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    painter.drawLine(rect.left(), rect.top(), rect.left(), rect.bottom());
    // Drawn second, so this colour takes the two corners both pairs of lines share. A 10 by 10
    // rectangle then leaves 8 by 8 for the next ring.
    painter.setPen(bottomRight);
    painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
    painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    rect.adjust(1, 1, -1, -1);
  }
}

}  // namespace cvui
