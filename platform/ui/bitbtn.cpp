/*
 * Builds glyph buttons from a kind, with the kind's own caption and glyph standing in for whatever
 * the caller leaves out. A Close button given the caption "Exit" thus keeps the Close glyph.
 */
#include "platform/ui/bitbtn.h"

#include "platform/ui/guard.h"

namespace cvui {
namespace {

QString KindCaption(TBitBtnKind kind) {
  switch (kind) {
    case TBitBtnKind::OK: return "OK";
    case TBitBtnKind::Cancel: return "Cancel";
    case TBitBtnKind::Close: return "Close";
    case TBitBtnKind::Custom: break;
  }
  return {};
}

TGlyph KindGlyph(TBitBtnKind kind) {
  switch (kind) {
    case TBitBtnKind::OK: return TGlyph::OK;
    case TBitBtnKind::Cancel: return TGlyph::Cancel;
    case TBitBtnKind::Close: return TGlyph::Close;
    case TBitBtnKind::Custom: break;
  }
  return TGlyph::None;
}

}  // namespace

TBitBtn::TBitBtn(QWidget* parent, const QString& name, const QRect& geometry, TBitBtnKind kind, const QString& caption,
                 TGlyph glyph, int glyphSize)
    : TButton(parent, name, geometry, caption.isEmpty() ? KindCaption(kind) : caption),
      kind_(kind),
      glyph_(glyph == TGlyph::None ? KindGlyph(kind) : glyph) {
  if (glyph_ != TGlyph::None) {
    setIcon(GlyphIcon(glyph_, glyphSize));
    setIconSize(QSize(glyphSize, glyphSize));
  }
  setDefault(kind == TBitBtnKind::OK);
  SetCancel(kind == TBitBtnKind::Cancel);
}

void TBitBtn::Click() {
  // Returning here skips the base Click, the one that runs OnClick. window() is the top-level
  // ancestor, so a button nested in a panel closes the whole form, whose closeEvent may still
  // refuse.
  if (kind_ == TBitBtnKind::Close) {
    if (QWidget* form = window()) form->close();
    return;
  }
  TButton::Click();
}

}  // namespace cvui
