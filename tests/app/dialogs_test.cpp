// The find dialog and the about box: showing them disables the main window,
// every way of closing them enables it again.
#include <QTest>

#include "tests/app/forms_fixture.h"

using apptest::Forms;

// Each test drives the main form's real handlers, while its table commands only land in
// main.Calls.
class FindDialog : public Forms {
 protected:
  // Goes through the main window's button so that its handler runs first and empties the box. Keys
  // sent before that would join the old text. A null text types nothing.
  void Open(const char* text = nullptr) {
    main.BitBtnFind->click();
    if (text) QTest::keyClicks(finder.EditFind, text);
  }
  // What each closing route must restore, including the focus on the right arrow.
  void ExpectClosed() {
    EXPECT_FALSE(finder.isVisible());
    EXPECT_TRUE(main.isEnabled());
    EXPECT_EQ(main.focusWidget(), main.BitBtnRightArrow);
  }
};

TEST_F(FindDialog, OpeningDisablesTheMainWindowAndClearsTheBox) {
  Open();
  EXPECT_TRUE(finder.isVisible());
  EXPECT_FALSE(main.isEnabled());
  // FormCreate leaves the design text "EditFind" in the box, so an empty box shows that opening
  // cleared it.
  EXPECT_EQ(finder.EditFind->text(), "");
  EXPECT_EQ(finder.focusWidget(), finder.EditFind);
}

TEST_F(FindDialog, MenuFindOpensItToo) {
  main.MainMenu()->findChild<QAction*>("MenuFind")->trigger();
  EXPECT_TRUE(finder.isVisible());
  EXPECT_FALSE(main.isEnabled());
}

TEST_F(FindDialog, FindSearchesWithTheFirstLetterUpperCased) {
  Open("smi");
  finder.BitBtnFind->click();
  EXPECT_EQ(main.Calls, Calls{"Locate Smi"});
  ExpectClosed();
}

TEST_F(FindDialog, FindKeepsTheRestOfTheTextAsTyped) {
  Open("sMITH");
  finder.BitBtnFind->click();
  // Only the first letter changes: "sMITH" gives "SMITH", not "Smith".
  EXPECT_EQ(main.Calls, Calls{"Locate SMITH"});
}

TEST_F(FindDialog, FindWithAnEmptyBoxOnlyCloses) {
  Open();
  finder.BitBtnFind->click();
  EXPECT_TRUE(main.Calls.empty());
  ExpectClosed();
}

TEST_F(FindDialog, TheBoxIsClearedEachTimeItOpens) {
  // Leaves "jones" behind, so that the second opening has something to clear.
  Open("jones");
  finder.BitBtnCancel->click();
  Open();
  EXPECT_EQ(finder.EditFind->text(), "");
}

TEST_F(FindDialog, CancelClosesWithoutSearching) {
  Open("smi");
  finder.BitBtnCancel->click();
  EXPECT_TRUE(main.Calls.empty());
  ExpectClosed();
}

TEST_F(FindDialog, EscActsAsCancel) {
  Open("smi");
  QTest::keyClick(finder.EditFind, Qt::Key_Escape);
  EXPECT_TRUE(main.Calls.empty());
  ExpectClosed();
}

TEST_F(FindDialog, EnterDoesNotSearch) {
  Open("smi");
  QTest::keyClick(finder.EditFind, Qt::Key_Return);
  // Qt has separate key codes for the main Return key and the keypad's Enter, so both are sent.
  QTest::keyClick(finder.EditFind, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(main.Calls.empty());
  EXPECT_TRUE(finder.isVisible());
  EXPECT_FALSE(main.isEnabled());
}

TEST_F(FindDialog, TitleBarCloseActsAsCancel) {
  Open("smi");
  finder.close();
  EXPECT_TRUE(main.Calls.empty());
  ExpectClosed();
}

TEST_F(FindDialog, DisabledMainWindowTakesNoClicks) {
  Open();
  // Qt disables the children along with their window, so the button must ignore mouse and keyboard
  // alike.
  QTest::mouseClick(main.BitBtnRightArrow, Qt::LeftButton);
  QTest::keyClick(main.BitBtnRightArrow, Qt::Key_Space);
  EXPECT_TRUE(main.Calls.empty());
}

class AboutBox : public Forms {
 protected:
  void Open() { main.MainMenu()->findChild<QAction*>("MenuAbout")->trigger(); }
  void ExpectClosed() {
    EXPECT_FALSE(about.isVisible());
    EXPECT_TRUE(main.isEnabled());
  }
};

TEST_F(AboutBox, OpeningDisablesTheMainWindow) {
  Open();
  EXPECT_TRUE(about.isVisible());
  EXPECT_FALSE(main.isEnabled());
  EXPECT_EQ(about.focusWidget(), about.BitBtnOK);
}

TEST_F(AboutBox, OkCloses) {
  Open();
  about.BitBtnOK->click();
  ExpectClosed();
}

TEST_F(AboutBox, EnterActsAsOk) {
  Open();
  // Sent to the form itself, not to the button, so the form has to pass Enter on as OK.
  QTest::keyClick(&about, Qt::Key_Return);
  ExpectClosed();
}

TEST_F(AboutBox, EnterOnTheFocusedOkButtonCloses) {
  Open();
  QTest::keyClick(about.BitBtnOK, Qt::Key_Return);
  ExpectClosed();
}

TEST_F(AboutBox, TitleBarCloseActsAsOk) {
  Open();
  about.close();
  ExpectClosed();
}

TEST_F(AboutBox, OpensAgainAfterClosing) {
  Open();
  about.BitBtnOK->click();
  // The same form object is shown again, so closing must leave it reusable.
  Open();
  EXPECT_TRUE(about.isVisible());
  EXPECT_FALSE(main.isEnabled());
}

// Neither dialog is opened here: the position must already be right once the fixture has run
// FormCreate.
TEST_F(AboutBox, DialogsAreCentred) {
  EXPECT_EQ(about.pos(), about.ScreenCentre());
  EXPECT_EQ(finder.pos(), finder.ScreenCentre());
}
