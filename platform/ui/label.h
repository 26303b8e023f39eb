// TLabel: a line of static text at a position. By default it sizes itself
// to its text in its font, so callers give only the top-left corner; a label
// given a width keeps it and aligns its text within it. Set the font and
// colour before reading the size.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPoint>
#include <QString>

namespace cvui {

class TLabel : public QLabel {
  Q_OBJECT

 public:
  TLabel(QWidget* parent, const QString& name, QPoint position, const QString& caption);

  void SetFont(const QFont& font);
  void SetFontColor(const QColor& color);
  QColor FontColor() const;
  // Stops the auto-sizing: the label keeps this width and aligns its text in it.
  void SetFixedWidth(int width, Qt::Alignment alignment);

 private:
  void FitToText();

  bool autoSize_ = true;
};

}  // namespace cvui
