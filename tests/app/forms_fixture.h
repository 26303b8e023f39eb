// The three windows of the card file, built and wired as the program builds
// them in a scratch card folder, with a main window whose table commands are
// recorded instead of run.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/unitabout.h"
#include "app/unitfinder.h"
#include "app/unitmain.h"
#include "tests/app/card_folder.h"
#include "tests/platform/ui/ui_testing.h"

namespace apptest {

class RecordingMainForm : public TCardeckMainForm {
 public:
  void TableLocateName(const QString& key) override { Calls.push_back("Locate " + key.toStdString()); }
  void TableFirst() override { Calls.push_back("First"); }
  void TablePrior() override { Calls.push_back("Prior"); }
  void TableNext() override {
    Calls.push_back("Next");
    if (FailNext) throw std::runtime_error("Record is locked by another user");
  }
  void TableAppend() override { Calls.push_back("Append"); }
  void TableEdit() override { Calls.push_back("Edit"); }
  void TableDelete() override { Calls.push_back("Delete"); }

  std::vector<std::string> Calls;
  bool FailNext = false;
};

class Forms : public ::testing::Test {
 protected:
  Forms() : finder(main), about(main) {
    main.FormCreate();
    finder.FormCreate();
    about.FormCreate();
    main.SetDialogs(&finder, &about);
    main.show();
  }

  using Calls = std::vector<std::string>;

  CardFolder folder;  // first made, last gone
  RecordingMainForm main;
  TCardeckFindForm finder;
  TFormAboutBox about;
};

}  // namespace apptest
