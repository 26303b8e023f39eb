// Fonts of the forms, given as the layout gives them: family, point size and
// style at the design resolution of 96 dpi. The forms are laid out in pixels,
// so a font is fixed in pixels too (8 pt = 11 px); the screen's dpi and the
// user's font scaling then cannot push text out of its place.
//
// Call InstallFontSubstitutes once after the QApplication exists and before
// the first form is built: the design families "Arial" and "MS Sans Serif"
// are not on Linux and fall back to Liberation Sans and DejaVu Sans.
#pragma once

#include <QFont>
#include <QString>

namespace cvui {

struct TFontStyles {
  bool Bold = false;
  bool Italic = false;
};

// Pixels of a point size at 96 dpi, rounded as the design tool rounds.
int PointsToPixels(int points);

QFont DesignFont(const QString& family, int points, TFontStyles styles = {});

void InstallFontSubstitutes();

}  // namespace cvui
