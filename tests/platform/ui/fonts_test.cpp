/*
 * Checks that design fonts turn point sizes into fixed pixel sizes, keep the requested style and
 * resolve to known installed fonts.
 */
#include "platform/ui/fonts.h"

#include <QFontInfo>

#include "tests/platform/ui/ui_testing.h"

using cvui::DesignFont;
using cvui::PointsToPixels;

TEST(DesignFont, PointSizesAreThePixelsOf96Dpi) {
  // Pixels are points * 96 / 72, rounded: 8 gives 10.67 and so 11, 22 gives 29.33 and so 29.
  EXPECT_EQ(PointsToPixels(8), 11);
  EXPECT_EQ(PointsToPixels(10), 13);
  EXPECT_EQ(PointsToPixels(22), 29);
  EXPECT_EQ(DesignFont("Arial", 8).pixelSize(), 11);
}

TEST(DesignFont, KeepsFamilyAndStyle) {
  const QFont font = DesignFont("Arial", 22, {.Bold = true, .Italic = true});
  EXPECT_EQ(font.family(), "Arial");
  EXPECT_TRUE(font.bold());
  EXPECT_TRUE(font.italic());
  EXPECT_FALSE(DesignFont("Arial", 8).bold());
}

TEST(DesignFont, DesignFamiliesFallBackToInstalledFonts) {
  EXPECT_EQ(QFontInfo(DesignFont("Arial", 8)).family(), "Liberation Sans");
  EXPECT_EQ(QFontInfo(DesignFont("MS Sans Serif", 8)).family(), "DejaVu Sans");
  EXPECT_EQ(QFontInfo(DesignFont("Arial", 8)).pixelSize(), 11);
}
