// TCardeckFindForm: the find dialog. The user types the beginning of a name
// or company; Find makes current the first card whose name begins with it.
//
// Build it after the main window and give it that window. It is shown
// without being modal through ShowFinder, which disables the main window;
// every way of closing it (Find, Cancel, Esc, the title bar's close box)
// enables the main window again. Enter does not search: there is no default button.
#pragma once

#include <QLineEdit>

#include "platform/ui/bitbtn.h"
#include "platform/ui/form.h"
#include "platform/ui/label.h"

class TCardeckMainForm;

class TCardeckFindForm : public cvui::TForm {
 public:
  explicit TCardeckFindForm(TCardeckMainForm& main);

  void FormCreate() override;

  // The main window's Find command.
  void ShowFinder();

  void BitBtnFindClick();
  void BitBtnCancelClick();

  // The text searched for: the edit box's text with its first letter in upper case.
  static QString FindKey(const QString& text);

  cvui::TLabel* LabelTop;
  cvui::TLabel* LabelHint;
  QLineEdit* EditFind;
  cvui::TBitBtn* BitBtnFind;
  cvui::TBitBtn* BitBtnCancel;

 private:
  void CloseFinder();

  TCardeckMainForm& main_;
};
