/*
 * Builds the card window and turns its buttons and menu items into table commands. The boxes are
 * bound to one data source over one table, so moving the table to another card changes what they
 * show, and typed text goes back through the same source. The constructor sets up the table and
 * controls without opening any file; FormCreate opens the card file afterwards. Handlers reach the
 * table through the small virtual Table methods, while saving passes through
 * DataSourceCardeckUpdateData, which applies the name rule. The two dialogs are optional until
 * SetDialogs is called.
 */
#include "app/unitmain.h"

#include <QWidget>

#include "app/cardfile.h"
#include "app/namerule.h"
#include "app/unitabout.h"
#include "app/unitfinder.h"
#include "platform/ui/fonts.h"
#include "platform/ui/mainmenu.h"
#include "platform/ui/messagedlg.h"

using cvui::AddMenuItem;
using cvui::AddSubMenu;
using cvui::DesignFont;
using cvui::MessageDlg;
using cvui::TBevel;
using cvui::TBevelShape;
using cvui::TBitBtn;
using cvui::TBitBtnKind;
using cvui::TBorderStyle;
using cvui::TButton;
using cvui::TCardImage;
using cvui::TDBEdit;
using cvui::TDBMemo;
using cvui::TForm;
using cvui::TGlyph;
using cvui::TLabel;
using cvui::TModalResult;
using cvui::TMsgDlgBtn;
using cvui::TMsgDlgType;
using cvui::TPanel;
using cvui::TPanelBevel;

namespace {

constexpr QSize kClientSize{614, 400};
// Left edges of the letter buttons, 19 or 20 pixels apart. The buttons are 19 wide, so neighbours
// touch or leave one pixel free. The last ends at 533 + 19 = 552, just before the "*" button at
// 553.
constexpr int kLetterLefts[26] = {44,  64,  83,  103, 122, 142, 161, 181, 201, 220, 240, 259, 279,
                                  299, 318, 338, 357, 377, 396, 416, 436, 455, 475, 494, 514, 533};

QFont LabelFont() { return DesignFont("Arial", 8, {.Bold = true}); }

}  // namespace

TCardeckMainForm::TCardeckMainForm()
    : TForm("CardeckMainForm", "Cardeck!", kClientSize, TBorderStyle::Single, {.SystemMenu = true, .Minimize = true},
            DesignFont("Arial", 8)) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, Qt::black);
  setPalette(p);
  move(kDesignPosition);

  // Runs before the builders so that the boxes are bound to a source that already has its dataset.
  SetUpTable();
  BuildNamePanel();
  BuildLetterButtons();
  BuildAddressPanel();
  BuildCardPicture();
  BuildPhonePanel();
  BuildNotes();
  BuildCommandButtons();
  BuildMenu();
  // Must follow all the builders: the control pointers have no initial value, and the tab order
  // reads them.
  SetTabOrder();
  SetActiveControl(BitBtnRightArrow);
}

void TCardeckMainForm::SetUpTable() {
  // The qualified name is needed, because inside the class a plain SetUpTable means this method,
  // which takes no argument.
  cardfile::SetUpTable(TableCardeck);
  DataSourceCardeck.SetDataSet(&TableCardeck);
  DataSourceCardeck.OnUpdateData = [this](cvdb::TDataSource&) { DataSourceCardeckUpdateData(); };
  // A card being typed is written before the window goes, as moving to
  // another card would write it; a write that fails keeps the window open.
  OnCloseQuery = [this] {
    // A table left closed by a failed start is skipped, so the window can still be closed. A
    // failing write leaves by exception and never reaches the return below.
    if (TableCardeck.Active()) TableCardeck.CheckBrowseMode();
    return true;
  };
  cardfile::SetUpCreator(CreateDB4DataSet, TableCardeck);
}

// The field must be a column name from cardfile::kFields. The object name is set as well, so the
// box can be looked up by it.
TDBEdit* TCardeckMainForm::NewFieldEdit(QWidget* parent, const QString& name, const QRect& geometry,
                                        const char* field) {
  auto* edit = new TDBEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(geometry);
  edit->SetDataSource(&DataSourceCardeck);
  edit->SetDataField(field);
  return edit;
}

TDBMemo* TCardeckMainForm::NewFieldMemo(QWidget* parent, const QString& name, const QRect& geometry,
                                        const char* field) {
  auto* memo = new TDBMemo(parent);
  memo->setObjectName(name);
  memo->setGeometry(geometry);
  memo->SetDataSource(&DataSourceCardeck);
  memo->SetDataField(field);
  // With the vertical bar always present, the width for wrapping stays the same as the text grows.
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab leaves the memo for the next control; Enter starts a new line.
  memo->setTabChangesFocus(true);
  return memo;
}

TLabel* TCardeckMainForm::NewLabel(QWidget* parent, const QString& name, QPoint position, const QString& caption) {
  auto* label = new TLabel(parent, name, position, caption);
  label->SetFont(LabelFont());
  return label;
}

void TCardeckMainForm::BuildNamePanel() {
  PanelName = new TPanel(Client(), "PanelName", {12, 12, 589, 73});
  PanelName->SetBevels(TPanelBevel::Raised, TPanelBevel::Lowered);
  // The labels end just left of their boxes.
  LabelLastName = NewLabel(PanelName, "LabelLastName", {8, 15}, "Last Name or Co.");
  // 8 + 110 = 118, six pixels short of the box at 124. The right column keeps the same gap: 346 +
  // 76 = 422 against 428.
  LabelLastName->SetFixedWidth(110, Qt::AlignRight);
  DBEditLastName = NewFieldEdit(PanelName, "DBEditLastName", {124, 10, 217, 22}, "NAME");
  LabelFirstName = NewLabel(PanelName, "LabelFirstName", {346, 13}, "First Name");
  LabelFirstName->SetFixedWidth(76, Qt::AlignRight);
  DBEditFirstName = NewFieldEdit(PanelName, "DBEditFirstName", {428, 8, 141, 22}, "FIRST");
  LabelNameCompanyPhone = NewLabel(PanelName, "LabelNameCompanyPhone", {8, 43}, "Home or Co. Phone");
  LabelNameCompanyPhone->SetFixedWidth(110, Qt::AlignRight);
  DBEditNameCompanyPhone = NewFieldEdit(PanelName, "DBEditNameCompanyPhone", {124, 38, 217, 22}, "PHONE");
  LabelWorkPhone = NewLabel(PanelName, "LabelWorkPhone", {346, 43}, "Work Phone");
  LabelWorkPhone->SetFixedWidth(76, Qt::AlignRight);
  DBEditWorkPhone = NewFieldEdit(PanelName, "DBEditWorkPhone", {428, 38, 141, 22}, "WORKPHONE");
}

void TCardeckMainForm::BuildLetterButtons() {
  // Slot 0 holds ButtonA and slot 25 ButtonZ; the array, the left edges and the captions share
  // this index.
  for (int i = 0; i < 26; ++i) {
    const QChar letter('A' + i);
    auto* button = new TButton(Client(), QString("Button") + letter, {kLetterLefts[i], 90, 19, 21}, letter);
    button->setFont(DesignFont("Arial", 8, {.Bold = true}));
    // The letter is captured by value, since the variable is gone by the time the button is
    // clicked.
    button->OnClick = [this, letter] { ButtonLetterClick(letter); };
    ButtonLetters[i] = button;
  }
  ButtonNumber = new TButton(Client(), "ButtonNumber", {553, 90, 19, 21}, "*");
  ButtonNumber->setFont(DesignFont("Arial", 8, {.Bold = true}));
  ButtonNumber->OnClick = [this] { ButtonNumberClick(); };
  BevelLower = new TBevel(Client(), "BevelLower", {12, 116, 589, 7}, TBevelShape::TopLine);
}

void TCardeckMainForm::BuildAddressPanel() {
  PanelAddress = new TPanel(Client(), "PanelAddress", {12, 126, 209, 251});
  // Each label sits just above its box.
  LabelAddress = NewLabel(PanelAddress, "LabelAddress", {8, 9}, "Address");
  DBEditAddress1 = NewFieldEdit(PanelAddress, "DBEditAddress1", {8, 24, 189, 22}, "ADDRESS1");
  DBEditAddress2 = NewFieldEdit(PanelAddress, "DBEditAddress2", {8, 48, 189, 22}, "ADDRESS2");
  LabelCity = NewLabel(PanelAddress, "LabelCity", {8, 73}, "City");
  DBEditCity = NewFieldEdit(PanelAddress, "DBEditCity", {8, 88, 189, 22}, "CITY");
  LabelState = NewLabel(PanelAddress, "LabelState", {8, 113}, "State");
  // State and Zip share a row: Zip ends at 116 + 81 = 197, level with the full-width boxes (8 +
  // 189).
  DBEditState = NewFieldEdit(PanelAddress, "DBEditState", {8, 128, 97, 22}, "STATE");
  LabelZip = NewLabel(PanelAddress, "LabelZip", {116, 113}, "Zip");
  DBEditZip = NewFieldEdit(PanelAddress, "DBEditZip", {116, 128, 81, 22}, "ZIP");
  LabelCountry = NewLabel(PanelAddress, "LabelCountry", {8, 157}, "Country");
  DBEditCountry = NewFieldEdit(PanelAddress, "DBEditCountry", {8, 172, 189, 22}, "COUNTRY");
  LabelEmail = NewLabel(PanelAddress, "LabelEmail", {8, 200}, "E-Mail");
  DBEditEmail = NewFieldEdit(PanelAddress, "DBEditEmail", {8, 215, 189, 22}, "EMAIL");
}

void TCardeckMainForm::BuildCardPicture() {
  // The frame first, so that the arrows and the picture lie on top of it.
  BevelButtons = new TBevel(Client(), "BevelButtons", {228, 128, 157, 49}, TBevelShape::Frame);
  ImageCardeck = new TCardImage(Client(), "ImageCardeck", {290, 136});
  // The arrows sit eight pixels inside the frame: the left one starts at 236 against 228, the
  // right one ends at 377 against 385.
  BitBtnLeftArrow =
      new TBitBtn(Client(), "BitBtnLeftArrow", {236, 134, 43, 35}, TBitBtnKind::Custom, {}, TGlyph::LeftArrow, 24);
  BitBtnLeftArrow->OnClick = [this] { BitBtnLeftArrowClick(); };
  BitBtnRightArrow =
      new TBitBtn(Client(), "BitBtnRightArrow", {334, 134, 43, 35}, TBitBtnKind::Custom, {}, TGlyph::RightArrow, 24);
  BitBtnRightArrow->OnClick = [this] { BitBtnRightArrowClick(); };
  LabelCardeck = new TLabel(Client(), "LabelCardeck", {245, 180}, "Cardeck!");
  LabelCardeck->SetFont(DesignFont("Arial", 22, {.Bold = true, .Italic = true}));
  LabelCardeck->SetFontColor(Qt::red);
}

void TCardeckMainForm::BuildPhonePanel() {
  // 12 + 113 + 12 = 137, so the boxes have equal margins in the panel.
  PanelPhone = new TPanel(Client(), "PanelPhone", {240, 216, 137, 133});
  LabelFax = NewLabel(PanelPhone, "LabelFax", {12, 6}, "Fax");
  DBEditFax = NewFieldEdit(PanelPhone, "DBEditFax", {12, 21, 113, 22}, "FAX");
  LabelCellPhone = NewLabel(PanelPhone, "LabelCellPhone", {12, 45}, "Cell Phone");
  DBEditCellPhone = NewFieldEdit(PanelPhone, "DBEditCellPhone", {12, 60, 113, 22}, "CELLPHONE");
  LabelBeeper = NewLabel(PanelPhone, "LabelBeeper", {12, 85}, "Beeper");
  DBEditBeeper = NewFieldEdit(PanelPhone, "DBEditBeeper", {12, 100, 113, 22}, "BEEPER");
}

void TCardeckMainForm::BuildNotes() {
  LabelNotes = NewLabel(Client(), "LabelNotes", {476, 126}, "Notes");
  // The memo ends at 392 + 209 = 601, in line with the right edge of the name panel (12 + 589).
  DBMemoNotes = NewFieldMemo(Client(), "DBMemoNotes", {392, 144, 209, 209}, "NOTES");
}

void TCardeckMainForm::BuildCommandButtons() {
  const QFont font = DesignFont("MS Sans Serif", 8);
  // The four command buttons differ in position, kind, caption, picture and hint; row, size and
  // font are shared here. The lambda captures by reference, so it must not outlive this method.
  auto make = [&](const char* name, int left, TBitBtnKind kind, const char* caption, TGlyph glyph, const char* hint) {
    auto* button = new TBitBtn(Client(), name, {left, 364, 67, 25}, kind, caption, glyph);
    button->setFont(font);
    button->SetHint(hint);
    return button;
  };
  BitBtnAdd = make("BitBtnAdd", 266, TBitBtnKind::Custom, "Add", TGlyph::Add, "Add a New Record");
  BitBtnAdd->OnClick = [this] { BitBtnAddClick(); };
  BitBtnFind = make("BitBtnFind", 343, TBitBtnKind::Custom, "Find", TGlyph::Find, "Find a Name or Company");
  BitBtnFind->OnClick = [this] { BitBtnFindClick(); };
  BitBtnDelete = make("BitBtnDelete", 421, TBitBtnKind::Custom, "Delete", TGlyph::Delete, "Delete this Record");
  BitBtnDelete->OnClick = [this] { BitBtnDeleteClick(); };
  BitBtnClose = make("BitBtnClose", 498, TBitBtnKind::Close, "Close", TGlyph::Close, "Close Cardeck!");
}

void TCardeckMainForm::BuildMenu() {
  auto* bar = new QMenuBar(this);
  bar->setObjectName("MainMenuCardeck");
  QMenu* file = AddSubMenu(bar, "MenuFile", "File");
  AddMenuItem(file, "MenuAdd", "&Add", [this] { BitBtnAddClick(); });
  AddMenuItem(file, "MenuEdit", "&Edit", [this] { MenuEditClick(); });
  // Delete has a handler of its own, apart from the button's, while Add and Find share theirs with
  // the buttons.
  AddMenuItem(file, "MenuDelete", "&Delete", [this] { MenuDeleteClick(); });
  AddMenuItem(file, "MenuFind", "&Find", [this] { BitBtnFindClick(); });
  AddMenuItem(file, "MenuSeparator", "-");
  AddMenuItem(file, "MenuExit", "E&xit", [this] { close(); });
  AddMenuItem(bar, "MenuAbout", "&About", [this] { MenuAboutClick(); });
  SetMainMenu(bar);
}

// Tab runs through the 15 card boxes, the four commands, the 26 letters, then "*" and the arrows.
// A control added to the window needs a place in this list to join the chain.
void TCardeckMainForm::SetTabOrder() {
  std::vector<QWidget*> order = {DBEditLastName,  DBEditFirstName, DBEditNameCompanyPhone,
                                 DBEditWorkPhone, DBEditAddress1,  DBEditAddress2,
                                 DBEditCity,      DBEditState,     DBEditZip,
                                 DBEditCountry,   DBEditEmail,     DBEditFax,
                                 DBEditCellPhone, DBEditBeeper,    DBMemoNotes,
                                 BitBtnAdd,       BitBtnFind,      BitBtnDelete,
                                 BitBtnClose};
  order.insert(order.end(), ButtonLetters.begin(), ButtonLetters.end());
  order.insert(order.end(), {ButtonNumber, BitBtnLeftArrow, BitBtnRightArrow});
  // Links each control to the one before it, starting at index 1: 48 controls give 47 links. The
  // links are made from front to back, because a later call can rearrange an earlier one.
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// Keeps plain pointers and takes no ownership. Both are null until this call, which the Find and
// About handlers check for.
void TCardeckMainForm::SetDialogs(TCardeckFindForm* finder, TFormAboutBox* about) {
  finder_ = finder;
  about_ = about;
}

// Both sides must be larger: 800 x 600 is centred, while 640 x 480 and 1024 x 480 keep the design
// position.
bool TCardeckMainForm::CentredAtStart(QSize screen) { return screen.width() > 640 && screen.height() > 480; }

void TCardeckMainForm::FormCreate() {
  // The window is placed before the card file is opened, so it stands in its proper place even
  // when Start throws.
  move(CentredAtStart(ScreenSize()) ? ScreenCentre() : kDesignPosition);
  cardfile::Start(TableCardeck, CreateDB4DataSet);
}

// Called by the data source when typed text is to go into the record. It reads the box, not the
// field, because the field does not have the new name yet. "smith" is stored as "Smith", which
// keeps names in the form that the searches expect.
void TCardeckMainForm::DataSourceCardeckUpdateData() {
  const QString name = DBEditLastName->text();
  if (!name.isEmpty()) {
    TableCardeck.FieldByName("NAME").SetAsString(CapitalizeFirst(name).toStdString());
    return;
  }
  MessageDlg(kBlankName, TMsgDlgType::Custom, TMsgDlgBtn::OK);
  // Cancel drops the whole edit, so text typed in the card's other boxes is lost along with the
  // blank name.
  TableCardeck.Cancel();
}

// The partial-key option lets "Smi" match "Smith". No option to ignore case is passed, so callers
// supply a key with a capital first letter. Nothing here tells the user when no name matches.
void TCardeckMainForm::TableLocateName(const QString& key) {
  TableCardeck.Locate("NAME", key.toStdString(), cvdb::loPartialKey);
}
// These one-line methods are the seam between handlers and table. A new handler should call them,
// not TableCardeck, or an override will not see the command.
void TCardeckMainForm::TableFirst() { TableCardeck.First(); }
void TCardeckMainForm::TablePrior() { TableCardeck.Prior(); }
void TCardeckMainForm::TableNext() { TableCardeck.Next(); }
void TCardeckMainForm::TableAppend() { TableCardeck.Append(); }
void TCardeckMainForm::TableEdit() { TableCardeck.Edit(); }
void TCardeckMainForm::TableDelete() { TableCardeck.Delete(); }

// Searches with the single letter as a partial key: "S" looks for a name beginning with S. The
// button letters are capitals already, so CapitalizeFirst is not needed here.
void TCardeckMainForm::ButtonLetterClick(QChar letter) {
  TableLocateName(QString(letter));
  BitBtnRightArrow->setFocus();
}

// Goes to the start of the table without a search. In the NAME order, names that begin with a
// digit come before those that begin with a letter.
void TCardeckMainForm::ButtonNumberClick() {
  TableFirst();
  BitBtnRightArrow->setFocus();
}

// Neither arrow handler sets the focus itself.
void TCardeckMainForm::BitBtnLeftArrowClick() { TablePrior(); }

void TCardeckMainForm::BitBtnRightArrowClick() { TableNext(); }

// The new record is opened first, so that what is typed in the name box goes into it and not into
// the card shown before. It is not posted here; the name rule applies when it is written.
void TCardeckMainForm::BitBtnAddClick() {
  TableAppend();
  DBEditLastName->setFocus();
}

// Puts the current card into edit mode before the focus moves, with no new record made.
void TCardeckMainForm::MenuEditClick() {
  TableEdit();
  DBEditLastName->setFocus();
}

void TCardeckMainForm::BitBtnDeleteClick() {
  if (MessageDlg("Are you sure you want to delete this entry?", TMsgDlgType::Confirmation,
                 TMsgDlgBtn::Yes | TMsgDlgBtn::No) == TModalResult::Yes)
    TableDelete();
  // Reached after Yes and No alike, so the user can go on paging in both cases.
  BitBtnRightArrow->setFocus();
}

// Deletes at once, without the question that BitBtnDeleteClick asks first.
void TCardeckMainForm::MenuDeleteClick() {
  TableDelete();
  BitBtnRightArrow->setFocus();
}

void TCardeckMainForm::BitBtnFindClick() {
  // Does nothing until SetDialogs has supplied the dialog. ShowFinder returns while the dialog is
  // still open, so a search starts later, from the dialog's own Find button.
  if (finder_) finder_->ShowFinder();
}

void TCardeckMainForm::MenuAboutClick() {
  // The same check as for Find: without an about box the command has no effect.
  if (about_) about_->ShowAbout();
}
