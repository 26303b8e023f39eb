/*
 * Installs the font substitutes, then the Windows style with its own palette; if Qt cannot create
 * that style, both stay unchanged.
 */
#include "platform/ui/look.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include "platform/ui/fonts.h"

namespace cvui {

void InstallLook() {
  InstallFontSubstitutes();
  if (QStyle* style = QStyleFactory::create("Windows")) {
    QApplication::setStyle(style);
    QApplication::setPalette(style->standardPalette());
  }
}

}  // namespace cvui
