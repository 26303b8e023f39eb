/*
 * Paints each button picture with vector shapes on a transparent pixmap. DrawGlyph sets up one
 * painter, scaled so that the shape functions work in grid units whatever the pixel size, and
 * picks the function by glyph; GlyphIcon wraps the result for buttons. The shape functions set
 * their own pen and brush and rely on later shapes covering earlier ones.
 */
#include "platform/ui/glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace cvui {
namespace {

// Every glyph is drawn on a 16-unit grid and scaled to the requested size.
constexpr double kGrid = 16.0;

void Arrow(QPainter& p, bool right) {
  QPolygonF shape{{1, 6}, {8, 6}, {8, 2}, {15, 8}, {8, 14}, {8, 10}, {1, 10}};
  // The outline points right; the left arrow is its mirror image about the middle of the grid, so
  // the tip at x = 15 moves to 16 - 15 = 1.
  if (!right)
    for (QPointF& point : shape) point.setX(kGrid - point.x());
  p.setPen(QPen(QColor(0, 0, 96), 0.8));
  p.setBrush(QColor(0, 96, 192));
  p.drawPolygon(shape);
}

void Plus(QPainter& p) {
  p.setPen(QPen(QColor(0, 80, 0), 0.8));
  p.setBrush(QColor(0, 170, 0));
  p.drawPolygon(QPolygonF{
      {6, 1}, {10, 1}, {10, 6}, {15, 6}, {15, 10}, {10, 10}, {10, 15}, {6, 15}, {6, 10}, {1, 10}, {1, 6}, {6, 6}});
}

void Magnifier(QPainter& p) {
  p.setPen(QPen(QColor(96, 64, 0), 3, Qt::SolidLine, Qt::RoundCap));
  // The handle goes first so that the lens, whose rim passes close to (10, 10), covers its inner
  // end.
  p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
  p.setPen(QPen(QColor(40, 40, 40), 1.4));
  p.setBrush(QColor(200, 230, 255));
  p.drawEllipse(QPointF(6.5, 6.5), 5, 5);
}

void Bin(QPainter& p) {
  p.setPen(QPen(QColor(60, 60, 60), 0.9));
  p.setBrush(QColor(190, 190, 190));
  p.drawRect(QRectF(6, 1, 4, 2));   // handle
  p.drawRect(QRectF(2, 3, 12, 2));  // lid
  p.drawPolygon(QPolygonF{{3.5, 5}, {12.5, 5}, {11.5, 15}, {4.5, 15}});
  p.setPen(QPen(QColor(200, 0, 0), 1.6));
  p.drawLine(QPointF(6, 7.5), QPointF(10, 12.5));
  p.drawLine(QPointF(10, 7.5), QPointF(6, 12.5));
}

void Door(QPainter& p) {
  p.setPen(QPen(QColor(60, 40, 0), 0.9));
  p.setBrush(QColor(230, 230, 230));
  p.drawRect(QRectF(3, 1, 10, 14));  // frame and the dark room behind it
  p.setBrush(QColor(40, 40, 40));
  p.drawRect(QRectF(4, 2, 8, 12.5));
  p.setBrush(QColor(170, 110, 40));  // the door, swung open to the left
  p.drawPolygon(QPolygonF{{4, 2}, {9, 3.5}, {9, 15.5}, {4, 14.5}});
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 220, 0));
  p.drawEllipse(QPointF(7.8, 9), 0.8, 0.8);
}

void Check(QPainter& p) {
  p.setPen(QPen(QColor(0, 150, 0), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF{{2, 8.5}, {6, 12.5}, {14, 3.5}});
}

void Cross(QPainter& p) {
  p.setPen(QPen(QColor(200, 0, 0), 2.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(3, 3), QPointF(13, 13));
  p.drawLine(QPointF(13, 3), QPointF(3, 13));
}

}  // namespace

QPixmap DrawGlyph(TGlyph glyph, int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's contents are undefined, so it must be cleared before shapes are laid on it.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Dividing by the double kGrid keeps fractions: size 24 gives 1.5, and pen widths grow by the
  // same factor.
  p.scale(size / kGrid, size / kGrid);
  switch (glyph) {
    case TGlyph::None: break;
    case TGlyph::LeftArrow: Arrow(p, false); break;
    case TGlyph::RightArrow: Arrow(p, true); break;
    case TGlyph::Add: Plus(p); break;
    case TGlyph::Find: Magnifier(p); break;
    case TGlyph::Delete: Bin(p); break;
    case TGlyph::Close: Door(p); break;
    case TGlyph::OK: Check(p); break;
    case TGlyph::Cancel: Cross(p); break;
  }
  return pixmap;
}

QIcon GlyphIcon(TGlyph glyph, int size) {
  // A null icon, whereas DrawGlyph would give a blank pixmap of full size.
  if (glyph == TGlyph::None) return {};
  return QIcon(DrawGlyph(glyph, size));
}

}  // namespace cvui
