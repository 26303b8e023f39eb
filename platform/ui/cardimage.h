// TCardImage: the program's picture, a small stack of index cards drawn in
// code, 33 x 33 pixels. Callers give only its top-left corner.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

namespace cvui {

class TCardImage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSize = 33;

  TCardImage(QWidget* parent, const QString& name, QPoint position);

  // The picture on its own, for the windows' icon.
  static QPixmap Picture();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace cvui
