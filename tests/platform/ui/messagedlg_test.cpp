/*
 * Tests MessageDlg along its two paths. With a hook installed, the request goes to the hook and
 * its result is returned; MessageAnswers uses this. With the hook removed, a real QMessageBox
 * opens and blocks, so the RealMessageBox fixture schedules a click beforehand and keeps what the
 * box showed for checking afterwards.
 */
#include "platform/ui/messagedlg.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "tests/platform/ui/ui_testing.h"

using cvui::DefaultCaption;
using cvui::MessageDlg;
using cvui::SetMessageDlgHook;
using cvui::TMessageDlgHook;
using cvui::TMessageDlgRequest;
using cvui::TModalResult;
using cvui::TMsgDlgBtn;
using cvui::TMsgDlgType;

TEST(MessageDlg, HookAnswersAndSeesTheRequest) {
  uitest::MessageAnswers answers({TModalResult::No});
  EXPECT_EQ(MessageDlg("Delete?", TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No), TModalResult::No);
  ASSERT_EQ(answers.Asked().size(), 1u);
  const TMessageDlgRequest& asked = answers.Asked()[0];
  EXPECT_EQ(asked.Text, "Delete?");
  EXPECT_EQ(asked.Caption, "Confirm");
  EXPECT_EQ(asked.Type, TMsgDlgType::Confirmation);
  EXPECT_EQ(asked.Buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
}

TEST(MessageDlg, DefaultCaptionsFollowTheKind) {
  EXPECT_EQ(DefaultCaption(TMsgDlgType::Warning), "Warning");
  EXPECT_EQ(DefaultCaption(TMsgDlgType::Error), "Error");
  EXPECT_EQ(DefaultCaption(TMsgDlgType::Information), "Information");
  EXPECT_EQ(DefaultCaption(TMsgDlgType::Confirmation), "Confirm");
  EXPECT_EQ(DefaultCaption(TMsgDlgType::Custom), "Cardeck");  // the application's title
}

TEST(MessageDlg, GivenCaptionWins) {
  uitest::MessageAnswers answers({TModalResult::OK});
  MessageDlg("Hello", TMsgDlgType::Custom, TMsgDlgBtn::OK, "Greeting");
  ASSERT_EQ(answers.Asked().size(), 1u);
  EXPECT_EQ(answers.Asked()[0].Caption, "Greeting");
}

TEST(MessageDlg, ScopedHookRestoresThePreviousOne) {
  // Each scope holds exactly one answer. If the inner question reached the outer hook, or the
  // outer hook were not put back, an answer would be wrong or run out.
  uitest::MessageAnswers outer({TModalResult::Yes});
  {
    uitest::MessageAnswers inner({TModalResult::No});
    EXPECT_EQ(MessageDlg("inner", TMsgDlgType::Warning, TMsgDlgBtn::Yes | TMsgDlgBtn::No), TModalResult::No);
  }
  EXPECT_EQ(MessageDlg("outer", TMsgDlgType::Warning, TMsgDlgBtn::Yes | TMsgDlgBtn::No), TModalResult::Yes);
}

// Without a hook the real box appears; the test clicks its button.
class RealMessageBox : public ::testing::Test {
 protected:
  // Installing an empty hook returns the one in force, which is kept; otherwise the environment's
  // hook would answer Cancel and fail the test before a box could open.
  RealMessageBox() : previous_(SetMessageDlgHook({})) {}
  ~RealMessageBox() override { SetMessageDlgHook(std::move(previous_)); }

  // Clicks `button` of the box once it is up, after noting what it shows.
  void AnswerWith(QMessageBox::StandardButton button) {
    // MessageDlg blocks until the box closes, so this must be called before it. The zero timer
    // fires only once an event loop runs, here the one inside the box.
    QTimer::singleShot(0, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // seen_ then stays false, the sign that the fields below hold nothing from a box.
      if (!box) return;
      seen_ = true;
      icon_ = box->icon();
      title_ = box->windowTitle();
      text_ = box->text();
      buttons_ = box->standardButtons();
      // defaultButton() is null when the box has none, which is recorded as NoButton.
      defaultButton_ = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
      // The click comes last because it ends the box, and everything worth checking must be copied
      // by then. The button has to be one the box offers, since button() returns null for others.
      box->button(button)->click();
    });
  }

  TMessageDlgHook previous_;
  bool seen_ = false;
  QMessageBox::Icon icon_ = QMessageBox::NoIcon;
  QString title_, text_;
  QMessageBox::StandardButtons buttons_;
  QMessageBox::StandardButton defaultButton_ = QMessageBox::NoButton;
};

TEST_F(RealMessageBox, ConfirmationShowsQuestionWithYesAndNo) {
  AnswerWith(QMessageBox::No);
  EXPECT_EQ(MessageDlg("Are you sure?", TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No), TModalResult::No);
  ASSERT_TRUE(seen_);
  EXPECT_EQ(icon_, QMessageBox::Question);
  EXPECT_EQ(title_, "Confirm");
  EXPECT_EQ(text_, "Are you sure?");
  EXPECT_EQ(buttons_, QMessageBox::Yes | QMessageBox::No);
  // Yes is the default although the test clicked No, so the result above comes from the click.
  EXPECT_EQ(defaultButton_, QMessageBox::Yes);
}

TEST_F(RealMessageBox, ErrorShowsTheErrorIcon) {
  AnswerWith(QMessageBox::Ok);
  EXPECT_EQ(MessageDlg("Broken", TMsgDlgType::Error, TMsgDlgBtn::OK), TModalResult::OK);
  ASSERT_TRUE(seen_);
  EXPECT_EQ(icon_, QMessageBox::Critical);
  EXPECT_EQ(buttons_, QMessageBox::Ok);
}

TEST_F(RealMessageBox, PlainBoxHasNoIconAndTheTitle) {
  AnswerWith(QMessageBox::Ok);
  EXPECT_EQ(MessageDlg("You have entered a blank name.", TMsgDlgType::Custom, TMsgDlgBtn::OK), TModalResult::OK);
  ASSERT_TRUE(seen_);
  EXPECT_EQ(icon_, QMessageBox::NoIcon);
  // A Custom box has no caption of its own kind, so it shows what DefaultCaption gives for Custom.
  EXPECT_EQ(title_, "Cardeck");
}

TEST_F(RealMessageBox, CancelAnswersCancel) {
  AnswerWith(QMessageBox::Cancel);
  EXPECT_EQ(MessageDlg("Go on?", TMsgDlgType::Warning, TMsgDlgBtn::OK | TMsgDlgBtn::Cancel), TModalResult::Cancel);
  EXPECT_EQ(icon_, QMessageBox::Warning);
}
