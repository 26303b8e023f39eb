// TBevel: a decoration drawn over its rectangle: a sunken or raised box, an
// etched frame, or an etched line along its top. It takes no input; controls
// it appears to frame are siblings placed over it, so create it before them.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

namespace cvui {

enum class TBevelShape { Box, Frame, TopLine };
enum class TBevelStyle { Lowered, Raised };

class TBevel : public QWidget {
  Q_OBJECT

 public:
  TBevel(QWidget* parent, const QString& name, const QRect& geometry, TBevelShape shape = TBevelShape::Box,
         TBevelStyle style = TBevelStyle::Lowered);

  TBevelShape Shape() const { return shape_; }
  TBevelStyle Style() const { return style_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TBevelShape shape_;
  TBevelStyle style_;
};

}  // namespace cvui
