/*
 * Checks the look and behaviour of the basic controls. The drawing tests grab a widget into an
 * image and compare single pixels with colours from that widget's own palette, so they do not
 * depend on fixed colour values. The others read properties back or send clicks and keys and count
 * the handlers that run. Handlers that throw are tested with a prepared answer for the message
 * box, which has to exist before the handler is triggered.
 */
#include <QFontMetrics>
#include <QImage>
#include <QTest>

#include "platform/ui/bevel.h"
#include "platform/ui/bitbtn.h"
#include "platform/ui/cardimage.h"
#include "platform/ui/fonts.h"
#include "platform/ui/form.h"
#include "platform/ui/glyphs.h"
#include "platform/ui/label.h"
#include "platform/ui/mainmenu.h"
#include "platform/ui/panel.h"
#include "tests/platform/ui/ui_testing.h"

using cvui::AddMenuItem;
using cvui::AddSubMenu;
using cvui::DesignFont;
using cvui::DrawGlyph;
using cvui::GlyphIcon;
using cvui::TBevel;
using cvui::TBevelShape;
using cvui::TBevelStyle;
using cvui::TBitBtn;
using cvui::TBitBtnKind;
using cvui::TBorderStyle;
using cvui::TButton;
using cvui::TCardImage;
using cvui::TForm;
using cvui::TGlyph;
using cvui::TLabel;
using cvui::TModalResult;
using cvui::TPanel;
using cvui::TPanelBevel;

namespace {

// Paints the widget without needing it on screen. The tests use widget coordinates as image
// pixels, which holds at a device pixel ratio of 1.
QImage Render(QWidget& widget) { return widget.grab().toImage(); }

QColor Light(const QWidget& w) { return w.palette().color(QPalette::Light); }
QColor Dark(const QWidget& w) { return w.palette().color(QPalette::Dark); }

}  // namespace

TEST(Panel, LoweredInnerBevelInsideARaisedOuterOne) {
  TPanel panel(nullptr, "PanelName", {12, 12, 60, 40});
  panel.SetBevels(TPanelBevel::Raised, TPanelBevel::Lowered);
  EXPECT_EQ(panel.geometry(), QRect(12, 12, 60, 40));
  EXPECT_EQ(panel.objectName(), "PanelName");
  const QImage image = Render(panel);
  // Outer edge: light at the top left, dark at the bottom right; the inner edge the other way round.
  EXPECT_EQ(image.pixelColor(0, 10), Light(panel));
  // The panel is 60 wide, so its last column is 59 and the inner bevel's is 58. Row 10 keeps clear
  // of the corners, where the edges meet.
  EXPECT_EQ(image.pixelColor(59, 10), Dark(panel));
  EXPECT_EQ(image.pixelColor(1, 10), Dark(panel));
  EXPECT_EQ(image.pixelColor(58, 10), Light(panel));
}

TEST(Panel, DefaultIsARaisedOuterBevelOnly) {
  TPanel panel(nullptr, "PanelAddress", {0, 0, 30, 30});
  EXPECT_EQ(panel.BevelOuter(), TPanelBevel::Raised);
  EXPECT_EQ(panel.BevelInner(), TPanelBevel::None);
  const QImage image = Render(panel);
  EXPECT_EQ(image.pixelColor(5, 0), Light(panel));
  EXPECT_EQ(image.pixelColor(5, 29), Dark(panel));
  // A lowered inner bevel would be dark in this row, so this shows that none is drawn.
  EXPECT_NE(image.pixelColor(5, 1), Dark(panel));
}

TEST(Bevel, TopLineIsAGrooveAlongTheTop) {
  TBevel bevel(nullptr, "BevelLower", {12, 116, 100, 7}, TBevelShape::TopLine);
  const QImage image = Render(bevel);
  // A groove is a dark line with a light one directly below it; row 5 of the 7 must be free of the
  // dark line.
  EXPECT_EQ(image.pixelColor(50, 0), Dark(bevel));
  EXPECT_EQ(image.pixelColor(50, 1), Light(bevel));
  EXPECT_NE(image.pixelColor(50, 5), Dark(bevel));
}

TEST(Bevel, FrameIsEtched) {
  TBevel bevel(nullptr, "BevelButtons", {0, 0, 40, 30}, TBevelShape::Frame);
  const QImage image = Render(bevel);
  EXPECT_EQ(image.pixelColor(0, 10), Dark(bevel));
  EXPECT_EQ(image.pixelColor(1, 10), Light(bevel));
  // The right side repeats dark then light instead of mirroring the left. It looks like a dark
  // outline over columns 0 to 38 with a light one shifted by a pixel, over 1 to 39.
  EXPECT_EQ(image.pixelColor(38, 10), Dark(bevel));
  EXPECT_EQ(image.pixelColor(39, 10), Light(bevel));
}

TEST(Bevel, RaisedBoxIsLightAtTheTopLeft) {
  TBevel bevel(nullptr, "BevelCardeck", {0, 0, 40, 30}, TBevelShape::Box, TBevelStyle::Raised);
  const QImage image = Render(bevel);
  // Unlike the frame, the raised box has opposite colours on its two sides.
  EXPECT_EQ(image.pixelColor(0, 10), Light(bevel));
  EXPECT_EQ(image.pixelColor(39, 10), Dark(bevel));
  // Lets clicks through to the controls that the box surrounds.
  EXPECT_TRUE(bevel.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(Label, SizesItselfToItsText) {
  TLabel label(nullptr, "LabelNotes", {476, 126}, "Notes");
  // The font is set after the text, so the label has to measure itself again. The expected size
  // comes from the font the label really has, which also holds where Arial is replaced by another
  // font.
  label.SetFont(DesignFont("Arial", 8, {.Bold = true}));
  const QFontMetrics metrics(label.font());
  EXPECT_EQ(label.pos(), QPoint(476, 126));
  EXPECT_EQ(label.size(), QSize(metrics.horizontalAdvance("Notes"), metrics.height()));
  EXPECT_EQ(label.text(), "Notes");
}

TEST(Label, FixedWidthKeepsItsWidthAndAlignment) {
  TLabel label(nullptr, "LabelLastName", {8, 15}, "Last Name or Co.");
  // Fixed before the font changes, because a font change normally fits the label to its text and
  // must not do so here.
  label.SetFixedWidth(110, Qt::AlignRight);
  label.SetFont(DesignFont("Arial", 8, {.Bold = true}));
  EXPECT_EQ(label.width(), 110);
  EXPECT_TRUE(label.alignment() & Qt::AlignRight);
}

TEST(Label, FontColour) {
  TLabel label(nullptr, "LabelCardeck", {0, 0}, "Cardeck!");
  label.SetFontColor(Qt::red);
  EXPECT_EQ(label.FontColor(), QColor(Qt::red));
}

TEST(CardImage, IsAFixed33PixelSquareWithAPicture) {
  TCardImage image(nullptr, "ImageCardeck", {290, 136});
  EXPECT_EQ(image.geometry(), QRect(290, 136, 33, 33));
  // Equal limits keep a layout from stretching or shrinking the picture.
  EXPECT_EQ(image.minimumSize(), image.maximumSize());
  const QImage picture = Render(image);
  int white = 0;
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 33; ++x) white += picture.pixelColor(x, y) == QColor(Qt::white);
  // The comparison adds 1 for each white pixel of the 1089, so an image without a drawn picture in
  // white fails.
  EXPECT_GT(white, 50);
}

TEST(Glyphs, EveryGlyphIsDrawnAndDiffersFromTheOthers) {
  const TGlyph glyphs[] = {TGlyph::LeftArrow, TGlyph::RightArrow, TGlyph::Add, TGlyph::Find,
                           TGlyph::Delete,    TGlyph::Close,      TGlyph::OK,  TGlyph::Cancel};
  std::vector<QImage> images;
  for (TGlyph glyph : glyphs) {
    const QImage image = DrawGlyph(glyph, 16).toImage();
    // Checked with ASSERT because the loops below read pixels up to 15, 15 and need an image of
    // that size.
    ASSERT_EQ(image.size(), QSize(16, 16));
    int opaque = 0;
    // Counts pixels that are more than half opaque; faint smoothing at the edges does not pass for
    // a drawn glyph.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) opaque += qAlpha(image.pixel(x, y)) > 128;
    EXPECT_GT(opaque, 15) << int(glyph);
    // Compared with the glyphs drawn so far, which covers each pair once.
    for (const QImage& other : images) EXPECT_NE(image, other) << int(glyph);
    images.push_back(image);
  }
  // No glyph means a null icon, not an empty picture that would take up room on a button.
  EXPECT_TRUE(GlyphIcon(TGlyph::None, 16).isNull());
  EXPECT_EQ(DrawGlyph(TGlyph::RightArrow, 24).size(), QSize(24, 24));
}

TEST(BitBtn, KindsGiveCaptionGlyphAndRole) {
  TBitBtn ok(nullptr, "BitBtnOK", {95, 256, 75, 25}, TBitBtnKind::OK);
  EXPECT_EQ(ok.text(), "OK");
  EXPECT_EQ(ok.Glyph(), TGlyph::OK);
  // Only the OK kind answers as the default button and only Cancel as the cancel button; Close
  // below is neither.
  EXPECT_TRUE(ok.isDefault());
  EXPECT_FALSE(ok.IsCancel());
  EXPECT_FALSE(ok.icon().isNull());
  EXPECT_EQ(ok.geometry(), QRect(95, 256, 75, 25));

  TBitBtn cancel(nullptr, "BitBtnCancel", {0, 0, 75, 25}, TBitBtnKind::Cancel);
  EXPECT_EQ(cancel.text(), "Cancel");
  EXPECT_EQ(cancel.Glyph(), TGlyph::Cancel);
  EXPECT_TRUE(cancel.IsCancel());
  EXPECT_FALSE(cancel.isDefault());

  TBitBtn close(nullptr, "BitBtnClose", {0, 0, 67, 25}, TBitBtnKind::Close);
  EXPECT_EQ(close.text(), "Close");
  EXPECT_EQ(close.Glyph(), TGlyph::Close);
  EXPECT_FALSE(close.isDefault());
  EXPECT_FALSE(close.IsCancel());

  // The custom kind brings nothing of its own here: caption and glyph come from the arguments.
  TBitBtn find(nullptr, "BitBtnFind", {0, 0, 67, 25}, TBitBtnKind::Custom, "Find", TGlyph::Find);
  EXPECT_EQ(find.text(), "Find");
  EXPECT_EQ(find.Glyph(), TGlyph::Find);
  EXPECT_EQ(find.iconSize(), QSize(16, 16));
}

TEST(BitBtn, CloseKindClosesItsFormWithoutRunningOnClick) {
  TForm form("Form", "Form", {100, 50}, TBorderStyle::Single, {}, QFont());
  // Owned by its Qt parent, so it is not deleted here.
  auto* close = new TBitBtn(form.Client(), "BitBtnClose", {0, 0, 67, 25}, TBitBtnKind::Close);
  int clicks = 0;
  int closes = 0;
  close->OnClick = [&] { ++clicks; };
  form.OnClose = [&] { ++closes; };
  // Shown first, or the visibility check at the end would pass without any close.
  form.show();
  close->click();
  // The handler is set but must not run: this kind closes the form itself, and OnClose is the
  // place to react.
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(form.isVisible());
}

TEST(Button, HintIsTheTooltipAndEnterClicksTheFocusedButton) {
  TButton button(nullptr, "ButtonA", {44, 90, 19, 21}, "A");
  button.SetHint("Jump to A");
  EXPECT_EQ(button.toolTip(), "Jump to A");
  int clicks = 0;
  button.OnClick = [&] { ++clicks; };
  // Return and Space must each click once, which gives the 2 below.
  QTest::keyClick(&button, Qt::Key_Return);
  QTest::keyClick(&button, Qt::Key_Space);
  EXPECT_EQ(clicks, 2);
}

TEST(MainMenu, ItemsSeparatorsAndGuardedHandlers) {
  QMenuBar bar;
  QMenu* file = AddSubMenu(&bar, "MenuFile", "File");
  int runs = 0;
  QAction* add = AddMenuItem(file, "MenuAdd", "&Add", [&] { ++runs; });
  // A caption of a single dash makes a separator; it still counts among the three actions.
  QAction* separator = AddMenuItem(file, "MenuSeparator", "-");
  // Qt does not support exceptions passing through its signal delivery, so the menu item has to
  // catch this one and show its text.
  QAction* fail = AddMenuItem(file, "MenuFail", "&Fail", [] { throw std::runtime_error("menu failed"); });
  EXPECT_EQ(file->title(), "File");
  EXPECT_EQ(file->objectName(), "MenuFile");
  EXPECT_EQ(add->text(), "&Add");
  EXPECT_EQ(add->objectName(), "MenuAdd");
  EXPECT_TRUE(separator->isSeparator());
  ASSERT_EQ(file->actions().size(), 3);
  add->trigger();
  EXPECT_EQ(runs, 1);
  uitest::MessageAnswers answers({TModalResult::OK});
  // Would end the test with an escaped exception if the handler were not guarded.
  fail->trigger();
  ASSERT_EQ(answers.Asked().size(), 1u);
  EXPECT_EQ(answers.Asked()[0].Text, "menu failed");
}
