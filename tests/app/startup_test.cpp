// The main window's start-up: the card file made anew, or packed and
// reindexed; what the window shows afterwards; failures in the box.
#include <QTest>
#include <memory>

#include "app/project.h"
#include "app/unitmain.h"
#include "platform/db/dberrors.h"
#include "tests/app/card_folder.h"
#include "tests/platform/ui/ui_testing.h"

using Strings = std::vector<std::string>;
using apptest::Card;
using apptest::CardFolder;
using apptest::FileThere;
using apptest::Names;
using apptest::ReadCards;
using apptest::WriteCardFile;
using cvui::TApplication;
using cvui::TModalResult;
using cvui::TMsgDlgType;

namespace {

// ReadCards results are compared with this whole, so a new file must hold exactly this one
// undeleted card with its first name empty.
const Card kFirstCard{cardfile::kFirstCardName, "", cardfile::kFirstCardNotes, false};

// The main window as the program starts it, FormCreate included.
std::unique_ptr<TCardeckMainForm> Start() {
  auto main = std::make_unique<TCardeckMainForm>();
  main->FormCreate();
  return main;
}

}  // namespace

TEST(StartUp, FirstStartInAnEmptyFolderMakesTheThreeFilesWithOneCard) {
  CardFolder folder;
  {
    // The window lives only inside this block, so it is destroyed before the files are looked for
    // and ReadCards opens them.
    auto main = Start();
    EXPECT_TRUE(main->TableCardeck.Active());
    EXPECT_EQ(main->TableCardeck.State(), cvdb::TDataSetState::Browse);
    EXPECT_EQ(main->DBEditLastName->text(), cardfile::kFirstCardName);
    EXPECT_EQ(main->DBMemoNotes->toPlainText(), cardfile::kFirstCardNotes);
    EXPECT_EQ(main->TableCardeck.CurrentTagName(), "NAME");
  }
  for (const char* file : {"CARDECK.DBF", "CARDECK.DBT", "CARDECK.MDX"}) EXPECT_TRUE(FileThere(file)) << file;
  EXPECT_EQ(ReadCards(), std::vector<Card>{kFirstCard});
  // NAME is 40 bytes wide, so a name of 38 bytes is stored whole. A constant longer than 40 could
  // not come back equal from the file.
  EXPECT_EQ(std::string(cardfile::kFirstCardName).size(), 38u);
}

TEST(StartUp, TheCardTableIsDBaseIVWithItsFifteenFields) {
  CardFolder folder;
  // The returned pointer is not kept, so the window is destroyed at the end of this statement,
  // before the table is opened directly.
  Start();
  TcvDBFFile file("CARDECK.DBF", cvfs::fmRead | cvfs::fmShareDenyNone);
  ASSERT_TRUE(file.OpenTable());
  // 0x8B in the first header byte marks a dBASE IV table that has a memo file.
  EXPECT_EQ(cvtest::ReadFileBytes("CARDECK.DBF").at(0), 0x8B);
  const Strings names = {"NAME",  "FIRST", "ADDRESS1",  "ADDRESS2",  "CITY",   "STATE", "ZIP",  "COUNTRY",
                         "PHONE", "NOTES", "WORKPHONE", "CELLPHONE", "BEEPER", "FAX",   "EMAIL"};
  const std::vector<int32_t> lengths = {40, 20, 25, 25, 25, 25, 10, 25, 16, 10, 16, 16, 16, 16, 30};
  ASSERT_EQ(file.FieldCount, 15);
  // Fields count from 1 and the vectors from 0, hence k - 1. Field 10 is NOTES, the one memo
  // field: its 10 bytes in the record refer to a block in the DBT rather than holding the text.
  for (int32_t k = 1; k <= 15; ++k) {
    EXPECT_EQ(file.FieldName(k), names[size_t(k - 1)]);
    EXPECT_EQ(file.FieldLength(k), lengths[size_t(k - 1)]) << names[size_t(k - 1)];
    EXPECT_EQ(file.FieldType(k), k == 10 ? 'M' : 'C');
  }
}

// Any of the three files missing: all three are made anew and the old cards are gone.
class MissingFile : public ::testing::TestWithParam<const char*> {};

TEST_P(MissingFile, RebuildsTheCardFileFromNothing) {
  CardFolder folder;
  WriteCardFile({{"Adams"}, {"Baker"}});
  // Taking away only the index leaves the table and both cards readable, yet even then the cards
  // are expected to be replaced.
  std::filesystem::remove(GetParam());
  Start();
  for (const char* file : {"CARDECK.DBF", "CARDECK.DBT", "CARDECK.MDX"}) EXPECT_TRUE(FileThere(file)) << file;
  EXPECT_EQ(ReadCards(), std::vector<Card>{kFirstCard});
}

INSTANTIATE_TEST_SUITE_P(StartUp, MissingFile, ::testing::Values("CARDECK.MDX", "CARDECK.DBT", "CARDECK.DBF"));

TEST(StartUp, CardsDeletedInTheLastRunArePurgedAndTheFirstByNameIsShown) {
  CardFolder folder;
  // The deleted cards sit where they would be noticed: Zander is first in the file and Abbot first
  // by name. Carter can only come up if both are purged and the order is by name.
  WriteCardFile({{"Zander", "", "gone", true}, {"Miller", "Ann"}, {"Abbot", "", "", true}, {"Carter", "Bo"}});
  {
    auto main = Start();
    EXPECT_EQ(main->DBEditLastName->text(), "Carter");
    EXPECT_EQ(main->DBEditFirstName->text(), "Bo");
    EXPECT_EQ(main->TableCardeck.RecordCount(), 2);
  }
  // ReadCards answers in record order, so Miller still precedes Carter: packing closes the gaps
  // without sorting.
  EXPECT_EQ(Names(ReadCards()), (Strings{"Miller", "Carter"}));
  for (const Card& c : ReadCards()) EXPECT_FALSE(c.Deleted);
  // The rebuilt index holds the two cards in NAME order.
  auto main = Start();
  // Last follows the NAME tag and lands on Miller, though Carter is the last record in the file.
  main->TableCardeck.Last();
  EXPECT_EQ(main->DBEditLastName->text(), "Miller");
}

TEST(StartUp, TheFilesAreFoundWhateverTheCaseOfTheirNames) {
  CardFolder folder;
  WriteCardFile({{"Adams"}});
  for (const char* name : {"CARDECK.DBF", "CARDECK.DBT", "CARDECK.MDX"}) {
    std::string lower = name;
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // may hold.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::filesystem::rename(name, lower);
  }
  {
    auto main = Start();
    EXPECT_EQ(main->DBEditLastName->text(), "Adams");
  }
  // Opened where they were, not made anew beside them.
  EXPECT_FALSE(FileThere("CARDECK.DBF"));
  EXPECT_TRUE(FileThere("cardeck.dbf"));
  EXPECT_EQ(Names(ReadCards()), Strings{"Adams"});
}

TEST(StartUp, AFailureIsShownAndTheWindowOpensWithTheTableClosed) {
  CardFolder folder;
  WriteCardFile({{"Adams"}});
  // The index exists but its content is useless, so this start does not count as one with a
  // missing file and has to fail on opening.
  cvtest::WriteFileBytes("CARDECK.MDX", std::vector<uint8_t>(1024, 0x55));
  int argc = 0;
  TApplication application(argc, nullptr);
  // Two answers are queued: one for the box at start-up, one for the box after the click below.
  uitest::MessageAnswers answers({TModalResult::OK, TModalResult::OK});
  TCardeckForms forms = CreateCardeckForms(application);
  ASSERT_GE(answers.Asked().size(), 1u);
  EXPECT_EQ(answers.Asked()[0].Type, TMsgDlgType::Error);
  EXPECT_FALSE(answers.Asked()[0].Text.isEmpty());
  forms.Main.show();
  EXPECT_TRUE(forms.Main.isEnabled());
  // Every later command fails with the closed table's error, and the window stays.
  forms.Main.BitBtnRightArrow->click();
  ASSERT_EQ(answers.Asked().size(), 2u);
  EXPECT_EQ(answers.Asked()[1].Text, QString::fromUtf8(cvdb::SDataSetClosed.data(), cvdb::SDataSetClosed.size()));
  EXPECT_TRUE(forms.Main.isVisible());
}
