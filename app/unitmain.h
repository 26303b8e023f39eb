// TCardeckMainForm: the card window. It shows one card in edit boxes, with
// letter buttons to jump by the name's first letter, arrows to page through
// the cards, and commands to add, edit, delete and find cards.
//
// Create it first, before the find dialog and the about box; once those
// exist, hand them over with SetDialogs (the Find and About commands need
// them). The controls are public, named as in the layout, so the dialogs and
// tests can reach them; they belong to the form.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPoint>
#include <QSize>
#include <array>

#include "platform/ui/bevel.h"
#include "platform/ui/bitbtn.h"
#include "platform/ui/cardimage.h"
#include "platform/ui/form.h"
#include "platform/ui/label.h"
#include "platform/ui/panel.h"

class TCardeckFindForm;
class TFormAboutBox;

class TCardeckMainForm : public cvui::TForm {
 public:
  static constexpr QPoint kDesignPosition{10, 2};

  TCardeckMainForm();

  // Start-up: places the window on the screen.
  void FormCreate() override;
  void SetDialogs(TCardeckFindForm* finder, TFormAboutBox* about);

  // The window is centred at start only on a screen larger than 640 x 480.
  static bool CentredAtStart(QSize screen);

  // The card table's commands. They do nothing until the table is wired in;
  // the handlers below reach the table only through them.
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

  cvui::TPanel* PanelName;
  cvui::TLabel* LabelLastName;
  QLineEdit* DBEditLastName;
  cvui::TLabel* LabelFirstName;
  QLineEdit* DBEditFirstName;
  cvui::TLabel* LabelNameCompanyPhone;
  QLineEdit* DBEditNameCompanyPhone;
  cvui::TLabel* LabelWorkPhone;
  QLineEdit* DBEditWorkPhone;

  std::array<cvui::TButton*, 26> ButtonLetters;  // ButtonA ... ButtonZ
  cvui::TButton* ButtonNumber;
  cvui::TBevel* BevelLower;

  cvui::TPanel* PanelAddress;
  cvui::TLabel* LabelAddress;
  QLineEdit* DBEditAddress1;
  QLineEdit* DBEditAddress2;
  cvui::TLabel* LabelCity;
  QLineEdit* DBEditCity;
  cvui::TLabel* LabelState;
  QLineEdit* DBEditState;
  cvui::TLabel* LabelZip;
  QLineEdit* DBEditZip;
  cvui::TLabel* LabelCountry;
  QLineEdit* DBEditCountry;
  cvui::TLabel* LabelEmail;
  QLineEdit* DBEditEmail;

  cvui::TBevel* BevelButtons;
  cvui::TCardImage* ImageCardeck;
  cvui::TBitBtn* BitBtnLeftArrow;
  cvui::TBitBtn* BitBtnRightArrow;
  cvui::TLabel* LabelCardeck;

  cvui::TPanel* PanelPhone;
  cvui::TLabel* LabelFax;
  QLineEdit* DBEditFax;
  cvui::TLabel* LabelCellPhone;
  QLineEdit* DBEditCellPhone;
  cvui::TLabel* LabelBeeper;
  QLineEdit* DBEditBeeper;

  cvui::TLabel* LabelNotes;
  QPlainTextEdit* DBMemoNotes;

  cvui::TBitBtn* BitBtnAdd;
  cvui::TBitBtn* BitBtnFind;
  cvui::TBitBtn* BitBtnDelete;
  cvui::TBitBtn* BitBtnClose;

 private:
  // The card's boxes are made only here. Each carries its column in the
  // property "DataField"; the data-aware boxes that take their place derive
  // from the same Qt classes, so nothing else changes when they do.
  QLineEdit* NewFieldEdit(QWidget* parent, const QString& name, const QRect& geometry, const char* field);
  QPlainTextEdit* NewFieldMemo(QWidget* parent, const QString& name, const QRect& geometry, const char* field);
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
