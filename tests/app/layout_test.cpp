// Every control of the three windows: kind, name, parent, place, size, text and font.
#include <QFontInfo>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "tests/app/forms_fixture.h"

using cvui::TBevelShape;
using cvui::TBevelStyle;
using cvui::TBitBtn;
using cvui::TBitBtnKind;
using cvui::TBorderStyle;
using cvui::TForm;
using cvui::TGlyph;
using cvui::TLabel;
using cvui::TPanel;
using cvui::TPanelBevel;

namespace {

// What the tests tell apart. A new kind needs a case in IsKind, one in TextOf if it carries text,
// and a place in the list inside IsControl.
enum class Kind { Panel, Edit, Memo, Button, BitBtn, Bevel, Label, Image };

// Width and height -1: the label sizes itself to its text.
struct ControlCase {
  // Layout::Window turns this into a form; a string other than "main" or "find" ends up at the
  // about box.
  const char* Window;  // "main", "find" or "about"
  const char* Name;
  Kind Type;
  // Looked up by object name within the same window, so a nested control names its panel here.
  const char* Parent;  // "" for the client area
  // Relative to the parent, not to the window. X is -1 where the place depends on a neighbour's
  // width, as for LabelContact, and is then left to a test of its own. Y is compared for every
  // row.
  int X, Y, W, H;
  // nullptr skips the comparison, while "" demands an empty text, as on the two arrow buttons.
  const char* Text;  // caption, or the column of a card box; nullptr when there is none
  // The family the control asks for, not the one it is drawn with; Substitute gives the latter.
  const char* Family;
  int Pixels;
  bool Bold;
  bool Italic;
  // Compared for labels only: red when set, otherwise black.
  bool Red;
};

constexpr const char* A = "Arial";
constexpr const char* MS = "MS Sans Serif";

// The letter buttons are checked in a test of their own.
const ControlCase kControls[] = {
    // Main window.
    {"main", "PanelName", Kind::Panel, "", 12, 12, 589, 73, nullptr, A, 11, false, false, false},
    {"main", "LabelLastName", Kind::Label, "PanelName", 8, 15, 110, -1, "Last Name or Co.", A, 11, true, false, false},
    {"main", "DBEditLastName", Kind::Edit, "PanelName", 124, 10, 217, 22, "NAME", A, 11, false, false, false},
    {"main", "LabelFirstName", Kind::Label, "PanelName", 346, 13, 76, -1, "First Name", A, 11, true, false, false},
    {"main", "DBEditFirstName", Kind::Edit, "PanelName", 428, 8, 141, 22, "FIRST", A, 11, false, false, false},
    {"main", "LabelNameCompanyPhone", Kind::Label, "PanelName", 8, 43, 110, -1, "Home or Co. Phone", A, 11, true, false,
     false},
    {"main", "DBEditNameCompanyPhone", Kind::Edit, "PanelName", 124, 38, 217, 22, "PHONE", A, 11, false, false, false},
    {"main", "LabelWorkPhone", Kind::Label, "PanelName", 346, 43, 76, -1, "Work Phone", A, 11, true, false, false},
    {"main", "DBEditWorkPhone", Kind::Edit, "PanelName", 428, 38, 141, 22, "WORKPHONE", A, 11, false, false, false},
    {"main", "ButtonNumber", Kind::Button, "", 553, 90, 19, 21, "*", A, 11, true, false, false},
    {"main", "BevelLower", Kind::Bevel, "", 12, 116, 589, 7, nullptr, A, 11, false, false, false},
    {"main", "PanelAddress", Kind::Panel, "", 12, 126, 209, 251, nullptr, A, 11, false, false, false},
    {"main", "LabelAddress", Kind::Label, "PanelAddress", 8, 9, -1, -1, "Address", A, 11, true, false, false},
    {"main", "DBEditAddress1", Kind::Edit, "PanelAddress", 8, 24, 189, 22, "ADDRESS1", A, 11, false, false, false},
    {"main", "DBEditAddress2", Kind::Edit, "PanelAddress", 8, 48, 189, 22, "ADDRESS2", A, 11, false, false, false},
    {"main", "LabelCity", Kind::Label, "PanelAddress", 8, 73, -1, -1, "City", A, 11, true, false, false},
    {"main", "DBEditCity", Kind::Edit, "PanelAddress", 8, 88, 189, 22, "CITY", A, 11, false, false, false},
    {"main", "LabelState", Kind::Label, "PanelAddress", 8, 113, -1, -1, "State", A, 11, true, false, false},
    {"main", "DBEditState", Kind::Edit, "PanelAddress", 8, 128, 97, 22, "STATE", A, 11, false, false, false},
    {"main", "LabelZip", Kind::Label, "PanelAddress", 116, 113, -1, -1, "Zip", A, 11, true, false, false},
    {"main", "DBEditZip", Kind::Edit, "PanelAddress", 116, 128, 81, 22, "ZIP", A, 11, false, false, false},
    {"main", "LabelCountry", Kind::Label, "PanelAddress", 8, 157, -1, -1, "Country", A, 11, true, false, false},
    {"main", "DBEditCountry", Kind::Edit, "PanelAddress", 8, 172, 189, 22, "COUNTRY", A, 11, false, false, false},
    {"main", "LabelEmail", Kind::Label, "PanelAddress", 8, 200, -1, -1, "E-Mail", A, 11, true, false, false},
    {"main", "DBEditEmail", Kind::Edit, "PanelAddress", 8, 215, 189, 22, "EMAIL", A, 11, false, false, false},
    {"main", "BevelButtons", Kind::Bevel, "", 228, 128, 157, 49, nullptr, A, 11, false, false, false},
    {"main", "ImageCardeck", Kind::Image, "", 290, 136, 33, 33, nullptr, A, 11, false, false, false},
    {"main", "BitBtnLeftArrow", Kind::BitBtn, "", 236, 134, 43, 35, "", A, 11, false, false, false},
    {"main", "BitBtnRightArrow", Kind::BitBtn, "", 334, 134, 43, 35, "", A, 11, false, false, false},
    {"main", "LabelCardeck", Kind::Label, "", 245, 180, -1, -1, "Cardeck!", A, 29, true, true, true},
    {"main", "PanelPhone", Kind::Panel, "", 240, 216, 137, 133, nullptr, A, 11, false, false, false},
    {"main", "LabelFax", Kind::Label, "PanelPhone", 12, 6, -1, -1, "Fax", A, 11, true, false, false},
    {"main", "DBEditFax", Kind::Edit, "PanelPhone", 12, 21, 113, 22, "FAX", A, 11, false, false, false},
    {"main", "LabelCellPhone", Kind::Label, "PanelPhone", 12, 45, -1, -1, "Cell Phone", A, 11, true, false, false},
    {"main", "DBEditCellPhone", Kind::Edit, "PanelPhone", 12, 60, 113, 22, "CELLPHONE", A, 11, false, false, false},
    {"main", "LabelBeeper", Kind::Label, "PanelPhone", 12, 85, -1, -1, "Beeper", A, 11, true, false, false},
    {"main", "DBEditBeeper", Kind::Edit, "PanelPhone", 12, 100, 113, 22, "BEEPER", A, 11, false, false, false},
    {"main", "LabelNotes", Kind::Label, "", 476, 126, -1, -1, "Notes", A, 11, true, false, false},
    {"main", "DBMemoNotes", Kind::Memo, "", 392, 144, 209, 209, "NOTES", A, 11, false, false, false},
    {"main", "BitBtnAdd", Kind::BitBtn, "", 266, 364, 67, 25, "Add", MS, 11, false, false, false},
    {"main", "BitBtnFind", Kind::BitBtn, "", 343, 364, 67, 25, "Find", MS, 11, false, false, false},
    {"main", "BitBtnDelete", Kind::BitBtn, "", 421, 364, 67, 25, "Delete", MS, 11, false, false, false},
    {"main", "BitBtnClose", Kind::BitBtn, "", 498, 364, 67, 25, "Close", MS, 11, false, false, false},
    // Find dialog.
    {"find", "LabelTop", Kind::Label, "", 58, 16, -1, -1, "Enter the Name or the Business You Want to Find:", MS, 11,
     true, false, false},
    {"find", "LabelHint", Kind::Label, "", 81, 36, -1, -1, "Hint: You can use partial names (Smi will find Smith)", MS,
     11, false, false, false},
    {"find", "EditFind", Kind::Edit, "", 17, 60, 369, 24, nullptr, MS, 13, false, false, false},
    {"find", "BitBtnFind", Kind::BitBtn, "", 116, 100, 75, 25, "Find", MS, 11, false, false, false},
    {"find", "BitBtnCancel", Kind::BitBtn, "", 204, 100, 75, 25, "Cancel", MS, 11, false, false, false},
    // About box.
    {"about", "PanelAbout", Kind::Panel, "", 11, 12, 243, 233, nullptr, MS, 11, false, false, false},
    {"about", "BevelCardeck", Kind::Bevel, "PanelAbout", 23, 12, 193, 49, nullptr, MS, 11, false, false, false},
    {"about", "ImageCardeck", Kind::Image, "PanelAbout", 40, 20, 33, 33, nullptr, MS, 11, false, false, false},
    {"about", "LabelCardeck", Kind::Label, "PanelAbout", 77, 20, -1, -1, "Cardeck!", A, 29, true, true, true},
    {"about", "LabelVersion", Kind::Label, "PanelAbout", 86, 64, -1, -1, "Version 3.0", MS, 11, false, false, false},
    {"about", "BevelCredits", Kind::Bevel, "PanelAbout", 25, 136, 193, 45, nullptr, MS, 11, false, false, false},
    {"about", "LabelCredits1", Kind::Label, "PanelAbout", 27, 143, 189, -1, "Cardeck engine and card file", MS, 11,
     false, false, false},
    {"about", "LabelCredits2", Kind::Label, "PanelAbout", 27, 160, 189, -1, "written in C++ for Linux", MS, 11, false,
     false, false},
    {"about", "LabelComments", Kind::Label, "PanelAbout", 89, 192, -1, -1, "Comments?", MS, 11, true, false, false},
    {"about", "LabelEMail", Kind::Label, "PanelAbout", 40, 208, -1, -1, "E-Mail to:", MS, 11, true, false, true},
    {"about", "LabelContact", Kind::Label, "PanelAbout", -1, 208, -1, -1, "cardeck@example.org", MS, 11, false, false,
     false},
    {"about", "BitBtnOK", Kind::BitBtn, "", 95, 256, 75, 25, "OK", MS, 11, false, false, false},
};

// Left edges by letter, A at index 0. The steps are 19 or 20 pixels with no simple formula, so
// they are listed. With buttons 19 wide, neighbours touch or leave one pixel free, and Z ends at
// 533 + 19 = 552, just before ButtonNumber at 553.
constexpr int kLetterLefts[26] = {44,  64,  83,  103, 122, 142, 161, 181, 201, 220, 240, 259, 279,
                                  299, 318, 338, 357, 377, 396, 416, 436, 455, 475, 494, 514, 533};

// Goes by the object's real type, not its name. A failed cast gives a null pointer, which becomes
// false, and so does a null w.
bool IsKind(QWidget* w, Kind kind) {
  switch (kind) {
    case Kind::Panel: return dynamic_cast<TPanel*>(w);
    case Kind::Edit: return dynamic_cast<QLineEdit*>(w);
    case Kind::Memo: return dynamic_cast<QPlainTextEdit*>(w);
    // The second cast keeps a TBitBtn from counting as a plain Button as well.
    case Kind::Button: return dynamic_cast<cvui::TButton*>(w) && !dynamic_cast<TBitBtn*>(w);
    case Kind::BitBtn: return dynamic_cast<TBitBtn*>(w);
    case Kind::Bevel: return dynamic_cast<cvui::TBevel*>(w);
    case Kind::Label: return dynamic_cast<TLabel*>(w);
    case Kind::Image: return dynamic_cast<cvui::TCardImage*>(w);
  }
  // Every enumerator returns above; this only serves a value outside the enum.
  return false;
}

// The static casts do no check of their own, so w must really be of the given kind.
QString TextOf(QWidget* w, Kind kind) {
  switch (kind) {
    case Kind::Edit:
    // Boxes bound to the table are compared by column name, which does not depend on the card
    // being shown. EditFind has no column, so its row holds nullptr.
    case Kind::Memo: return w->property("DataField").toString();
    case Kind::Button:
    case Kind::BitBtn: return static_cast<QPushButton*>(w)->text();
    case Kind::Label: return static_cast<QLabel*>(w)->text();
    // Panels, bevels and images have no text to compare; their rows hold nullptr, so this is not
    // reached for them.
    default: return {};
  }
}

// The family Qt must resolve the requested one to: "Arial" becomes Liberation Sans, and any other
// name DejaVu Sans. The font checks therefore need both fonts on the machine that runs them.
QString Substitute(const char* family) { return QString(family) == "Arial" ? "Liberation Sans" : "DejaVu Sans"; }

// The controls a person sees: those of our kinds, not the parts inside them.
bool IsControl(QWidget* w) {
  // A widget that matches none of the eight kinds is an inner part, such as the viewport or a
  // scroll bar of the notes memo.
  for (Kind k :
       {Kind::Panel, Kind::Edit, Kind::Memo, Kind::Button, Kind::BitBtn, Kind::Bevel, Kind::Label, Kind::Image})
    if (IsKind(w, k)) return true;
  return false;
}

}  // namespace

class Layout : public apptest::Forms {
 protected:
  // Hands out the fixture's own forms by reference, so they live only as long as the running test.
  TForm& Window(const std::string& name) {
    if (name == "main") return main;
    if (name == "find") return finder;
    return about;
  }
};

TEST_F(Layout, EveryControlHasItsKindPlaceTextAndFont) {
  for (const ControlCase& c : kControls) {
    // All rows share the same checks, so a failure could not be told apart without the window and
    // control name.
    SCOPED_TRACE(std::string(c.Window) + " " + c.Name);
    TForm& form = Window(c.Window);
    // Searches through all levels below the client area. The search stays within one window
    // because names repeat: both the main window and the about box have an ImageCardeck and a
    // LabelCardeck.
    auto* w = form.Client()->findChild<QWidget*>(c.Name);
    // Stops the whole test, since the lines below use w; the rows after a missing control are then
    // not checked.
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsKind(w, c.Type));
    // An empty name stands for the client area, not the form around it. A misspelt parent name
    // gives null here and fails the comparison below, as w does have a parent.
    const QWidget* parent = *c.Parent ? form.Client()->findChild<QWidget*>(c.Parent) : form.Client();
    EXPECT_EQ(w->parentWidget(), parent);
    if (c.X >= 0) {
      EXPECT_EQ(w->x(), c.X);
    }
    EXPECT_EQ(w->y(), c.Y);
    // A label that sizes itself has -1 here; LabelsShowTheirWholeText checks that it is large
    // enough.
    if (c.W >= 0) {
      EXPECT_EQ(w->width(), c.W);
    }
    if (c.H >= 0) {
      EXPECT_EQ(w->height(), c.H);
    }
    if (c.Text) {
      EXPECT_EQ(TextOf(w, c.Type), QString(c.Text));
    }
    EXPECT_EQ(w->font().family(), c.Family);
    // font() repeats the family that was asked for, while QFontInfo tells which one was found. An
    // "Arial" row thus expects "Arial" above and "Liberation Sans" here.
    EXPECT_EQ(QFontInfo(w->font()).family(), Substitute(c.Family));
    EXPECT_EQ(w->font().pixelSize(), c.Pixels);
    EXPECT_EQ(w->font().bold(), c.Bold);
    EXPECT_EQ(w->font().italic(), c.Italic);
    if (c.Type == Kind::Label) {
      EXPECT_EQ(w->palette().color(QPalette::WindowText), c.Red ? QColor(Qt::red) : QColor(Qt::black));
    }
  }
}

TEST_F(Layout, LetterButtons) {
  for (int i = 0; i < 26; ++i) {
    const QString name = QString("Button") + QChar('A' + i);
    SCOPED_TRACE(name.toStdString());
    auto* button = main.Client()->findChild<cvui::TButton*>(name);
    ASSERT_NE(button, nullptr);
    // The button found by name must be the very object in the array, because other code picks
    // letters by index. For i = 18 that is ButtonS, with its left edge at 396.
    EXPECT_EQ(button, main.ButtonLetters[i]);
    // The lookup by cvui::TButton alone would not rule out a glyph button.
    EXPECT_FALSE(dynamic_cast<TBitBtn*>(button));
    EXPECT_EQ(button->geometry(), QRect(kLetterLefts[i], 90, 19, 21));
    EXPECT_EQ(button->text(), QString(QChar('A' + i)));
    EXPECT_EQ(button->font().family(), "Arial");
    EXPECT_EQ(button->font().pixelSize(), 11);
    EXPECT_TRUE(button->font().bold());
  }
}

// The opposite direction to the test of the table's rows: it starts from the widgets, so a control
// added to a window fails here until it gets a row.
TEST_F(Layout, TheTableNamesEveryControl) {
  QStringList known;
  for (const ControlCase& c : kControls) known << QString(c.Window) + "." + c.Name;
  // The letter buttons have no rows in kControls, so their names are added by hand.
  for (int i = 0; i < 26; ++i) known << QString("main.Button") + QChar('A' + i);
  for (auto [window, form] : {std::pair<const char*, TForm*>{"main", &main}, {"find", &finder}, {"about", &about}}) {
    // Includes nested widgets at every depth, so the controls on the panels are covered too.
    for (QWidget* w : form->Client()->findChildren<QWidget*>()) {
      if (!IsControl(w)) continue;
      EXPECT_TRUE(known.contains(QString(window) + "." + w->objectName()))
          << window << " has a control not in the table: " << w->objectName().toStdString();
    }
  }
}

TEST_F(Layout, ControlsLieInsideTheirParentsAndLabelsClearTheirBoxes) {
  for (TForm* form : {static_cast<TForm*>(&main), static_cast<TForm*>(&finder), static_cast<TForm*>(&about)}) {
    for (QWidget* w : form->Client()->findChildren<QWidget*>()) {
      if (!IsControl(w)) continue;
      SCOPED_TRACE(w->objectName().toStdString());
      // Both rectangles are in the parent's coordinates, so they compare directly. Touching the
      // edge is allowed: a control may fill its parent but not stick out by a pixel.
      EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()));
      if (!dynamic_cast<TLabel*>(w)) continue;
      // Only siblings are compared, since their geometry shares one origin. Bevels, panels and
      // images are left out because labels may lie on them: LabelCredits1 lies within
      // BevelCredits.
      for (QObject* sibling : w->parentWidget()->children()) {
        // children() also lists objects that are not widgets, for which the cast gives null.
        auto* other = qobject_cast<QWidget*>(sibling);
        if (other && other != w &&
            (dynamic_cast<QLineEdit*>(other) || dynamic_cast<QPushButton*>(other) ||
             dynamic_cast<QPlainTextEdit*>(other) || dynamic_cast<TLabel*>(other))) {
          // Rectangles that only touch do not intersect. LabelAddress starts at 9 and its box at
          // 24, so the label may be up to 15 pixels high; at 16 it would share a row with the box.
          EXPECT_FALSE(w->geometry().intersects(other->geometry())) << "overlaps " << other->objectName().toStdString();
        }
      }
    }
  }
}

TEST_F(Layout, LabelsShowTheirWholeText) {
  for (TForm* form : {static_cast<TForm*>(&main), static_cast<TForm*>(&finder), static_cast<TForm*>(&about)})
    for (TLabel* label : form->Client()->findChildren<TLabel*>()) {
      SCOPED_TRACE(label->objectName().toStdString());
      const QFontMetrics metrics(label->font());
      // Measured with the font really in use, so a wider substitute font shows up here. It matters
      // most for labels of fixed width, such as LabelLastName with its 110 pixels, which do not
      // grow with their text.
      EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text()));
      EXPECT_GE(label->height(), metrics.height());
    }
}

// LabelEMail sizes itself, so the address beside it has no fixed left edge. Both limits are strict
// and allow a gap of 1 to 9 pixels: were the label 50 wide from its left edge at 40, the address
// could start at 91 to 99.
TEST_F(Layout, ContactAddressFollowsTheEMailLabel) {
  EXPECT_GT(about.LabelContact->x(), about.LabelEMail->x() + about.LabelEMail->width());
  EXPECT_LT(about.LabelContact->x(), about.LabelEMail->x() + about.LabelEMail->width() + 10);
}

TEST_F(Layout, PanelsAndBevels) {
  EXPECT_EQ(main.PanelName->BevelInner(), TPanelBevel::Lowered);
  EXPECT_EQ(main.PanelName->BevelOuter(), TPanelBevel::Raised);
  EXPECT_EQ(main.PanelAddress->BevelOuter(), TPanelBevel::Raised);
  EXPECT_EQ(main.PanelAddress->BevelInner(), TPanelBevel::None);
  EXPECT_EQ(main.PanelPhone->BevelInner(), TPanelBevel::None);
  EXPECT_EQ(main.BevelLower->Shape(), TBevelShape::TopLine);
  EXPECT_EQ(main.BevelButtons->Shape(), TBevelShape::Frame);
  EXPECT_EQ(about.PanelAbout->BevelInner(), TPanelBevel::Raised);
  EXPECT_EQ(about.PanelAbout->BevelOuter(), TPanelBevel::Lowered);
  EXPECT_EQ(about.BevelCardeck->Style(), TBevelStyle::Raised);
  EXPECT_EQ(about.BevelCredits->Style(), TBevelStyle::Lowered);
}

TEST_F(Layout, GlyphButtons) {
  EXPECT_EQ(main.BitBtnLeftArrow->Glyph(), TGlyph::LeftArrow);
  EXPECT_EQ(main.BitBtnRightArrow->Glyph(), TGlyph::RightArrow);
  EXPECT_EQ(main.BitBtnAdd->Glyph(), TGlyph::Add);
  EXPECT_EQ(main.BitBtnFind->Glyph(), TGlyph::Find);
  EXPECT_EQ(main.BitBtnDelete->Glyph(), TGlyph::Delete);
  // Kind and glyph are separate properties; a Close button must have the matching picture as well.
  EXPECT_EQ(main.BitBtnClose->Kind(), TBitBtnKind::Close);
  EXPECT_EQ(main.BitBtnClose->Glyph(), TGlyph::Close);
  EXPECT_EQ(finder.BitBtnFind->Glyph(), TGlyph::Find);
  EXPECT_EQ(finder.BitBtnCancel->Kind(), TBitBtnKind::Cancel);
  EXPECT_EQ(about.BitBtnOK->Kind(), TBitBtnKind::OK);
  // A glyph value alone does not prove that a picture was made from it, so each glyph button of
  // the main window must also have an icon.
  for (TBitBtn* b : main.Client()->findChildren<TBitBtn*>())
    EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
}

TEST_F(Layout, BottomButtonsShowTheirHints) {
  EXPECT_EQ(main.BitBtnAdd->toolTip(), "Add a New Record");
  EXPECT_EQ(main.BitBtnFind->toolTip(), "Find a Name or Company");
  EXPECT_EQ(main.BitBtnDelete->toolTip(), "Delete this Record");
  EXPECT_EQ(main.BitBtnClose->toolTip(), "Close Cardeck!");
}

TEST_F(Layout, NotesMemoScrollsVertically) {
  EXPECT_EQ(main.DBMemoNotes->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // Without this, Tab would be typed into the notes and the focus could not move on to BitBtnAdd
  // by that key.
  EXPECT_TRUE(main.DBMemoNotes->tabChangesFocus());
}

// The fixture has already run FormCreate, so clearing the box belongs to opening the dialog and
// not to creating it.
TEST_F(Layout, FindBoxHoldsItsDesignTextUntilOpened) { EXPECT_EQ(finder.EditFind->text(), "EditFind"); }

TEST_F(Layout, Windows) {
  EXPECT_EQ(main.windowTitle(), "Cardeck!");
  EXPECT_EQ(main.ClientSize(), QSize(614, 400));
  EXPECT_EQ(main.BorderStyle(), TBorderStyle::Single);
  EXPECT_TRUE(main.BorderIcons().SystemMenu);
  EXPECT_TRUE(main.BorderIcons().Minimize);
  EXPECT_FALSE(main.windowFlags() & Qt::WindowMaximizeButtonHint);
  // Equal limits keep the window from being resized; the two dialogs are held to the same rule
  // below.
  EXPECT_EQ(main.minimumSize(), main.maximumSize());
  EXPECT_EQ(main.font().family(), "Arial");
  EXPECT_EQ(main.font().pixelSize(), 11);
  EXPECT_EQ(main.palette().color(QPalette::WindowText), QColor(Qt::black));
  // The control that has the focus when the window first appears. It is the last stop in the tab
  // order, so the first Tab leads round to DBEditLastName.
  EXPECT_EQ(main.ActiveControl(), main.BitBtnRightArrow);

  EXPECT_EQ(finder.windowTitle(), "Cardeck! Finder");
  EXPECT_EQ(finder.ClientSize(), QSize(403, 138));
  EXPECT_EQ(finder.BorderStyle(), TBorderStyle::Dialog);
  EXPECT_FALSE(finder.BorderIcons().Minimize);
  EXPECT_EQ(finder.minimumSize(), finder.maximumSize());
  EXPECT_EQ(finder.font().family(), "MS Sans Serif");
  EXPECT_EQ(finder.font().pixelSize(), 11);
  EXPECT_EQ(finder.ActiveControl(), finder.EditFind);

  EXPECT_EQ(about.windowTitle(), "About Cardeck!");
  EXPECT_EQ(about.ClientSize(), QSize(265, 292));
  EXPECT_EQ(about.BorderStyle(), TBorderStyle::Dialog);
  EXPECT_TRUE(about.BorderIcons().SystemMenu);
  EXPECT_TRUE(about.BorderIcons().Minimize);
  EXPECT_EQ(about.minimumSize(), about.maximumSize());
  EXPECT_EQ(about.ActiveControl(), about.BitBtnOK);
}

TEST_F(Layout, MainMenu) {
  QMenuBar* bar = main.MainMenu();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->objectName(), "MainMenuCardeck");
  const QList<QAction*> top = bar->actions();
  // Must stop the test on a mismatch, because the lines below index the list.
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0]->text(), "File");
  ASSERT_NE(top[0]->menu(), nullptr);
  EXPECT_EQ(top[1]->text(), "&About");
  // About is a command directly in the bar, with no menu under it.
  EXPECT_EQ(top[1]->menu(), nullptr);
  QStringList items;
  // Separators have no text of their own, so they are written as "-". The ampersands are part of
  // the text and mark the access keys, so moving one fails the comparison.
  for (QAction* a : top[0]->menu()->actions()) items << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(items, QStringList({"&Add", "&Edit", "&Delete", "&Find", "-", "E&xit"}));
  // The menu bar does not count in the client area.
  EXPECT_EQ(main.Client()->y(), bar->height());
}

TEST_F(Layout, TabOrder) {
  // Collects the names of the tab stops from first onwards. Qt links a window's widgets in a ring,
  // so the walk ends when it is back at first; the limit of 100 names is a backstop, well above
  // the 48 the main window has.
  auto chain = [](TForm& form, QWidget* first) {
    QStringList names;
    QWidget* w = first;
    do {
      // The ring also holds labels, panels and inner parts of controls. Only enabled controls that
      // accept Tab count as stops.
      if ((w->focusPolicy() & Qt::TabFocus) && IsControl(w) && w->isEnabled()) names << w->objectName();
      w = w->nextInFocusChain();
    } while (w != first && names.size() < 100);
    (void)form;
    return names;
  };
  // Fifteen boxes, then the four bottom buttons, the letters, the star and the arrows. The order
  // is compared exactly, so a control put in between must be added at its place here.
  QStringList expected = {"DBEditLastName",  "DBEditFirstName", "DBEditNameCompanyPhone",
                          "DBEditWorkPhone", "DBEditAddress1",  "DBEditAddress2",
                          "DBEditCity",      "DBEditState",     "DBEditZip",
                          "DBEditCountry",   "DBEditEmail",     "DBEditFax",
                          "DBEditCellPhone", "DBEditBeeper",    "DBMemoNotes",
                          "BitBtnAdd",       "BitBtnFind",      "BitBtnDelete",
                          "BitBtnClose"};
  for (int i = 0; i < 26; ++i) expected << QString("Button") + QChar('A' + i);
  expected << "ButtonNumber"
           << "BitBtnLeftArrow"
           << "BitBtnRightArrow";
  EXPECT_EQ(chain(main, main.DBEditLastName), expected);
  EXPECT_EQ(chain(finder, finder.EditFind), QStringList({"EditFind", "BitBtnFind", "BitBtnCancel"}));
  EXPECT_EQ(chain(about, about.BitBtnOK), QStringList({"BitBtnOK"}));
}
