/*
 * Checks that questions and exceptions raised through cvdb reach the user as cvui message boxes.
 * The fixture installs both dialogs before each test and clears the two cvdb hooks afterwards,
 * while MessageAnswers plays the user: it supplies the results and records the translated
 * requests.
 */
#include "platform/ui/dbdialogs.h"

#include <stdexcept>

#include "platform/db/dberrors.h"
#include "platform/db/dialogs.h"
#include "tests/platform/ui/ui_testing.h"

using cvui::InstallDatabaseDialogs;
using cvui::TModalResult;
using cvui::TMsgDlgBtn;
using cvui::TMsgDlgType;

class DatabaseDialogs : public ::testing::Test {
 protected:
  DatabaseDialogs() { InstallDatabaseDialogs(); }
  ~DatabaseDialogs() override {
    cvdb::SetMessageDlgHook({});
    cvdb::SetExceptionHook({});
  }
};

TEST_F(DatabaseDialogs, FrameworkQuestionsBecomeMessageBoxes) {
  uitest::MessageAnswers answers({TModalResult::Yes, TModalResult::None});
  // cvdb and cvui have separate button and type enums, so both the request and the Yes that comes
  // back must be translated.
  EXPECT_EQ(cvdb::MessageDlg("Delete record?", "", cvdb::TMsgDlgType::Confirmation, cvdb::mbYes | cvdb::mbNo),
            cvdb::mbYes);
  ASSERT_EQ(answers.Asked().size(), 1u);
  EXPECT_EQ(answers.Asked()[0].Text, "Delete record?");
  EXPECT_EQ(answers.Asked()[0].Caption, "Confirm");
  EXPECT_EQ(answers.Asked()[0].Type, TMsgDlgType::Confirmation);
  EXPECT_EQ(answers.Asked()[0].Buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
  // A box closed without an answer: the safest button offered.
  EXPECT_EQ(cvdb::MessageDlg("Overwrite?", "Table", cvdb::TMsgDlgType::Warning, cvdb::mbOK | cvdb::mbCancel),
            cvdb::mbCancel);
  EXPECT_EQ(answers.Asked()[1].Caption, "Table");
}

TEST_F(DatabaseDialogs, FrameworkExceptionsGoToTheExceptionBox) {
  uitest::MessageAnswers answers({TModalResult::OK});
  cvdb::ShowException(cvdb::EDatabaseError("Record is locked by another user"));
  // EAbort must stay silent: only one answer is queued, so a box for it would fail the test.
  cvdb::ShowException(cvdb::EAbort());
  ASSERT_EQ(answers.Asked().size(), 1u);
  EXPECT_EQ(answers.Asked()[0].Text, "Record is locked by another user");
  EXPECT_EQ(answers.Asked()[0].Type, TMsgDlgType::Error);
}
