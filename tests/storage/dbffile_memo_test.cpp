// The memo operations of the table file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/object.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/memofile.h"
#include "engine/storage/tablebuilder.h"
#include "tests/support/testing.h"

namespace {

// One kind of table with a memo file: the type handed to the builder, and the version byte and
// memo file name expected from it.
struct Flavour {
  const char* name;
  TcvDBFTypes type;
  uint8_t version;
  const char* memoFile;
};

const Flavour kFlavours[] = {
    {"dBaseIII", TcvDBFTypes::DBaseIII, 0x83, "CARDS.DBT"},
    {"dBaseIV", TcvDBFTypes::DBaseIV, 0x8B, "CARDS.DBT"},
    {"FoxPro2", TcvDBFTypes::FoxPro2, 0xF5, "CARDS.FPT"},
};

// A table whose Error records what reaches it, as the table handler's does.
using RecordingTable = cvtest::RecordsErrors<TcvDBFFile>;

class TableMemoTest : public ::testing::TestWithParam<Flavour> {
 protected:
  // The builder makes the table and its empty memo file anew for each test. The memo fields are
  // given length 0 here, yet they come out 10 characters wide, as the block number texts below
  // show.
  void SetUp() override {
    TcvTableBuilder builder(dir.File("CARDS.DBF"), GetParam().type);
    builder.AddField("NAME", 'C', 10, 0);
    builder.AddField("NOTES", 'M', 0, 0);
    builder.AddField("PIC", 'G', 0, 0);
    ASSERT_TRUE(builder.WriteTable());
  }
  std::unique_ptr<RecordingTable> OpenTable(uint8_t mode = cvfs::fmReadWrite) {
    auto table = std::make_unique<RecordingTable>(dir.File("CARDS.DBF"), mode);
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value; a table
    // that did not open is still handed back.
    EXPECT_EQ(table->ObjType, otDBFFile);
    EXPECT_TRUE(table->OpenTable());
    return table;
  }
  // Appends a record whose NOTES memo is `notes` (none when empty).
  void AppendWithNotes(TcvDBFFile& table, const std::string& name, const std::string& notes) {
    // The memo is written before the record: MemoWrite puts the block number into the record
    // buffer, and Append then stores that buffer. A failing ASSERT in here leaves this helper but
    // not the calling test.
    table.BlankRecord();
    table.PutText(1, name);
    if (!notes.empty()) {
      ASSERT_TRUE(table.MemoWrite(2, notes.data(), uint32_t(notes.size())));
    }
    ASSERT_TRUE(table.Append());
  }
  // MemoSize gives the room needed and MemoRead may lower it, so the text is cut to the size that
  // comes back. A field without a memo gives size 0, and reading it must still succeed.
  static std::string ReadNotes(TcvDBFFile& table, int32_t k = 2) {
    uint32_t size = table.MemoSize(k);
    std::string s(size, '\0');
    EXPECT_TRUE(table.MemoRead(k, s.data(), size));
    s.resize(size);
    return s;
  }

  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
};

TEST_P(TableMemoTest, BuilderWritesTheEmptyMemoFile) {
  const std::vector<uint8_t> file = cvtest::ReadFileBytes(dir.File(GetParam().memoFile));
  // The dBase III file is one byte longer than a 512-byte block, the dBase IV file is a bare 24
  // bytes, and the FoxPro file is exactly 512.
  const size_t expected = GetParam().version == 0x83 ? 513 : GetParam().version == 0x8B ? 24 : 512;
  EXPECT_EQ(file.size(), expected);
  EXPECT_EQ(cvtest::ReadFileBytes(dir.File("CARDS.DBF"))[0], GetParam().version);
}

TEST_P(TableMemoTest, WriteStoresTheBlockNumberAndReadsBack) {
  auto table = OpenTable();
  AppendWithNotes(*table, "ann", "first notes");
  AppendWithNotes(*table, "bob", "");
  AppendWithNotes(*table, "cy", std::string(3000, 'c'));
  // Closing and opening again makes sure that what follows is read from the files and not from
  // memory.
  ASSERT_TRUE(table->Close());

  table = OpenTable();
  ASSERT_TRUE(table->GoTo(1));
  // The first memo starts at byte 512 in all three flavours. With 512-byte blocks that is block 1,
  // with FoxPro's 64-byte blocks it is block 8.
  const uint32_t first = GetParam().version == 0xF5 ? 8 : 1;
  EXPECT_EQ(table->GetText(2), std::string(9, ' ') + std::to_string(first));
  EXPECT_EQ(table->MemoBlock(2), first);
  EXPECT_EQ(table->MemoSize(2), 11u);
  EXPECT_EQ(ReadNotes(*table), "first notes");
  EXPECT_EQ(table->MemoBlock(3), 0u);
  EXPECT_EQ(table->MemoSize(3), 0u);
  ASSERT_TRUE(table->GoTo(2));
  EXPECT_EQ(table->MemoBlock(2), 0u);
  EXPECT_EQ(ReadNotes(*table), "");
  ASSERT_TRUE(table->GoTo(3));
  EXPECT_EQ(ReadNotes(*table), std::string(3000, 'c'));
  // A partial read.
  char head[4];
  // The size goes in as the room in the buffer and comes back as the bytes read. Getting 4 of 3000
  // bytes counts as success.
  uint32_t size = sizeof head;
  EXPECT_TRUE(table->MemoReadByName("notes", head, size));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::string(head, 4), "cccc");
  EXPECT_EQ(table->MemoSizeByName("NOTES"), 3000u);
  EXPECT_TRUE(table->reports.empty());
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_P(TableMemoTest, LineFormLoadEditSave) {
  auto table = OpenTable();
  AppendWithNotes(*table, "ann", "one\r\ntwo");
  ASSERT_TRUE(table->GoTo(1));
  EXPECT_TRUE(table->MemoLoad(2));
  EXPECT_EQ(table->MemoLineCount(2), 2);
  EXPECT_EQ(table->MemoLine(2, 2), "two");
  // The inserted text begins with the line break that ends "two". In memory the 300 characters
  // stay one line, so the count is 3.
  ASSERT_TRUE(table->MemoFile(2)->InsertLine(0, "\r\n" + std::string(300, 'x'), cvmemo::kLineEndNone));
  EXPECT_EQ(table->MemoLineCount(2), 3);
  ASSERT_TRUE(table->MemoSave(2));
  // MemoSave changes the field in the record buffer. Without this write the GoTo below would bring
  // back the record as it was stored before.
  ASSERT_TRUE(table->WriteCurrent());
  ASSERT_TRUE(table->GoTo(1));
  EXPECT_EQ(ReadNotes(*table), "one\r\ntwo\r\n" + std::string(300, 'x'));
  EXPECT_TRUE(table->MemoLoadByName("NOTES"));
  EXPECT_EQ(table->MemoLineCountByName("NOTES"), 4);  // the long line wraps at 255
  EXPECT_EQ(table->MemoLineByName("NOTES", 3), std::string(255, 'x'));
  // No memo: loading answers false and leaves no lines.
  EXPECT_FALSE(table->MemoLoad(3));
  EXPECT_EQ(table->MemoLineCount(3), 0);
}

TEST_P(TableMemoTest, EmptySaveStoresZero) {
  auto table = OpenTable();
  AppendWithNotes(*table, "ann", "text");
  ASSERT_TRUE(table->GoTo(1));
  ASSERT_TRUE(table->MemoLoad(2));
  // With no lines left the save writes the number 0 into the field, right-aligned in its 10
  // characters, and the record then names no memo.
  table->MemoFile(2)->Clear();
  ASSERT_TRUE(table->MemoSave(2));
  EXPECT_EQ(table->GetText(2), std::string(9, ' ') + "0");
  EXPECT_EQ(table->MemoBlock(2), 0u);
}

TEST_P(TableMemoTest, ZeroBytesToAFieldWithoutMemoStoresZero) {
  auto table = OpenTable();
  table->BlankRecord();
  const std::vector<uint8_t> before = cvtest::ReadFileBytes(dir.File(GetParam().memoFile));
  EXPECT_TRUE(table->MemoWrite(3, nullptr, 0));
  EXPECT_EQ(table->GetText(3), std::string(9, ' ') + "0");
  // Of the three memo files just the dBase IV one changes size, from 24 to 512 bytes.
  EXPECT_EQ(cvtest::ReadFileBytes(dir.File(GetParam().memoFile)).size(),
            GetParam().version == 0x8B ? 512u : before.size());  // the dBase IV pad only
}

// The lines belong to the current record. If they outlived a move or a blank record, a later
// MemoSave could store one record's text in another.
TEST_P(TableMemoTest, GoToAndBlankRecordResetTheMemoObjects) {
  auto table = OpenTable();
  AppendWithNotes(*table, "ann", "a\r\nb");
  AppendWithNotes(*table, "bob", "c");
  ASSERT_TRUE(table->GoTo(1));
  ASSERT_TRUE(table->MemoLoad(2));
  EXPECT_EQ(table->MemoLineCount(2), 2);
  ASSERT_TRUE(table->GoTo(2));
  EXPECT_EQ(table->MemoLineCount(2), 0);
  EXPECT_EQ(table->MemoFile(2)->CurrentBlock, 0u);
  ASSERT_TRUE(table->MemoLoad(2));
  table->BlankRecord();
  EXPECT_EQ(table->MemoLineCount(2), 0);
}

TEST_P(TableMemoTest, OneMemoObjectPerFieldSharingTheFile) {
  auto table = OpenTable();
  // The memo object is made when MemoFile first asks for it. Fields counts from 0 and MemoFile
  // from 1, so Fields[1] is the field of MemoFile(2).
  EXPECT_EQ(table->Fields[1].Memo, nullptr);
  TcvMemoFile* notes = table->MemoFile(2);
  TcvMemoFile* pic = table->MemoFile(3);
  ASSERT_NE(notes, nullptr);
  ASSERT_NE(pic, nullptr);
  EXPECT_NE(notes, pic);
  EXPECT_EQ(table->MemoFile(2), notes);
  EXPECT_EQ(notes->Handle, pic->Handle);
  EXPECT_EQ(notes->Owner, table.get());
  EXPECT_EQ(notes->Version, GetParam().version);
}

// The protocol decides which bytes are locked, so a memo object that kept an older one would lock
// a different range from the rest of the table. Both an existing object and one made later are
// checked.
TEST_P(TableMemoTest, LockProtocolIsPassedOn) {
  auto table = OpenTable();
  TcvMemoFile* notes = table->MemoFile(2);
  table->SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
  EXPECT_EQ(notes->Protocol, uint8_t(TcvLokProtocol::DB4Lock));
  // An object made later starts with the table's protocol.
  EXPECT_EQ(table->MemoFile(3)->Protocol, uint8_t(TcvLokProtocol::DB4Lock));
  EXPECT_EQ(table->MemoFile(3)->MemoLockRange().Offset, 0xEFFFFFFEu);
}

// A field of the wrong type gives 1004 and an unknown name 1003, with the name as the caller wrote
// it. Field numbers out of range give a null pointer or size 0.
TEST_P(TableMemoTest, WrongFieldsAreRefused) {
  auto table = OpenTable();
  table->BlankRecord();
  EXPECT_EQ(table->MemoFile(1), nullptr);
  ASSERT_EQ(table->reports.size(), 1u);
  EXPECT_EQ(table->reports[0].Code, 1004);
  EXPECT_EQ(table->reports[0].SubCode, 1299);
  EXPECT_EQ(table->reports[0].Info, "NAME");
  EXPECT_FALSE(table->MemoLoadByName("NAME"));
  EXPECT_EQ(table->reports.back().Code, 1004);
  EXPECT_FALSE(table->MemoWriteByName("NOPE", "x", 1));
  EXPECT_EQ(table->reports.back().Code, 1003);
  EXPECT_EQ(table->reports.back().SubCode, 1298);
  EXPECT_EQ(table->MemoFile(9), nullptr);
  EXPECT_EQ(table->MemoSize(0), 0u);
}

TEST_P(TableMemoTest, PointerPastTheEndReadsAsEmpty) {
  auto table = OpenTable();
  table->BlankRecord();
  // The number is stored as plain text, naming a block far behind the end of the nearly empty
  // file. Unlike a field that names no block, it loads with success and simply has no lines.
  ASSERT_TRUE(table->PutText(2, "9999"));
  EXPECT_EQ(table->MemoBlock(2), 9999u);
  EXPECT_EQ(table->MemoSize(2), 0u);
  EXPECT_EQ(ReadNotes(*table), "");
  EXPECT_TRUE(table->MemoLoad(2));
  EXPECT_EQ(table->MemoLineCount(2), 0);
  EXPECT_TRUE(table->reports.empty());
}

TEST_P(TableMemoTest, BlockNumberTextThatIsNoNumberNamesNoMemo) {
  auto table = OpenTable();
  table->BlankRecord();
  // The last text is cut to the field's 10 characters, and 9999999999 is still more than 32 bits
  // can hold; it must give 0 and not a wrapped number.
  for (const char* text : {"", "abc", "-5", "0", "99999999999"}) {
    ASSERT_TRUE(table->PutText(2, text));
    EXPECT_EQ(table->MemoBlock(2), 0u) << text;
  }
  ASSERT_TRUE(table->PutText(2, "12"));
  table->RecordBuffer[size_t(table->FieldOffset(2))] = 0;  // NUL padding as some writers leave
  EXPECT_EQ(table->MemoBlock(2), 12u);
  EXPECT_TRUE(table->reports.empty());
}

TEST_P(TableMemoTest, MissingMemoFileIsReportedOnceToTheTable) {
  // The table itself still opens; the loss is noticed when the memo is first wanted. From then on
  // HasMemo is false, which lets the later calls fail quietly, so the count of reports stays at 1.
  std::remove(dir.File(GetParam().memoFile).c_str());
  auto table = OpenTable();
  table->BlankRecord();
  EXPECT_EQ(table->MemoFile(2), nullptr);
  EXPECT_FALSE(table->HasMemo);
  ASSERT_EQ(table->reports.size(), 1u);
  EXPECT_EQ(table->reports[0].Code, 2);
  EXPECT_EQ(table->reports[0].SubCode, 6101);
  EXPECT_EQ(table->reports[0].Info, cvmemo::FileName(table->Name, GetParam().version));
  EXPECT_FALSE(table->MemoLoad(3));
  EXPECT_FALSE(table->MemoWrite(2, "x", 1));
  EXPECT_EQ(table->MemoSize(2), 0u);
  EXPECT_EQ(table->reports.size(), 1u);
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_P(TableMemoTest, MemoReportsReachTheTable) {
  auto table = OpenTable();
  AppendWithNotes(*table, "ann", "notes");
  ASSERT_TRUE(table->Close());
  // Spoil the memo's block header (dBase III has none: spoil its block number instead).
  std::vector<uint8_t> memo = cvtest::ReadFileBytes(dir.File(GetParam().memoFile));
  // In dBase III this byte is the first letter of the text and the size stays 5. In the other two
  // it belongs to the block header, which no longer holds, so the size is 0 and the table gets the
  // report.
  memo[512] = 0x77;  // the first memo starts there in every flavour
  cvtest::WriteFileBytes(dir.File(GetParam().memoFile), memo);
  table = OpenTable();
  ASSERT_TRUE(table->GoTo(1));
  const uint32_t size = table->MemoSize(2);
  if (GetParam().version == 0x83) {
    EXPECT_EQ(size, 5u);  // text has no header to spoil
    EXPECT_TRUE(table->reports.empty());
  } else {
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(table->reports.size(), 1u);
    EXPECT_EQ(table->reports[0].Code, 1005);
    EXPECT_EQ(table->reports[0].SubCode, 6199);
  }
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_P(TableMemoTest, RefusedMemoLockLeavesTheFieldAsItWas) {
  const uint8_t shared = cvfs::fmReadWrite | cvfs::fmShareDenyNone;
  auto table = OpenTable(shared);
  AppendWithNotes(*table, "ann", "notes");
  ASSERT_TRUE(table->GoTo(1));
  // A second memo object on the same file, without an owner, plays the other user and holds the
  // memo lock.
  auto other = cvmemo::MakeMemoFile(nullptr, shared, GetParam().version, table->Name);
  ASSERT_TRUE(other->ObjType == otDBTMemo || other->ObjType == otFPTMemo);
  const TcvLockRange range = other->MemoLockRange();
  ASSERT_TRUE(other->LockRange(range.Offset, range.Length));
  const uint16_t retry = cvLockRetrySeconds;
  // With 0 seconds a refused lock answers without waiting. The value is global, so it is put back
  // below.
  cvLockRetrySeconds = 0;
  const std::string before = table->GetText(2);
  EXPECT_FALSE(table->MemoWrite(2, "changed", 7));
  // The block number may change only after the memo has been stored; a refused write that touched
  // the field would leave it naming the wrong block.
  EXPECT_EQ(table->GetText(2), before);
  ASSERT_TRUE(table->MemoLoad(2));
  EXPECT_FALSE(table->MemoSave(2));
  EXPECT_EQ(table->GetText(2), before);
  cvLockRetrySeconds = retry;
  other->UnlockRange();
  // One report comes from MemoWrite and one from MemoSave. The MemoLoad between them succeeds
  // although the other object holds the lock.
  ASSERT_EQ(table->reports.size(), 2u);
  EXPECT_EQ(table->reports[0].Code, 33);
  EXPECT_EQ(table->reports[0].SubCode, 1112);
  EXPECT_EQ(ReadNotes(*table), "notes");
}

// Runs each test once for every flavour and uses its name as a suffix, so the names must be made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Memo, TableMemoTest, ::testing::ValuesIn(kFlavours),
                         [](const ::testing::TestParamInfo<Flavour>& info) { return std::string(info.param.name); });

}  // namespace
