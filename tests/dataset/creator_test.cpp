// TCreateCorvaneDataSet: field lines, their checks, the overwrite question and the new table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/tablecreator.h"
#include "engine/base/bytes.h"
#include "engine/storage/fileservices.h"
#include "platform/db/dberrors.h"
#include "platform/db/dialogs.h"
#include "tests/dataset/dataset_support.h"
#include "tests/support/testing.h"

namespace {

// The card file's field list, as the window hands it over.
const std::vector<std::string> kCardFields = {"NAME;C;40;0",   "FIRST;C;20;0",  "ADDRESS1;C;25;0",  "ADDRESS2;C;25;0",
                                              "CITY;C;25;0",   "STATE;C;25;0",  "ZIP;C;10;0",       "COUNTRY;C;25;0",
                                              "PHONE;C;16;0",  "NOTES;M;240;0", "WORKPHONE;C;16;0", "CELLPHONE;C;16;0",
                                              "BEEPER;C;16;0", "FAX;C;16;0",    "EMAIL;C;30;0"};

// One question put to the user, kept so that a test can check both its wording and that it was
// asked at all.
struct Question {
  std::string Text, Caption;
  cvdb::TMsgDlgButtons Buttons;
};

// Stands in for the message dialog: each question is recorded and answered with answer_, by
// default Cancel, so an unplanned question never overwrites a file. table_ is declared before
// creator_, which holds a pointer to it, and so outlives it.
class CreatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.SetDatabaseName(dir_.Path());
    table_.SetTableName("CARDECK.DBF");
    creator_.DBFTable = &table_;
    creator_.DBFType = TcvDBFTypes::DBaseIV;
    previous_ = cvdb::SetMessageDlgHook(
        [this](std::string_view text, std::string_view caption, cvdb::TMsgDlgType, cvdb::TMsgDlgButtons buttons) {
          questions_.push_back({std::string(text), std::string(caption), buttons});
          return answer_;
        });
  }
  // The hook captures this fixture, so it has to be taken out before the fixture is destroyed.
  void TearDown() override { cvdb::SetMessageDlgHook(previous_); }

  std::string Table() const { return dir_.File("CARDECK.DBF"); }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  TCorvaneDataSet table_;
  TCreateCorvaneDataSet creator_;
  std::vector<Question> questions_;
  cvdb::TMsgDlgBtn answer_ = cvdb::mbCancel;
  cvdb::TMessageDlgHook previous_;
};

TEST_F(CreatorTest, TheCardFileLinesMakeADBaseIVTableWithMemoAndOpenIt) {
  creator_.SetCreateFields(kCardFields);
  ASSERT_TRUE(creator_.CreateTable());
  EXPECT_TRUE(table_.Active());
  EXPECT_EQ(table_.RecordCount(), 0);
  EXPECT_EQ(table_.FieldCount(), 15);
  EXPECT_TRUE(cvfs::Exists(dir_.File("CARDECK.DBT")));
  const std::vector<uint8_t> b = cvtest::ReadFileBytes(Table());
  // The header takes 32 bytes, 15 descriptors of 32 and one end byte, 513 in all; one more byte
  // closes the empty file, making 514.
  ASSERT_EQ(b.size(), 32u * 15 + 33 + 1);
  EXPECT_EQ(b[0], 0x8B);
  EXPECT_EQ(cvbytes::GetU32LE(&b[4]), 0u);
  EXPECT_EQ(cvbytes::GetU16LE(&b[8]), 32 * 15 + 33);
  // The record is one flag byte plus the field widths: 315 with NOTES at 10, so 316. With the 240
  // from the field line it would be 546.
  EXPECT_EQ(cvbytes::GetU16LE(&b[10]), 316);  // NOTES counts 10, not 240
  const uint8_t* notes = &b[32 + 32 * 9];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(notes)), "NOTES");
  EXPECT_EQ(notes[11], 'M');
  EXPECT_EQ(notes[16], 10);
  EXPECT_EQ(b[32 + 32 * 15], 0x0D);
  EXPECT_TRUE(questions_.empty());
}

TEST_F(CreatorTest, FlavoursGiveTheirVersionAndMemoFile) {
  struct Case {
    TcvDBFTypes type;
    uint8_t version;
    const char* memo;
  };
  const Case cases[] = {{TcvDBFTypes::DBaseIII, 0x83, "CARDECK.DBT"},
                        {TcvDBFTypes::FoxPro2, 0xF5, "CARDECK.FPT"},
                        {TcvDBFTypes(7), 0x83, "CARDECK.DBT"}};  // outside the three: dBase III
  creator_.SetCreateFields({"NAME;C;10;0", "NOTES;M;10;0"});
  // Each round writes the same file again, so without this the second would ask, get Cancel and
  // create nothing.
  creator_.AutoOverwrite = true;
  for (const Case& c : cases) {
    creator_.DBFType = c.type;
    ASSERT_TRUE(creator_.CreateTable());
    // CreateTable leaves the table open and refuses to run on an open one, so the next round
    // depends on this Close.
    table_.Close();
    EXPECT_EQ(cvtest::ReadFileBytes(Table())[0], c.version);
    EXPECT_TRUE(cvfs::Exists(dir_.File(c.memo)));
  }
  creator_.SetCreateFields({"NAME;C;10;0"});
  ASSERT_TRUE(creator_.CreateTable());
  // Without a memo field the version byte drops its memo bit: 0x83 becomes 0x03 for the type left
  // over from the loop's last round.
  EXPECT_EQ(cvtest::ReadFileBytes(Table())[0], 0x03);
}

// The whole list is checked before a file is made, so a bad last line leaves nothing behind. Names
// are compared as they will be stored, in upper case and cut to ten characters: ABCDEFGHIJKL and
// ABCDEFGHIJXY both become ABCDEFGHIJ and clash.
TEST_F(CreatorTest, AnInvalidListCreatesNothing) {
  const std::vector<std::vector<std::string>> lists = {
      {},
      {"NAME;C;40"},     // no decimals part
      {"NAME;CC;40;0"},  // two characters for the type
      {"NAME;;40;0"},
      {"NAME"},
      {"NAME;C;;0"},
      {"NAME;C;4x;0"},
      {"NAME;C;40;"},
      {"NAME;C;40;0x"},
      {"AMOUNT;N;10;2;"},                             // "2;" is no number
      {"CITY;C;10;0", "NAME;C;40;0", "BAD"},          // a later line: nothing is created either
      {"Name;C;10;0", "NAME;C;20;0"},                 // equal but for case
      {"ABCDEFGHIJKL;C;10;0", "ABCDEFGHIJXY;N;5;0"},  // equal in the first ten characters
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.empty() ? "(empty)" : list.back());
    creator_.SetCreateFields(list);
    EXPECT_EQ(dscore::Raised([&] { creator_.CreateTable(); }), "Field list is invalid");
    EXPECT_FALSE(cvfs::Exists(Table()));
    EXPECT_FALSE(table_.Active());
  }
}

TEST_F(CreatorTest, LinesThatPass) {
  // Lower case is accepted for name and type. The two lines with empty names are skipped and do
  // not count as duplicates, which leaves three fields. The date is given length 0 and gets 8.
  creator_.SetCreateFields({"abcdefghijkl;c;5;0", ";C;7;0", ";N;3;0", "AMOUNT;N;10;0020", "D;D;0;0"});
  ASSERT_TRUE(creator_.CreateTable());
  ASSERT_EQ(table_.FieldCount(), 3);  // empty names make no field
  EXPECT_EQ(table_.Fields(0).FieldName, "ABCDEFGHIJ");
  EXPECT_EQ(table_.Fields(1).FieldName, "AMOUNT");
  const std::vector<uint8_t> b = cvtest::ReadFileBytes(Table());
  // Descriptors start at byte 32 and take 32 bytes each, so AMOUNT, the second field, starts at
  // 64; its length is at offset 16 and its decimals at 17.
  EXPECT_EQ(b[32 + 32 + 16], 10);
  EXPECT_EQ(b[32 + 32 + 17], 2);  // "002": the decimals are read from three characters at most
  EXPECT_EQ(b[32 + 64 + 16], 8);
}

TEST_F(CreatorTest, AFieldTheBuilderRefusesCreatesNoTable) {
  // The line parses, but no descriptor holds a numeric length of 300.
  creator_.SetCreateFields({"NAME;C;40;0", "AMOUNT;N;300;0"});
  // A refusal by the builder comes back as false, while an invalid list raises an exception, so
  // callers must handle both. A descriptor has one byte for the length, and 300 exceeds its 255.
  EXPECT_FALSE(creator_.CreateTable());
  EXPECT_FALSE(cvfs::Exists(Table()));
  EXPECT_FALSE(table_.Active());
  ASSERT_FALSE(errors_.Reports().empty());  // the builder's own report
  EXPECT_EQ(errors_.Reports().front().Code, 213);
}

// Cancel makes CreateTable return false, with the old bytes untouched and the table closed. OK and
// AutoOverwrite both replace the file, but AutoOverwrite does so without asking.
TEST_F(CreatorTest, AnExistingTableIsReplacedOnlyWhenAllowed) {
  const std::vector<uint8_t> old = {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'};
  creator_.SetCreateFields(kCardFields);
  struct Case {
    bool autoOverwrite;
    cvdb::TMsgDlgBtn answer;
    bool replaced;
    size_t questions;
  };
  const Case cases[] = {
      {false, cvdb::mbCancel, false, 1}, {true, cvdb::mbCancel, true, 0}, {false, cvdb::mbOK, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.autoOverwrite) + " " + std::to_string(c.answer));
    cvtest::WriteFileBytes(Table(), old);
    questions_.clear();
    creator_.AutoOverwrite = c.autoOverwrite;
    answer_ = c.answer;
    EXPECT_EQ(creator_.CreateTable(), c.replaced);
    EXPECT_EQ(table_.Active(), c.replaced);
    EXPECT_EQ(cvtest::ReadFileBytes(Table()) == old, !c.replaced);
    ASSERT_EQ(questions_.size(), c.questions);
    if (c.questions > 0) {
      EXPECT_EQ(questions_[0].Text, "Table exists.  Do you want to overwrite?");
      EXPECT_EQ(questions_[0].Caption, "Warning");
      EXPECT_EQ(questions_[0].Buttons, cvdb::mbOK | cvdb::mbCancel);
    }
    // Closes the table that a successful round left open; otherwise the next CreateTable would
    // raise instead of reaching the overwrite decision.
    table_.Close();
  }
}

TEST_F(CreatorTest, ItNeedsAClosedDataset) {
  TCreateCorvaneDataSet lone;
  EXPECT_EQ(dscore::Raised([&] { lone.CreateTable(); }), "A table is not assigned");
  creator_.SetCreateFields(kCardFields);
  ASSERT_TRUE(creator_.CreateTable());
  // The first call succeeded and left the table open, so the same call now raises; a Close must
  // come between two creations.
  EXPECT_EQ(dscore::Raised([&] { creator_.CreateTable(); }), "Cannot perform this operation on an open table");
}

}  // namespace
