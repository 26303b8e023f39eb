// TFormAboutBox: the about box with the program's title, version, credits
// and contact address.
//
// Build it after the main window and give it that window. ShowAbout shows it
// without being modal; while it is active the main window is disabled. OK,
// Enter and the title bar's close box all hide it and enable the main window.
#pragma once

#include "platform/ui/bevel.h"
#include "platform/ui/bitbtn.h"
#include "platform/ui/cardimage.h"
#include "platform/ui/form.h"
#include "platform/ui/label.h"
#include "platform/ui/panel.h"

class TFormAboutBox : public cvui::TForm {
 public:
  explicit TFormAboutBox(cvui::TForm& main);

  void FormCreate() override;

  // The main window's About command.
  void ShowAbout();

  void BitBtnOKClick();

  cvui::TPanel* PanelAbout;
  cvui::TBevel* BevelCardeck;
  cvui::TCardImage* ImageCardeck;
  cvui::TLabel* LabelCardeck;
  cvui::TLabel* LabelVersion;
  cvui::TBevel* BevelCredits;
  cvui::TLabel* LabelCredits1;
  cvui::TLabel* LabelCredits2;
  cvui::TLabel* LabelComments;
  cvui::TLabel* LabelEMail;
  cvui::TLabel* LabelContact;
  cvui::TBitBtn* BitBtnOK;

 private:
  cvui::TForm& main_;
};
