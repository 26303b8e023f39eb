// The pictures of the glyph buttons, drawn in code so that the program ships
// no image files. Each is square; the disabled form comes from QIcon.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace cvui {

enum class TGlyph { None, LeftArrow, RightArrow, Add, Find, Delete, Close, OK, Cancel };

QPixmap DrawGlyph(TGlyph glyph, int size);

QIcon GlyphIcon(TGlyph glyph, int size);

}  // namespace cvui
