#include "platform/ui/fonts.h"

namespace cvui {

int PointsToPixels(int points) { return (points * 96 + 36) / 72; }

QFont DesignFont(const QString& family, int points, TFontStyles styles) {
  QFont font(family);
  font.setPixelSize(PointsToPixels(points));
  font.setBold(styles.Bold);
  font.setItalic(styles.Italic);
  // Glyphs hinted to whole pixels keep label widths the same on every screen.
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

void InstallFontSubstitutes() {
  QFont::insertSubstitution("Arial", "Liberation Sans");
  QFont::insertSubstitution("MS Sans Serif", "DejaVu Sans");
}

}  // namespace cvui
