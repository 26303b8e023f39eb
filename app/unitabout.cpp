/*
 * Lays out the about box in its constructor and then works by switching the main window off and
 * on. Showing or activating the box disables the main window; the OK button and the close event
 * both end in BitBtnOKClick, which undoes that. A new way of closing the box must go through the
 * same method, or the main window stays disabled.
 */
#include "app/unitabout.h"

#include "platform/ui/fonts.h"

using cvui::DesignFont;
using cvui::TBevel;
using cvui::TBevelShape;
using cvui::TBevelStyle;
using cvui::TBitBtn;
using cvui::TBitBtnKind;
using cvui::TBorderStyle;
using cvui::TCardImage;
using cvui::TForm;
using cvui::TLabel;
using cvui::TPanel;
using cvui::TPanelBevel;

TFormAboutBox::TFormAboutBox(TForm& main)
    : TForm("FormAboutBox", "About Cardeck!", {265, 292}, TBorderStyle::Dialog, {.SystemMenu = true, .Minimize = true},
            DesignFont("MS Sans Serif", 8)),
      main_(main) {
  const QFont bold = DesignFont("MS Sans Serif", 8, {.Bold = true});
  PanelAbout = new TPanel(Client(), "PanelAbout", {11, 12, 243, 233});
  PanelAbout->SetBevels(TPanelBevel::Lowered, TPanelBevel::Raised);

  BevelCardeck = new TBevel(PanelAbout, "BevelCardeck", {23, 12, 193, 49}, TBevelShape::Box, TBevelStyle::Raised);
  ImageCardeck = new TCardImage(PanelAbout, "ImageCardeck", {40, 20});
  LabelCardeck = new TLabel(PanelAbout, "LabelCardeck", {77, 20}, "Cardeck!");
  LabelCardeck->SetFont(DesignFont("Arial", 22, {.Bold = true, .Italic = true}));
  LabelCardeck->SetFontColor(Qt::red);
  LabelVersion = new TLabel(PanelAbout, "LabelVersion", {86, 64}, "Version 3.0");

  BevelCredits = new TBevel(PanelAbout, "BevelCredits", {25, 136, 193, 45});
  // Centred in their frame, one above the other.
  LabelCredits1 = new TLabel(PanelAbout, "LabelCredits1", {27, 143}, "Cardeck engine and card file");
  // 189 pixels from x = 27 end at 216, which leaves two pixels to the frame on either side (25 to
  // 218).
  LabelCredits1->SetFixedWidth(189, Qt::AlignHCenter);
  LabelCredits2 = new TLabel(PanelAbout, "LabelCredits2", {27, 160}, "written in C++ for Linux");
  LabelCredits2->SetFixedWidth(189, Qt::AlignHCenter);

  LabelComments = new TLabel(PanelAbout, "LabelComments", {89, 192}, "Comments?");
  LabelComments->SetFont(bold);
  LabelEMail = new TLabel(PanelAbout, "LabelEMail", {40, 208}, "E-Mail to:");
  LabelEMail->SetFont(bold);
  LabelEMail->SetFontColor(Qt::red);
  // The address starts four pixels after the end of LabelEMail. Its width is read here, after the
  // bold font was set, so keep that order.
  LabelContact =
      new TLabel(PanelAbout, "LabelContact", {LabelEMail->x() + LabelEMail->width() + 4, 208}, "cardeck@example.org");

  BitBtnOK = new TBitBtn(Client(), "BitBtnOK", {95, 256, 75, 25}, TBitBtnKind::OK);
  BitBtnOK->OnClick = [this] { BitBtnOKClick(); };
  SetActiveControl(BitBtnOK);

  OnShow = [this] { main_.setEnabled(false); };
  // Repeats the disabling when the box becomes active again, in case the main window was enabled
  // in between.
  OnActivate = [this] { main_.setEnabled(false); };
  // Closed from the title bar, the box must not leave the main window disabled.
  OnClose = [this] { BitBtnOKClick(); };
}

void TFormAboutBox::FormCreate() { move(ScreenCentre()); }

void TFormAboutBox::ShowAbout() {
  show();
  raise();
  activateWindow();
}

// Safe to run more than once, since hiding a hidden window and enabling an enabled one change
// nothing. The main window is enabled before it is activated so that it can take input at once.
void TFormAboutBox::BitBtnOKClick() {
  hide();
  main_.setEnabled(true);
  main_.activateWindow();
}
