// TBitBtn: a push button with a glyph beside its caption. The kind gives the
// stock buttons their caption, glyph and role: OK is the form's default
// button (Enter), Cancel its cancel button (Esc), Close closes its form when
// clicked (OnClick is then not run). Custom buttons take the glyph and
// caption the caller gives.
#pragma once

#include "platform/ui/button.h"
#include "platform/ui/glyphs.h"

namespace cvui {

enum class TBitBtnKind { Custom, OK, Cancel, Close };

class TBitBtn : public TButton {
  Q_OBJECT

 public:
  // An empty caption takes the kind's own ("OK", "Cancel", "Close").
  TBitBtn(QWidget* parent, const QString& name, const QRect& geometry, TBitBtnKind kind, const QString& caption = {},
          TGlyph glyph = TGlyph::None, int glyphSize = 16);

  TBitBtnKind Kind() const { return kind_; }
  TGlyph Glyph() const { return glyph_; }

 protected:
  void Click() override;

 private:
  TBitBtnKind kind_;
  TGlyph glyph_;
};

}  // namespace cvui
