// The 3-D edges of panels and bevels: one-pixel lines, light on one side and
// dark on the other, in the colours of the widget's palette.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRect>

namespace cvui {

// Draws `width` nested rectangles just inside `rect`, top and left edges in
// `topLeft`, bottom and right in `bottomRight`, and shrinks `rect` by `width`.
void Frame3D(QPainter& painter, QRect& rect, const QColor& topLeft, const QColor& bottomRight, int width);

}  // namespace cvui
