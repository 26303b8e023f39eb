// TCardeckMainForm: the card window. It shows one card in edit boxes, with
// letter buttons to jump by the name's first letter, arrows to page through
// the cards, and commands to add, edit, delete and find cards.
//
// The cards are the card file of the current directory (cardfile.h).
// FormCreate makes sure its three files exist and are sound: it packs the
// table and rebuilds the index at every start, or makes the files anew with
// one card of instructions.
//
// Create it first, before the find dialog and the about box; once those
// exist, hand them over with SetDialogs (the Find and About commands need
// them). The controls and the table's components are public, named as in
// the layout, so the dialogs and tests can reach them; they belong to the form.
#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <array>

#include "dataset/corvanedataset.h"
#include "dataset/tablecreator.h"
#include "platform/db/datasource.h"
#include "platform/ui/bevel.h"
#include "platform/ui/bitbtn.h"
#include "platform/ui/cardimage.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/form.h"
#include "platform/ui/label.h"
#include "platform/ui/panel.h"

class TCardeckFindForm;
class TFormAboutBox;

class TCardeckMainForm : public cvui::TForm {
 public:
  static constexpr QPoint kDesignPosition{10, 2};

  static constexpr const char* kBlankName = "You have entered a blank name.";

  TCardeckMainForm();

  // Start-up: places the window, then opens the card file (packed and
  // reindexed) or makes it anew. A failure leaves the table closed or
  // half-way and is the caller's to show.
  void FormCreate() override;
  // The update rule: the name is stored with its first letter in upper
  // case; a blank name is refused with a message and the edit cancelled.
  void DataSourceCardeckUpdateData();
  void SetDialogs(TCardeckFindForm* finder, TFormAboutBox* about);

  // The window is centred at start only on a screen larger than 640 x 480.
  static bool CentredAtStart(QSize screen);

  // The card table's commands; the handlers below reach the table only
  // through them (tests record them instead).
  virtual void TableLocateName(const QString& key);
  virtual void TableFirst();
  virtual void TablePrior();
  virtual void TableNext();
  virtual void TableAppend();
  virtual void TableEdit();
  virtual void TableDelete();

  // Event handlers; each ends by moving the focus where the user works next.
  void ButtonLetterClick(QChar letter);
  void ButtonNumberClick();
  void BitBtnLeftArrowClick();
  void BitBtnRightArrowClick();
  void BitBtnAddClick();
  void MenuEditClick();
  void BitBtnDeleteClick();
  void MenuDeleteClick();
  void BitBtnFindClick();
  void MenuAboutClick();

  TCorvaneDataSet TableCardeck;
  cvdb::TDataSource DataSourceCardeck;
  TCreateCorvaneDataSet CreateDB4DataSet;

  cvui::TPanel* PanelName;
  cvui::TLabel* LabelLastName;
  cvui::TDBEdit* DBEditLastName;
  cvui::TLabel* LabelFirstName;
  cvui::TDBEdit* DBEditFirstName;
  cvui::TLabel* LabelNameCompanyPhone;
  cvui::TDBEdit* DBEditNameCompanyPhone;
  cvui::TLabel* LabelWorkPhone;
  cvui::TDBEdit* DBEditWorkPhone;

  std::array<cvui::TButton*, 26> ButtonLetters;  // ButtonA ... ButtonZ
  cvui::TButton* ButtonNumber;
  cvui::TBevel* BevelLower;

  cvui::TPanel* PanelAddress;
  cvui::TLabel* LabelAddress;
  cvui::TDBEdit* DBEditAddress1;
  cvui::TDBEdit* DBEditAddress2;
  cvui::TLabel* LabelCity;
  cvui::TDBEdit* DBEditCity;
  cvui::TLabel* LabelState;
  cvui::TDBEdit* DBEditState;
  cvui::TLabel* LabelZip;
  cvui::TDBEdit* DBEditZip;
  cvui::TLabel* LabelCountry;
  cvui::TDBEdit* DBEditCountry;
  cvui::TLabel* LabelEmail;
  cvui::TDBEdit* DBEditEmail;

  cvui::TBevel* BevelButtons;
  cvui::TCardImage* ImageCardeck;
  cvui::TBitBtn* BitBtnLeftArrow;
  cvui::TBitBtn* BitBtnRightArrow;
  cvui::TLabel* LabelCardeck;

  cvui::TPanel* PanelPhone;
  cvui::TLabel* LabelFax;
  cvui::TDBEdit* DBEditFax;
  cvui::TLabel* LabelCellPhone;
  cvui::TDBEdit* DBEditCellPhone;
  cvui::TLabel* LabelBeeper;
  cvui::TDBEdit* DBEditBeeper;

  cvui::TLabel* LabelNotes;
  cvui::TDBMemo* DBMemoNotes;

  cvui::TBitBtn* BitBtnAdd;
  cvui::TBitBtn* BitBtnFind;
  cvui::TBitBtn* BitBtnDelete;
  cvui::TBitBtn* BitBtnClose;

 private:
  // The card's boxes, bound to DataSourceCardeck; each carries its column
  // in the property "DataField" too.
  cvui::TDBEdit* NewFieldEdit(QWidget* parent, const QString& name, const QRect& geometry, const char* field);
  cvui::TDBMemo* NewFieldMemo(QWidget* parent, const QString& name, const QRect& geometry, const char* field);
  void SetUpTable();
  cvui::TLabel* NewLabel(QWidget* parent, const QString& name, QPoint position, const QString& caption);

  void BuildNamePanel();
  void BuildLetterButtons();
  void BuildAddressPanel();
  void BuildCardPicture();
  void BuildPhonePanel();
  void BuildNotes();
  void BuildCommandButtons();
  void BuildMenu();
  void SetTabOrder();

  TCardeckFindForm* finder_ = nullptr;
  TFormAboutBox* about_ = nullptr;
};
