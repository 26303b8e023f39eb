/*
 * Draws up to two one-pixel bevels around a container. SetBevels stores the pair and schedules a
 * repaint; paintEvent does the drawing.
 */
#include "platform/ui/panel.h"

#include <QPainter>

#include "platform/ui/frame3d.h"

namespace cvui {
namespace {

void PaintBevel(QPainter& painter, QRect& rect, const QPalette& palette, TPanelBevel bevel) {
  if (bevel == TPanelBevel::None) return;
  const QColor light = palette.color(QPalette::Light);
  const QColor dark = palette.color(QPalette::Dark);
  // Light from the top left makes an edge look raised; swapping the colours makes it look sunken.
  if (bevel == TPanelBevel::Raised)
    Frame3D(painter, rect, light, dark, 1);
  else
    Frame3D(painter, rect, dark, light, 1);
}

}  // namespace

TPanel::TPanel(QWidget* parent, const QString& name, const QRect& geometry) : QWidget(parent) {
  setObjectName(name);
  setGeometry(geometry);
}

void TPanel::SetBevels(TPanelBevel outer, TPanelBevel inner) {
  outer_ = outer;
  inner_ = inner;
  update();
}

void TPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Both calls share this rectangle, so the inner bevel starts where the outer ended: on a 100 by
  // 50 panel, at 98 by 48. An absent outer bevel leaves it whole.
  QRect rect = this->rect();
  PaintBevel(painter, rect, palette(), outer_);
  PaintBevel(painter, rect, palette(), inner_);
}

}  // namespace cvui
