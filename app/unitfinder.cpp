/*
 * Asks for the start of a name and passes it to the main window, which does the search on its own
 * table. ShowFinder disables the main window and CloseFinder enables it again, so each closing
 * path has to end in CloseFinder. The dialog is hidden, not destroyed, and is used again for the
 * next search.
 */
#include "app/unitfinder.h"

#include "app/namerule.h"
#include "app/unitmain.h"
#include "platform/ui/fonts.h"

using cvui::DesignFont;
using cvui::TBitBtn;
using cvui::TBitBtnKind;
using cvui::TBorderStyle;
using cvui::TForm;
using cvui::TGlyph;
using cvui::TLabel;

TCardeckFindForm::TCardeckFindForm(TCardeckMainForm& main)
    : TForm("CardeckFindForm", "Cardeck! Finder", {403, 138}, TBorderStyle::Dialog, {.SystemMenu = true},
            DesignFont("MS Sans Serif", 8)),
      main_(main) {
  LabelTop = new TLabel(Client(), "LabelTop", {58, 16}, "Enter the Name or the Business You Want to Find:");
  LabelTop->SetFont(DesignFont("MS Sans Serif", 8, {.Bold = true}));
  LabelHint = new TLabel(Client(), "LabelHint", {81, 36}, "Hint: You can use partial names (Smi will find Smith)");
  EditFind = new QLineEdit("EditFind", Client());
  EditFind->setObjectName("EditFind");
  EditFind->setGeometry(17, 60, 369, 24);
  EditFind->setFont(DesignFont("MS Sans Serif", 10));
  BitBtnFind = new TBitBtn(Client(), "BitBtnFind", {116, 100, 75, 25}, TBitBtnKind::Custom, "Find", TGlyph::Find);
  BitBtnFind->OnClick = [this] { BitBtnFindClick(); };
  BitBtnCancel = new TBitBtn(Client(), "BitBtnCancel", {204, 100, 75, 25}, TBitBtnKind::Cancel);
  BitBtnCancel->OnClick = [this] { BitBtnCancelClick(); };
  // These calls chain the box, Find and Cancel in that order for the Tab key.
  setTabOrder(EditFind, BitBtnFind);
  setTabOrder(BitBtnFind, BitBtnCancel);
  SetActiveControl(EditFind);
  // Closed from the title bar, the dialog must not leave the main window disabled.
  OnClose = [this] { BitBtnCancelClick(); };
}

void TCardeckFindForm::FormCreate() { move(ScreenCentre()); }

void TCardeckFindForm::ShowFinder() {
  main_.setEnabled(false);
  show();
  raise();
  activateWindow();
  EditFind->setFocus();
  // The dialog keeps its text while hidden, so the last search is wiped at each showing.
  EditFind->clear();
}

// Stored names begin with a capital, so the key must as well: "smi" becomes "Smi" and can then
// match "Smith".
QString TCardeckFindForm::FindKey(const QString& text) { return CapitalizeFirst(text); }

void TCardeckFindForm::BitBtnFindClick() {
  const QString key = FindKey(EditFind->text());
  // Close first: a failing search is reported over the enabled main window.
  CloseFinder();
  // An empty key starts no search, and the current card stays on show.
  if (!key.isEmpty()) main_.TableLocateName(key);
}

void TCardeckFindForm::BitBtnCancelClick() { CloseFinder(); }

void TCardeckFindForm::CloseFinder() {
  hide();
  main_.setEnabled(true);
  main_.activateWindow();
  // Focus goes to the right arrow, so the user can page on from the card found.
  main_.BitBtnRightArrow->setFocus();
}
