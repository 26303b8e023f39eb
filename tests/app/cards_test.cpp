// The card window over a real card file: the update rule, the letter and
// star jumps, the arrows, delete and find, checked in the window and
// through the engine.
#include <QTest>
#include <memory>

#include "app/unitabout.h"
#include "app/unitfinder.h"
#include "app/unitmain.h"
#include "tests/app/card_folder.h"
#include "tests/platform/ui/ui_testing.h"

using apptest::Card;
using apptest::Names;
using apptest::ReadCards;
using cvui::TMessageDlgRequest;
using cvui::TModalResult;
using cvui::TMsgDlgBtn;
using cvui::TMsgDlgButtons;
using cvui::TMsgDlgType;
using Strings = std::vector<std::string>;

// Runs the real main window with its two dialogs in a scratch folder. The folder is declared first
// so that it is destroyed last, after the windows working in it; the dialogs come after the main
// form and so go before it.
class CardWindow : public ::testing::Test {
 protected:
  void Start(const std::vector<Card>& cards) {
    apptest::WriteCardFile(cards);
    Open();
  }
  // The window on the card file as it is.
  void Open() {
    main = std::make_unique<TCardeckMainForm>();
    finder = std::make_unique<TCardeckFindForm>(*main);
    about = std::make_unique<TFormAboutBox>(*main);
    // The fixture does the application object's part here: it runs FormCreate by hand, then passes
    // the dialogs as plain pointers while keeping their ownership, and shows the window last.
    main->FormCreate();
    main->SetDialogs(finder.get(), about.get());
    main->show();
  }
  // Takes the windows down in reverse order, since the dialogs were built on a reference to the
  // main form. Tests call this before ReadCards, so the file is read once the window has finished
  // with it. A later Start or Open builds a fresh set.
  void Stop() {
    about.reset();
    finder.reset();
    main.reset();
  }
  // Reads the edit box, not the table, so a check covers what the user would see.
  std::string Shown() const { return main->DBEditLastName->text().toStdString(); }
  // Uses key events instead of setText, so the box changes as it does under a user's hands. An
  // empty text just clears it.
  void ClearAndType(QWidget* box, const QString& text) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
  }

  apptest::CardFolder folder;
  std::unique_ptr<TCardeckMainForm> main;
  std::unique_ptr<TCardeckFindForm> finder;
  std::unique_ptr<TFormAboutBox> about;
};

TEST_F(CardWindow, NamesAreStoredWithTheirFirstAsciiLetterCapitalised) {
  struct Case {
    const char* Typed;
    const char* Stored;  // as in the file (code page 437)
  };
  // Only the leading character counts: "1st Bank" keeps its small s. The bytes C3 A9 are é in
  // UTF-8, and 82 is the same letter in code page 437, stored without a change of case.
  const Case cases[] = {
      {"smith", "Smith"},       {"Jones", "Jones"},         {"zed", "Zed"},
      {"1st Bank", "1st Bank"}, {"\xC3\xA9lan", "\x82lan"},  // é stays é
  };
  Start({{"Adams"}});
  for (const Case& c : cases) {
    main->BitBtnAdd->click();
    EXPECT_EQ(main->focusWidget(), main->DBEditLastName);
    uitest::TypeText(main->DBEditLastName, QString::fromUtf8(c.Typed));
    main->BitBtnRightArrow->click();  // posts the card
    EXPECT_EQ(main->TableCardeck.State(), cvdb::TDataSetState::Browse) << c.Typed;
  }
  Stop();
  Strings expected = {"Adams"};
  // ReadCards goes by file order and new cards are appended, so the expected names follow the
  // order of typing, not the alphabet.
  for (const Case& c : cases) expected.push_back(c.Stored);
  EXPECT_EQ(Names(ReadCards()), expected);
}

TEST_F(CardWindow, ACardBeingTypedIsWrittenWhenTheWindowCloses) {
  Start({{"Adams"}});
  main->BitBtnAdd->click();
  uitest::TypeText(main->DBEditLastName, "quinn");
  // No button posts the card here; closing alone must write it, with the capital applied as well.
  EXPECT_TRUE(main->close());
  Stop();
  EXPECT_EQ(Names(ReadCards()), (Strings{"Adams", "Quinn"}));
}

TEST_F(CardWindow, AnEditedNameIsCapitalisedToo) {
  Start({{"Adams", "Al"}});
  main->MainMenu()->findChild<QAction*>("MenuEdit")->trigger();
  ClearAndType(main->DBEditLastName, "jones");
  // Moving off the card posts the edit. It is the only card, so the jump lands on it again and
  // shows the stored name.
  main->ButtonNumber->click();
  EXPECT_EQ(Shown(), "Jones");
  Stop();
  EXPECT_EQ(ReadCards(), (std::vector<Card>{{"Jones", "Al"}}));
}

TEST_F(CardWindow, ABlankNameIsRefusedAndAnAppendedCardIsGone) {
  Start({{"Adams", "Al"}});
  // One answer is prepared for the one box expected.
  uitest::MessageAnswers answers({TModalResult::OK});
  main->BitBtnAdd->click();
  QTest::keyClicks(main->DBEditFirstName, "John");
  main->BitBtnRightArrow->click();
  ASSERT_EQ(answers.Asked().size(), 1u);
  EXPECT_EQ(answers.Asked()[0].Text, "You have entered a blank name.");
  EXPECT_EQ(answers.Asked()[0].Type, TMsgDlgType::Custom);
  EXPECT_EQ(answers.Asked()[0].Buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
  // The refused card is dropped, not left open for correction: the table is back in browse state
  // with one record, and the typed first name is lost too.
  EXPECT_EQ(main->TableCardeck.State(), cvdb::TDataSetState::Browse);
  EXPECT_EQ(Shown(), "Adams");
  EXPECT_EQ(main->TableCardeck.RecordCount(), 1);
  Stop();
  EXPECT_EQ(ReadCards(), (std::vector<Card>{{"Adams", "Al"}}));
}

TEST_F(CardWindow, ABlankNameLosesTheChangesOfAnExistingCard) {
  Start({{"Adams", "Al"}});
  uitest::MessageAnswers answers({TModalResult::OK});
  ClearAndType(main->DBEditLastName, "");
  QTest::keyClicks(main->DBEditFirstName, "bert");
  // Typing alone put the table into edit state; the menu's edit item was not needed.
  EXPECT_EQ(main->TableCardeck.State(), cvdb::TDataSetState::Edit);
  main->ButtonNumber->click();
  ASSERT_EQ(answers.Asked().size(), 1u);
  EXPECT_EQ(answers.Asked()[0].Text, "You have entered a blank name.");
  EXPECT_EQ(Shown(), "Adams");
  // The first name was valid, yet it returns to its old value: the refusal undoes the whole edit,
  // not just the blank field.
  EXPECT_EQ(main->DBEditFirstName->text(), "Al");
  Stop();
  EXPECT_EQ(ReadCards(), (std::vector<Card>{{"Adams", "Al"}}));
}

TEST_F(CardWindow, LetterButtonsJumpToTheFirstNameWithThatLetter) {
  struct Case {
    std::vector<Card> Cards;
    int Letter;         // 0 = A
    const char* Shown;  // after "*" then the letter
  };
  // The star goes first, so a letter without a match leaves the first card in name order showing,
  // as Q does with Baker and Jones. Quinn wins over Quist although Quist was written earlier,
  // because the jump follows the index. Small "anna" sorts after "Baker" and does not answer to A,
  // and a deleted Zed is not found.
  const Case cases[] = {
      {{{"Baker"}, {"Jones"}}, 'Q' - 'A', "Baker"},
      {{{"Quist"}, {"Baker"}, {"Quinn"}, {"Jones"}}, 'Q' - 'A', "Quinn"},
      {{{"Quist"}, {"Baker"}, {"Quinn"}, {"Jones"}}, 'J' - 'A', "Jones"},
      // Written by another program: the key is case-sensitive.
      {{{"anna"}, {"Baker"}}, 0, "Baker"},
      {{{"Zed", "", "", true}, {"Baker"}}, 'Z' - 'A', "Baker"},
  };
  // Each case gets its own file, so the window must be stopped before the next Start removes and
  // rewrites it.
  for (const Case& c : cases) {
    Start(c.Cards);
    main->ButtonNumber->click();
    main->ButtonLetters[size_t(c.Letter)]->click();
    EXPECT_EQ(Shown(), c.Shown) << char('A' + c.Letter);
    EXPECT_EQ(main->focusWidget(), main->BitBtnRightArrow);
    Stop();
  }
}

TEST_F(CardWindow, TheArrowsAndTheStarPageInNameOrder) {
  Start({{"Carter"}, {"Adams"}, {"Baker"}});
  EXPECT_EQ(Shown(), "Adams");
  // The repeated Carter and Adams show that an arrow pressed at either end stays on the same card.
  const std::pair<QWidget*, const char*> steps[] = {
      {main->BitBtnRightArrow, "Baker"}, {main->BitBtnRightArrow, "Carter"}, {main->BitBtnRightArrow, "Carter"},
      {main->BitBtnLeftArrow, "Baker"},  {main->ButtonNumber, "Adams"},      {main->BitBtnLeftArrow, "Adams"},
  };
  for (const auto& [button, shown] : steps) {
    // The list holds plain widget pointers and this cast is unchecked, so each entry must really
    // be a button.
    static_cast<QAbstractButton*>(button)->click();
    EXPECT_EQ(Shown(), shown);
  }
}

TEST_F(CardWindow, TheMenuDeletesWithoutAQuestion) {
  Start({{"Adams"}, {"Baker"}});
  uitest::MessageAnswers none;
  main->MainMenu()->findChild<QAction*>("MenuDelete")->trigger();
  EXPECT_TRUE(none.Asked().empty());
  EXPECT_EQ(Shown(), "Baker");
  Stop();
  // Deleting only marks the record: Adams is still in the file, flagged, while the window has
  // moved on to Baker.
  EXPECT_EQ(ReadCards(), (std::vector<Card>{{"Adams", "", "", true}, {"Baker"}}));
}

TEST_F(CardWindow, TheDeleteButtonDeletesOnlyOnYes) {
  Start({{"Adams"}, {"Baker"}});
  // The answers serve the two clicks in turn: No must leave Adams showing, Yes must move on to
  // Baker.
  uitest::MessageAnswers answers({TModalResult::No, TModalResult::Yes});
  main->BitBtnDelete->click();
  EXPECT_EQ(Shown(), "Adams");
  main->BitBtnDelete->click();
  EXPECT_EQ(Shown(), "Baker");
  ASSERT_EQ(answers.Asked().size(), 2u);
  for (const TMessageDlgRequest& asked : answers.Asked()) {
    EXPECT_EQ(asked.Text, "Are you sure you want to delete this entry?");
    EXPECT_EQ(asked.Buttons, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
  }
  Stop();
  EXPECT_EQ(ReadCards(), (std::vector<Card>{{"Adams", "", "", true}, {"Baker"}}));
  // The next start purges it.
  Open();
  // Opening without Start keeps the file from before, so the lost record can only be the work of
  // the window's own start.
  Stop();
  EXPECT_EQ(ReadCards(), (std::vector<Card>{{"Baker"}}));
}

TEST_F(CardWindow, FindJumpsToTheFirstNameBeginningWithTheText) {
  struct Case {
    const char* Typed;
    const char* Shown;
  };
  // Only the first letter is raised before the search: "smi" becomes "Smi" and finds Smith, but
  // "sMITH" becomes "SMITH", which matches no stored name.
  const Case cases[] = {
      {"smi", "Smith"},                         // searched as Smi
      {"sMITH", "Adams"},                       // searched as SMITH: case as stored
      {"Smy", "Smythe"},  {"Xavier", "Adams"},  // no such card: nothing changes
      {"", "Adams"},                            // an empty box only closes
  };
  Start({{"Smythe"}, {"Adams"}, {"Smith"}});
  uitest::MessageAnswers none;
  for (const Case& c : cases) {
    // Back to Adams before each search, so that Adams showing afterwards means the search moved
    // nothing.
    main->ButtonNumber->click();
    main->BitBtnFind->click();
    // Nothing clears the box here, so the dialog must not let old text run into the new: "Smy"
    // typed after "sMITH" has to be searched by itself.
    QTest::keyClicks(finder->EditFind, c.Typed);
    finder->BitBtnFind->click();
    EXPECT_EQ(Shown(), c.Shown) << c.Typed;
    EXPECT_FALSE(finder->isVisible());
    // The main window must take input again after each search, whether or not a card was found.
    EXPECT_TRUE(main->isEnabled());
  }
  // A failed search is silent too: no message box came up in any round.
  EXPECT_TRUE(none.Asked().empty());
}
