/*
 * Sizes a plain-text label from its font's metrics. The constructor and SetFont both end in
 * FitToText, which does nothing once SetFixedWidth has cleared autoSize_.
 */
#include "platform/ui/label.h"

#include <QFontMetrics>

namespace cvui {

TLabel::TLabel(QWidget* parent, const QString& name, QPoint position, const QString& caption)
    : QLabel(caption, parent) {
  setObjectName(name);
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setContentsMargins(0, 0, 0, 0);
  // With no indent or margin the text starts exactly at the given position, and the measured text
  // width is enough to hold it.
  setIndent(0);
  setMargin(0);
  move(position);
  FitToText();
}

void TLabel::SetFont(const QFont& font) {
  setFont(font);
  FitToText();
}

void TLabel::SetFontColor(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, color);
  setPalette(p);
}

QColor TLabel::FontColor() const { return palette().color(QPalette::WindowText); }

void TLabel::SetFixedWidth(int width, Qt::Alignment alignment) {
  autoSize_ = false;
  setAlignment(alignment | Qt::AlignTop);
  resize(width, QFontMetrics(font()).height());
}

void TLabel::FitToText() {
  if (!autoSize_) return;
  const QFontMetrics metrics(font());
  resize(metrics.horizontalAdvance(text()), metrics.height());
}

}  // namespace cvui
