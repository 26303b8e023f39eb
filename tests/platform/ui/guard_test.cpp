/*
 * Checks the two places where an exception is turned into an error box: Guarded, which wraps a
 * single handler, and the guarded application, which covers event delivery as a whole.
 * MessageAnswers dismisses the boxes and records them, so the tests can tell a reported exception
 * from a silent one.
 */
#include "platform/ui/guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <stdexcept>

#include "platform/db/dberrors.h"
#include "platform/ui/button.h"
#include "tests/platform/ui/ui_testing.h"

using cvui::Guarded;
using cvui::TButton;
using cvui::TMessageDlgRequest;
using cvui::TModalResult;
using cvui::TMsgDlgBtn;
using cvui::TMsgDlgButtons;
using cvui::TMsgDlgType;

TEST(Guarded, RunsTheHandler) {
  int runs = 0;
  Guarded([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  Guarded({});  // no handler: nothing happens
}

TEST(Guarded, ShowsAnEscapingExceptionInTheErrorBox) {
  uitest::MessageAnswers answers({TModalResult::OK});
  EXPECT_NO_THROW(Guarded([] { throw std::runtime_error("Record is locked by another user"); }));
  ASSERT_EQ(answers.Asked().size(), 1u);
  const TMessageDlgRequest& box = answers.Asked()[0];
  EXPECT_EQ(box.Text, "Record is locked by another user");
  EXPECT_EQ(box.Caption, "Cardeck");
  EXPECT_EQ(box.Type, TMsgDlgType::Error);
  EXPECT_EQ(box.Buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
}

TEST(Guarded, AbortShowsNothing) {
  // No answers are queued, so a box raised for EAbort would fail the test at once.
  uitest::MessageAnswers answers;
  EXPECT_NO_THROW(Guarded([] { throw cvdb::EAbort(); }));
  EXPECT_TRUE(answers.Asked().empty());
}

TEST(Guarded, ButtonStaysUsableAfterItsHandlerFailed) {
  uitest::MessageAnswers answers({TModalResult::OK, TModalResult::OK});
  TButton button(nullptr, "ButtonFail", {0, 0, 50, 20}, "Fail");
  int runs = 0;
  button.OnClick = [&] {
    ++runs;
    throw std::runtime_error("boom");
  };
  // Both clicks throw, and each uses up one queued OK; the second proves that the first failure
  // left the button working.
  button.click();
  button.click();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(answers.Asked().size(), 2u);
  EXPECT_TRUE(button.isEnabled());
}

namespace {

class Thrower : public QObject {
 public:
  // Throws from event() itself, where no Guarded call stands in between.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("thrown in an event");
    return QObject::event(e);
  }
};

}  // namespace

TEST(GuardedApplication, CatchesAnExceptionLeavingAnyEvent) {
  uitest::MessageAnswers answers({TModalResult::OK});
  Thrower thrower;
  QEvent event(QEvent::User);
  // sendEvent passes through the application's notify, so this relies on the TGuardedApplication
  // that QtEnvironment created.
  EXPECT_NO_THROW(QCoreApplication::sendEvent(&thrower, &event));
  ASSERT_EQ(answers.Asked().size(), 1u);
  EXPECT_EQ(answers.Asked()[0].Text, "thrown in an event");
}
