// The main window's commands: what each runs and where the focus goes.
#include <QTest>

#include "tests/app/forms_fixture.h"

using apptest::Forms;
using cvui::TMessageDlgRequest;
using cvui::TModalResult;
using cvui::TMsgDlgBtn;
using cvui::TMsgDlgType;

class MainForm : public Forms {
 protected:
  // Puts the focus somewhere else first, so that a handler's focus move shows.
  void FocusElsewhere() { main.DBEditCity->setFocus(); }
  // Finds the action by object name, at any depth below the menu bar; the result is null when no
  // action has that name.
  QAction* Item(const char* name) { return main.MainMenu()->findChild<QAction*>(name); }
};

TEST_F(MainForm, LetterButtonsLocateTheLetterAndFocusTheRightArrow) {
  for (int i = 0; i < 26; ++i) {
    FocusElsewhere();
    main.ButtonLetters[i]->click();
    EXPECT_EQ(main.focusWidget(), main.BitBtnRightArrow);
  }
  // The indexes below need all 26 entries, so a shortfall stops the test here. Index 18 is 'S' -
  // 'A'.
  ASSERT_EQ(main.Calls.size(), 26u);
  EXPECT_EQ(main.Calls[0], "Locate A");
  EXPECT_EQ(main.Calls[18], "Locate S");
  EXPECT_EQ(main.Calls[25], "Locate Z");
}

TEST_F(MainForm, StarGoesToTheFirstCard) {
  FocusElsewhere();
  main.ButtonNumber->click();
  EXPECT_EQ(main.Calls, Calls{"First"});
  EXPECT_EQ(main.focusWidget(), main.BitBtnRightArrow);
}

// click() runs the handler without moving the focus itself, so the focus staying on the city box
// shows that the arrow handlers do not move it, unlike those of the letters and the star.
TEST_F(MainForm, ArrowsPageThroughTheCardsAndLeaveTheFocus) {
  FocusElsewhere();
  main.BitBtnLeftArrow->click();
  main.BitBtnRightArrow->click();
  EXPECT_EQ(main.Calls, (Calls{"Prior", "Next"}));
  EXPECT_EQ(main.focusWidget(), main.DBEditCity);
}

TEST_F(MainForm, AddAndEditFocusTheNameBox) {
  main.BitBtnAdd->click();
  EXPECT_EQ(main.focusWidget(), main.DBEditLastName);
  FocusElsewhere();
  Item("MenuAdd")->trigger();
  EXPECT_EQ(main.focusWidget(), main.DBEditLastName);
  FocusElsewhere();
  Item("MenuEdit")->trigger();
  EXPECT_EQ(main.focusWidget(), main.DBEditLastName);
  // Checked once for all three commands: the button and MenuAdd both append, then MenuEdit edits.
  EXPECT_EQ(main.Calls, (Calls{"Append", "Append", "Edit"}));
}

TEST_F(MainForm, DeleteButtonAsksFirst) {
  // Used up in order: the first box is answered No, the second Yes.
  uitest::MessageAnswers answers({TModalResult::No, TModalResult::Yes});
  FocusElsewhere();
  main.BitBtnDelete->click();
  EXPECT_TRUE(main.Calls.empty());
  // Refusing moves the focus too, although nothing was deleted.
  EXPECT_EQ(main.focusWidget(), main.BitBtnRightArrow);
  main.BitBtnDelete->click();
  EXPECT_EQ(main.Calls, Calls{"Delete"});
  ASSERT_EQ(answers.Asked().size(), 2u);
  const TMessageDlgRequest& asked = answers.Asked()[0];
  EXPECT_EQ(asked.Text, "Are you sure you want to delete this entry?");
  EXPECT_EQ(asked.Type, TMsgDlgType::Confirmation);
  EXPECT_EQ(asked.Buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
}

TEST_F(MainForm, DeleteMenuDeletesWithoutAsking) {
  // Holds no answers, as no box is expected; it is there to record one if it did appear.
  uitest::MessageAnswers none;
  FocusElsewhere();
  Item("MenuDelete")->trigger();
  EXPECT_EQ(main.Calls, Calls{"Delete"});
  EXPECT_TRUE(none.Asked().empty());
  EXPECT_EQ(main.focusWidget(), main.BitBtnRightArrow);
}

TEST_F(MainForm, CloseButtonAndExitCloseTheWindow) {
  main.BitBtnClose->click();
  EXPECT_FALSE(main.isVisible());
  // Closing only hides the form, so it can be shown again to try the second way out.
  main.show();
  Item("MenuExit")->trigger();
  EXPECT_FALSE(main.isVisible());
}

TEST_F(MainForm, AFailingCommandIsShownAndTheWindowStaysUsable) {
  uitest::MessageAnswers answers({TModalResult::OK});
  // TableNext records the call before it throws, so the failed click counts too and Calls ends up
  // with "Next" twice.
  main.FailNext = true;
  main.BitBtnRightArrow->click();
  ASSERT_EQ(answers.Asked().size(), 1u);
  EXPECT_EQ(answers.Asked()[0].Text, "Record is locked by another user");
  EXPECT_EQ(answers.Asked()[0].Type, TMsgDlgType::Error);
  // The exception must end in the error box and not leave the window disabled.
  EXPECT_TRUE(main.isEnabled());
  main.FailNext = false;
  main.BitBtnRightArrow->click();
  EXPECT_EQ(main.Calls, (Calls{"Next", "Next"}));
}

TEST_F(MainForm, EnterAndEscDoNothingInTheMainWindow) {
  QTest::keyClick(main.DBEditLastName, Qt::Key_Return);
  QTest::keyClick(main.DBEditLastName, Qt::Key_Escape);
  EXPECT_TRUE(main.Calls.empty());
  EXPECT_TRUE(main.isVisible());
}

// Both sides must be strictly larger: 641 by 480 fails on its height, 640 by 481 on its width, and
// 641 by 481 is the smallest that passes.
TEST(MainFormPlace, CentredOnlyOnAScreenLargerThan640By480) {
  EXPECT_FALSE(TCardeckMainForm::CentredAtStart({640, 480}));
  EXPECT_FALSE(TCardeckMainForm::CentredAtStart({641, 480}));
  EXPECT_FALSE(TCardeckMainForm::CentredAtStart({640, 481}));
  EXPECT_FALSE(TCardeckMainForm::CentredAtStart({320, 200}));
  EXPECT_TRUE(TCardeckMainForm::CentredAtStart({641, 481}));
  EXPECT_TRUE(TCardeckMainForm::CentredAtStart({1024, 768}));
}

TEST(MainFormPlace, DesignPositionUntilStartUpCentresIt) {
  // Declared before the form, as in Forms, so that the folder is there first and goes last.
  apptest::CardFolder folder;
  TCardeckMainForm main;
  EXPECT_EQ(main.pos(), QPoint(10, 2));
  const QSize screen = main.ScreenSize();
  main.FormCreate();
  // The outcome depends on the screen the test runs on, so either branch may be taken. An 800 by
  // 600 screen centres the form; one of 640 by 480 leaves it at (10, 2).
  if (TCardeckMainForm::CentredAtStart(screen)) {
    EXPECT_EQ(main.pos(), main.ScreenCentre());
  } else {
    EXPECT_EQ(main.pos(), QPoint(10, 2));
  }
}
