// Table maintenance: packing and the field scan with every flag.
#include <gtest/gtest.h>

#include <memory>

#include "engine/base/bytes.h"
#include "engine/base/strings.h"
#include "engine/storage/dates.h"
#include "engine/storage/tablebuilder.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/table/built_table.h"
#include "tests/table/progress_handler.h"
#include "tests/table/table_files.h"

using cvtabletest::FieldSpec;
using cvtabletest::HeaderLength;
using cvtabletest::ProgressHandler;
using cvtabletest::Record;
using cvtabletest::RecordLength;
using cvtabletest::TableBytes;
using cvtabletest::WriteTable;

namespace {

constexpr uint8_t kReadWrite = 0x02;

// The scan tests address these fields by number: 1 NAME, 2 CITY, 3 AMOUNT, 4 BORN, 5 OK.
// Reordering them would change what those tests search.
const std::vector<FieldSpec> kFields = {
    {"NAME", 'C', 12}, {"CITY", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}};

std::string Rec(const std::string& name, const std::string& city, const std::string& amount, const std::string& born,
                const std::string& ok, bool deleted = false) {
  return Record(kFields, {name, city, amount, born, ok}, deleted);
}

// Base for the packing tests and, through ScanTest, for the field scan. path_ is built from dir_,
// which therefore has to be declared first.
class MaintenanceTest : public ::testing::Test {
 protected:
  // Replaces the table file with the given records and opens it through a handler that logs
  // progress calls.
  std::unique_ptr<ProgressHandler> Open(const std::vector<std::string>& records) {
    WriteTable(path_, kFields, records);
    auto t = std::make_unique<ProgressHandler>(path_, kReadWrite);
    EXPECT_EQ(t->ObjType, otTableHandler);
    EXPECT_TRUE(t->OpenTable());
    return t;
  }
  // GetText returns the field at its full width, so the trailing blanks are cut before names are
  // compared.
  static std::string Name(TcvTableHandler& t) { return std::string(TrimRight(t.GetText(1))); }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::string path_ = dir_.File("T.DBF");
};

// ---------------------------------------------------------------------------
// Packing

TEST_F(MaintenanceTest, PackRemovesDeletedRecordsAndCutsTheFile) {
  // Records 2 and 4 are deleted, so THREE has to move to place 2 and FIVE to place 3, and the file
  // must lose two record lengths.
  const std::vector<std::string> recs = {Rec("ONE", "", "1", "", "T"), Rec("TWO", "", "2", "", "T", true),
                                         Rec("THREE", "", "3", "", "T"), Rec("FOUR", "", "4", "", "T", true),
                                         Rec("FIVE", "", "5", "", "T")};
  {
    auto t = Open(recs);
    EXPECT_TRUE(t->PackRecords());
    EXPECT_EQ(t->RecordCount, 3);
    // The pack ends on the first record of the packed table, with that record loaded.
    EXPECT_EQ(t->CurrentRecord, 1);
    EXPECT_EQ(Name(*t), "ONE");
    EXPECT_EQ(t->State, fsOpen);  // the header went out with the pack
    ASSERT_GE(t->Calls.size(), 2u);
    // The start call carries phase 11 and the 5 records present before the pack. Calls 1 to 5 then
    // count every record read, deleted ones included, and call 6 is the end.
    EXPECT_EQ(t->Calls.front(), (std::array<int32_t, 3>{-1, 11, 5}));
    EXPECT_EQ(t->Calls[1], (std::array<int32_t, 3>{11, 1, 0}));
    EXPECT_EQ(t->Calls[5], (std::array<int32_t, 3>{11, 5, 0}));
    EXPECT_EQ(t->Calls[6], (std::array<int32_t, 3>{0, 0, 0}));
    ASSERT_TRUE(t->Close());
  }
  const auto bytes = cvtest::ReadFileBytes(path_);
  const auto expected = TableBytes(kFields, {recs[0], recs[2], recs[4]});
  ASSERT_EQ(bytes.size(), expected.size());
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_EQ(cvbytes::GetU32LE(&bytes[4]), 3u);
  const size_t h = HeaderLength(kFields);
  // Records and end mark are compared from the header's end, and the field descriptors from byte
  // 32. The first 32 bytes are not compared as a whole because they hold the update date; the
  // record count at byte 4 is checked separately.
  EXPECT_TRUE(std::equal(bytes.begin() + ptrdiff_t(h), bytes.end(), expected.begin() + ptrdiff_t(h)));
  EXPECT_TRUE(std::equal(bytes.begin() + 32, bytes.begin() + ptrdiff_t(h), expected.begin() + 32));
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(MaintenanceTest, PackWithoutDeletedRecordsWritesNoRecord) {
  const std::vector<std::string> recs = {Rec("ONE", "", "1", "", "T"), Rec("TWO", "", "2", "", "F")};
  auto t = Open(recs);
  // The counter is taken after opening, so only writes made by the pack itself can change it.
  const int32_t writes = t->Writes;
  EXPECT_TRUE(t->PackRecords());
  EXPECT_EQ(t->Writes, writes);  // the header goes out later, at close
  EXPECT_EQ(t->RecordCount, 2);
  ASSERT_TRUE(t->Close());
  const auto bytes = cvtest::ReadFileBytes(path_);
  const auto expected = TableBytes(kFields, recs);
  const size_t h = HeaderLength(kFields);
  ASSERT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(std::equal(bytes.begin() + ptrdiff_t(h), bytes.end(), expected.begin() + ptrdiff_t(h)));
}

// With nothing left to stand on, PackRecords returns false even though the packing was carried
// out. The file then holds just the header and the end mark, so a caller cannot take false alone
// to mean an unchanged table.
TEST_F(MaintenanceTest, PackOfOnlyDeletedRecordsLeavesAnEmptyTable) {
  auto t = Open({Rec("ONE", "", "1", "", "T", true), Rec("TWO", "", "2", "", "F", true)});
  EXPECT_FALSE(t->PackRecords());  // the move to the first record finds none
  EXPECT_EQ(t->RecordCount, 0);
  EXPECT_TRUE(t->BeginningOfTable);
  ASSERT_TRUE(t->Close());
  const auto bytes = cvtest::ReadFileBytes(path_);
  ASSERT_EQ(bytes.size(), HeaderLength(kFields) + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_EQ(cvbytes::GetU32LE(&bytes[4]), 0u);
}

TEST_F(MaintenanceTest, PackRefusedByAnotherLockReportsOnce) {
  WriteTable(path_, kFields, {Rec("ONE", "", "1", "", "T", true), Rec("TWO", "", "2", "", "F")});
  // A second handler on the same file plays the other user. Its lock on a single record is enough
  // to stop the pack.
  TcvTableHandler holder(path_, 0x42);
  ASSERT_TRUE(holder.OpenTable());
  holder.GoTo(2);
  ASSERT_TRUE(holder.LockRecord());
  const uint16_t retry = cvLockRetrySeconds;
  // With no retry time the refusal comes at once instead of after a wait. The setting is global,
  // so its former value is put back after the pack.
  cvLockRetrySeconds = 0;
  TcvTableHandler t(path_, 0x42);
  ASSERT_TRUE(t.OpenTable());
  EXPECT_FALSE(t.PackRecords());
  cvLockRetrySeconds = retry;
  // The refusal must surface as one report, not one for each lock attempt.
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Code, 5);
  EXPECT_EQ(errors_.Reports()[0].SubCode, 2105);
  EXPECT_EQ(errors_.Reports()[0].Info, t.Name);
  // Record 1 is deleted, so a count of 2 shows that nothing was packed.
  EXPECT_EQ(t.RecordCount, 2);
}

// A table lock the caller took itself is refused with the same codes as a lock held by another
// handler. Callers have to release their lock before packing.
TEST_F(MaintenanceTest, PackUnderTheCallersTableLockIsRefusedUntouched) {
  WriteTable(path_, kFields, {Rec("ONE", "", "1", "", "T", true), Rec("TWO", "", "2", "", "F")});
  TcvTableHandler t(path_, 0x42);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.LockTable());
  const auto before = cvtest::ReadFileBytes(path_);
  EXPECT_FALSE(t.PackRecords());
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Code, 5);
  EXPECT_EQ(errors_.Reports()[0].SubCode, 2105);
  EXPECT_TRUE(t.TableLocked);  // the caller's lock stays as it was
  EXPECT_EQ(cvtest::ReadFileBytes(path_), before);
  EXPECT_TRUE(t.ReleaseLock());
  // The refusal leaves the handler usable: once the lock is gone, the same object packs and drops
  // record 1.
  EXPECT_TRUE(t.PackRecords());
  EXPECT_EQ(t.RecordCount, 1);
}

// ---------------------------------------------------------------------------
// Field scan

class ScanTest : public MaintenanceTest {
 protected:
  // Record 3 is deleted and would match several searches, "son" in NAME and "smithville" in CITY
  // among them, so a scan that failed to skip it would give a different record number.
  void SetUp() override {
    t_ = Open({Rec("Smith", "London", "12.50", "19800101", "F"), Rec("Jones", "Paris", "7", "19751224", "T"),
               Rec("Johnson", "smithville", "12.5", "", "F", true), Rec("Grisson", "Oslo", "99", "19900505", "F"),
               Rec("SMITHERS", "Rome", "0.10", "19800101", "T")});
  }
  // The record and position of the first match scanning field k (0 = all).
  std::pair<int32_t, uint16_t> Scan(const std::string& text, uint16_t flags, uint16_t k = 1) {
    // Each scan begins at record 0, that is before the first, and passes 0 as the limit so that it
    // runs to the end. The field number goes in by reference and may be changed by the scan, so it
    // is kept in lastField_.
    t_->ScanFlags = flags;
    uint16_t field = k;
    int32_t rec = 0;
    const uint16_t pos = t_->ScanForValue(text, field, 0, rec);
    lastField_ = field;
    // A miss is returned as {0, 0}, whatever the scan left in rec.
    return {pos == 0 ? 0 : rec, pos};
  }
  std::unique_ptr<ProgressHandler> t_;
  uint16_t lastField_ = 0;
};

// Flag values add up: 33 is 32 + 1, anchored and ignoring case; 36 is 32 + 4, an anchored pattern;
// 37 adds 1 to that. The position counts from 1 and is where the text after a leading star begins:
// "*son" in Grisson gives 5, "*ITH*" in Smith gives 3.
TEST_F(ScanTest, TextMatchByFlags) {
  struct Case {
    const char* Text;
    uint16_t Flags;
    int32_t Record;
    uint16_t Position;
  } cases[] = {
      {"mit", 0, 1, 2},                                // anywhere, anything may follow
      {"MIT", 0, 5, 2},                                // case matters without bit 0
      {"MIT", 1, 1, 2},                                // case-insensitive
      {"smi", 33, 1, 1},                               // anchored, case-insensitive: Smith
      {"mit", 32, 0, 0},                               // anchored: no name begins with mit
      {"Smith", 2, 0, 0},                              // whole field: the trailing blanks count
      {"Smith       ", 2, 1, 1}, {"Smith", 36, 1, 1},  // pattern without stars: the trimmed field equals the text
      {"Smi", 36, 0, 0},         {"*son", 36, 4, 5},   // ends with son (Johnson is deleted)
      {"*son", 37, 4, 5},        {"smi*", 37, 1, 1},   // begins with smi
      {"*ITH*", 37, 1, 3},                             // contains
      {"J?nes", 36, 2, 1},                             // one wildcard character
      {"J??es*", 36, 2, 1},      {"Jones", 8, 2, 1},   // bit 3 changes nothing
      {"Smithsonian", 0, 0, 0}                         // longer than any name
  };
  for (const auto& c : cases) {
    const auto [rec, pos] = Scan(c.Text, c.Flags);
    EXPECT_EQ(rec, c.Record) << c.Text << " flags " << c.Flags;
    EXPECT_EQ(pos, c.Position) << c.Text << " flags " << c.Flags;
  }
}

TEST_F(ScanTest, EndsWithFindsTheLastOccurrence) {
  auto t = Open({Rec("Sonson", "", "1", "", "F")});
  t->ScanFlags = 36;
  uint16_t field = 1;
  int32_t rec = 0;
  // Flags 36 respect case, so the capital S at 1 is no match; the ending "son" begins at 4.
  EXPECT_EQ(t->ScanForValue("*son", field, 0, rec), 4);
  EXPECT_EQ(rec, 1);
}

// Without UseDeleted the same search gives record 4, Grisson. With it the deleted Johnson comes
// first, and its "son" also begins at 5.
TEST_F(ScanTest, DeletedRecordsAreSeenWithUseDeleted) {
  t_->UseDeleted = true;
  EXPECT_EQ(Scan("*son", 36), (std::pair<int32_t, uint16_t>{3, 5}));
}

// Numbers are compared by value, not as text: "12.5" finds 12.50 and "0.1" finds 0.10, while
// "12.51" and "abc" find nothing. For logicals "y" works like "T", and "N" finds an F. A match in
// these fields is reported at position 1.
TEST_F(ScanTest, NumbersDatesAndLogicals) {
  EXPECT_EQ(Scan("12.5", 0, 3), (std::pair<int32_t, uint16_t>{1, 1}));
  EXPECT_EQ(Scan("0.1", 0, 3), (std::pair<int32_t, uint16_t>{5, 1}));
  EXPECT_EQ(Scan("abc", 0, 3), (std::pair<int32_t, uint16_t>{0, 0}));
  EXPECT_EQ(Scan("12.51", 0, 3), (std::pair<int32_t, uint16_t>{0, 0}));
  EXPECT_EQ(Scan("T", 0, 5), (std::pair<int32_t, uint16_t>{2, 1}));
  EXPECT_EQ(Scan("y", 0, 5), (std::pair<int32_t, uint16_t>{2, 1}));
  EXPECT_EQ(Scan("N", 0, 5), (std::pair<int32_t, uint16_t>{1, 1}));
}

TEST_F(ScanTest, DateFieldsCompareDayNumbers) {
  // Date text in the storage form or in the display form; a text that is no date never matches.
  EXPECT_EQ(Scan("19900505", 0, 4).first, 4);
  // The display text is made and scanned under the same century setting, since the setting affects
  // how a date is written. It is global and is put back afterwards.
  const bool century = cvCenturyOn;
  cvCenturyOn = true;
  // The scan before this one stopped at record 4, and GetDisplayText reads the current record.
  t_->GoTo(1);
  const std::string display = t_->GetDisplayText(4);
  EXPECT_EQ(Scan(display, 0, 4).first, 1) << display;
  cvCenturyOn = century;
  EXPECT_EQ(Scan("Smith", 0, 4).first, 0);
}

// Field 0 searches the fields of each record and returns the number of the one that matched: 1 for
// "smith", 2 for "Paris", 3 for the amount 99. No text field holds a capital F, so a hit for "F"
// could come only from the logical field.
TEST_F(ScanTest, AllFieldsSkipLogicalsAndSetTheFieldNumber) {
  EXPECT_EQ(Scan("F", 0, 0), (std::pair<int32_t, uint16_t>{0, 0}));  // record 1's OK is F
  EXPECT_EQ(Scan("smith", 1, 0), (std::pair<int32_t, uint16_t>{1, 1}));
  EXPECT_EQ(lastField_, 1);
  EXPECT_EQ(Scan("Paris", 32, 0), (std::pair<int32_t, uint16_t>{2, 1}));
  EXPECT_EQ(lastField_, 2);
  EXPECT_EQ(Scan("99", 0, 0), (std::pair<int32_t, uint16_t>{4, 1}));
  EXPECT_EQ(lastField_, 3);
}

// rec is both input and output. The search begins after it, so repeated calls walk through the
// matches: 0 leads to 1, 1 leads to 5, and from 5 there is none. A miss leaves rec as it was.
TEST_F(ScanTest, ContinuesAfterTheRecordAndStopsAtTheLimit) {
  t_->ScanFlags = 1;
  uint16_t field = 1;
  int32_t rec = 0;
  EXPECT_EQ(t_->ScanForValue("smith", field, 0, rec), 1);
  EXPECT_EQ(rec, 1);
  EXPECT_EQ(t_->ScanForValue("smith", field, 0, rec), 1);
  EXPECT_EQ(rec, 5);
  EXPECT_EQ(t_->CurrentRecord, 5);
  EXPECT_EQ(t_->ScanForValue("smith", field, 0, rec), 0);
  EXPECT_EQ(rec, 5);
  // From record 1 the next match is record 5, which lies beyond the limit of 4, so the call is a
  // miss and rec stays 1.
  rec = 1;
  EXPECT_EQ(t_->ScanForValue("smith", field, 4, rec), 0);
  EXPECT_EQ(rec, 1);
}

// The scan reads through the whole table, so on a miss it has to go back to record 2 and load its
// content again, not just restore the number.
TEST_F(ScanTest, AMissLeavesTheCurrentRecord) {
  t_->GoTo(2);
  EXPECT_EQ(Scan("nobody", 0).first, 0);
  EXPECT_EQ(t_->CurrentRecord, 2);
  EXPECT_EQ(Name(*t_), "Jones");
  EXPECT_FALSE(t_->ReadAheadOn);  // the cache state is put back
}

// The table has five fields, so 6 is beyond the last. The empty call list shows that both scans
// return before the start of progress reporting.
TEST_F(ScanTest, NothingIsDoneForAnEmptyTextOrAFieldBeyondTheLast) {
  t_->Calls.clear();
  EXPECT_EQ(Scan("", 0).second, 0);
  EXPECT_EQ(Scan("x", 0, 6).second, 0);
  EXPECT_TRUE(t_->Calls.empty());
}

TEST_F(ScanTest, ProgressReports) {
  t_->Calls.clear();
  // Oslo is in record 4. The matching record gets no call of its own: the end call follows
  // directly after record 2.
  Scan("Oslo", 0, 2);
  ASSERT_EQ(t_->Calls.size(), 4u);  // start, records 1 and 2 without a match (3 is deleted), end
  EXPECT_EQ(t_->Calls[0], (std::array<int32_t, 3>{-1, 21, 5}));
  EXPECT_EQ(t_->Calls[1], (std::array<int32_t, 3>{21, 1, 0}));
  EXPECT_EQ(t_->Calls[2], (std::array<int32_t, 3>{21, 2, 0}));
  EXPECT_EQ(t_->Calls[3], (std::array<int32_t, 3>{0, 3, 0}));
}

}  // namespace

// ---------------------------------------------------------------------------
// Memo fields

class MemoTableTest : public ::testing::Test {
 protected:
  // A dBase IV table with a memo for each text (an empty text: no memo).
  void Make(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& deleted) {
    ASSERT_TRUE(cvtabletest::BuildTable(path_, TcvDBFTypes::DBaseIV, {{"NAME", 'C', 10}, {"NOTES", 'M', 10}}));
    TcvTableHandler t(path_, kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    // The memo file takes its kind and name from the open table, so the table has to be opened
    // first.
    auto memo = cvmemo::MakeMemoFile(&t, kReadWrite, t.Version, t.Name);
    ASSERT_EQ(memo->ObjType, otDBTMemo);
    for (const auto& [name, notes] : rows) {
      t.BlankRecord();
      t.PutText(1, name);
      if (!notes.empty()) {
        // A block number of 0 goes in, and MemoWrite hands back the block it used. That number is
        // what the memo field of the record stores.
        uint32_t block = 0;
        ASSERT_TRUE(memo->MemoWrite(block, notes.data(), uint32_t(notes.size())));
        blocks_.push_back(block);
        t.PutNumber(2, block);
      } else {
        // A row without a memo still gets an entry, so blocks_[i] belongs to row i.
        blocks_.push_back(0);
      }
      ASSERT_TRUE(t.Append());
      // The names to delete are given as one string, and a row is deleted when its name occurs in
      // it. The names should therefore not be part of one another.
      if (deleted.find(name) != std::string::npos) {
        ASSERT_TRUE(t.DeleteRecord());
      }
    }
    ASSERT_TRUE(t.Close());
  }
  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::string path_ = dir_.File("M.DBF");
  std::vector<uint32_t> blocks_;
};

TEST_F(MemoTableTest, PackReleasesTheMemoBlocksOfRemovedRecords) {
  Make({{"A", "first memo"}, {"B", "second memo"}, {"C", "third memo"}}, "B");
  const std::string dbt = dir_.File("M.DBT");
  // The first four bytes of the memo file name the next free block. Each memo here fits in one
  // block and C's was written last, so that is C's block plus 1.
  EXPECT_EQ(cvbytes::GetU32LE(cvtest::ReadFileBytes(dbt).data()), blocks_[2] + 1);  // next free: the end
  {
    TcvTableHandler t(path_, kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    ASSERT_TRUE(t.PackRecords());
    EXPECT_EQ(t.RecordCount, 2);
    t.GoTo(2);
    EXPECT_EQ(t.GetText(1), "C         ");
    // C moves from place 3 to place 2 but keeps its block number: the pack moves records, not
    // memos.
    EXPECT_EQ(uint32_t(t.GetNumber(2)), blocks_[2]);
    ASSERT_TRUE(t.Close());
  }
  const auto bytes = cvtest::ReadFileBytes(dbt);
  // B's block heads the free list, as a free run of one block linked to the old head.
  EXPECT_EQ(cvbytes::GetU32LE(bytes.data()), blocks_[1]);
  // Blocks are 512 bytes, so the block number times 512 is the byte offset. A free run holds the
  // next free block in its first four bytes and its length in blocks in the next four.
  const size_t run = size_t(blocks_[1]) * 512;
  EXPECT_EQ(cvbytes::GetU32LE(&bytes[run]), blocks_[2] + 1);
  EXPECT_EQ(cvbytes::GetU32LE(&bytes[run + 4]), 1u);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(MemoTableTest, ScanFindsTextInMemoLines) {
  Make({{"A", "nothing here"}, {"B", ""}, {"C", "line one\r\nsecond line with Target\r\n"}}, "");
  TcvTableHandler t(path_, kReadWrite);
  ASSERT_TRUE(t.OpenTable());
  t.ScanFlags = 1;
  uint16_t field = 2;
  int32_t rec = 0;
  // "line one" and its line end take 8 + 2 = 10 bytes, and "Target" begins at 18 in the second
  // line, which makes 28. The position counts through the whole memo, not from the start of its
  // line.
  EXPECT_EQ(t.ScanForValue("target", field, 0, rec), 10 + 18);  // line 1 with its end, then position 18
  EXPECT_EQ(rec, 3);
  // With field 0 the memo field is searched too, and field comes back as 2. "one" begins at 6 in
  // the first line of C's memo.
  field = 0;
  rec = 0;
  EXPECT_EQ(t.ScanForValue("one", field, 0, rec), 6);
  EXPECT_EQ(rec, 3);
  EXPECT_EQ(field, 2);
  EXPECT_TRUE(errors_.Reports().empty());
}

namespace {

// Refuses the first write of a record at one offset, as a full disk would.
class FailingWriteHandler : public TcvTableHandler {
 public:
  using TcvTableHandler::TcvTableHandler;
  bool Write(int64_t offset, const void* buffer, uint32_t count) override {
    // Both offset and length must match, so a write of another size at the same place goes
    // through.
    if (offset == FailAt && count == RecordLength) {
      // Disarmed before reporting, so the failure happens once. The writes that put the table back
      // may hit the same offset and have to succeed.
      FailAt = -1;
      Report(ecDiskFull, scDiskWrite, Name);
      return false;
    }
    return TcvTableHandler::Write(offset, buffer, count);
  }
  // No write has a negative offset, so until a test sets this the handler writes like its base
  // class.
  int64_t FailAt = -1;
};

}  // namespace

// A pack that fails on a write after records moved puts table and memo file
// back byte for byte; a later pack then does the whole job.
TEST_F(MemoTableTest, PackStoppedByAFailedWriteLeavesTheFilesAsTheyWere) {
  Make({{"A", "first memo"}, {"B", "second memo"}, {"C", "third memo"}, {"D", "fourth memo"}}, "B");
  const std::string dbt = dir_.File("M.DBT");
  const auto dbfBefore = cvtest::ReadFileBytes(path_), dbtBefore = cvtest::ReadFileBytes(dbt);
  {
    FailingWriteHandler t(path_, kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    // Place 3 begins two record lengths after the header. C has already been written over B at
    // place 2 by then, so the pack has a real change to undo.
    t.FailAt = int64_t(t.HeaderLength) + 2 * int64_t(t.RecordLength);  // D moving to place 3
    EXPECT_FALSE(t.PackRecords());
    ASSERT_EQ(errors_.Reports().size(), 1u);
    EXPECT_EQ(errors_.Reports()[0].SubCode, scDiskWrite);
    errors_.Clear();
    // The count in memory must go back as well as the files; otherwise Close could work with the
    // packed count.
    EXPECT_EQ(t.RecordCount, 4);
    ASSERT_TRUE(t.Close());
  }
  EXPECT_EQ(cvtest::ReadFileBytes(path_), dbfBefore);
  EXPECT_EQ(cvtest::ReadFileBytes(dbt), dbtBefore);
  {
    TcvTableHandler t(path_, kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    ASSERT_TRUE(t.PackRecords());
    EXPECT_EQ(t.RecordCount, 3);
    ASSERT_TRUE(t.Close());
  }
  // Only B's block was released, once.
  const auto bytes = cvtest::ReadFileBytes(dbt);
  // The free list begins with B's block, which links straight to the old end, D's block plus 1. A
  // release left over from the failed pack would show up in this chain.
  EXPECT_EQ(cvbytes::GetU32LE(bytes.data()), blocks_[1]);
  EXPECT_EQ(cvbytes::GetU32LE(&bytes[size_t(blocks_[1]) * 512]), blocks_[3] + 1);
  EXPECT_TRUE(errors_.Reports().empty());
}

// A deleted record whose memo block a kept record names too (a cross-link
// that mixed protocols leave) does not free it: the kept memo stays.
TEST_F(MemoTableTest, PackKeepsABlockAKeptRecordStillNames) {
  Make({{"A", "first memo"}, {"B", "second memo"}}, "B");
  {
    TcvTableHandler t(path_, kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    // B is deleted, and GoTo reaches it only if deleted records are in use.
    t.UseDeleted = true;
    ASSERT_TRUE(t.GoTo(2));
    ASSERT_TRUE(t.PutNumber(2, blocks_[0]));  // B now names A's block
    // PutNumber changes the record in memory; this write brings the crossed link into the file,
    // where the next handler will read it.
    ASSERT_TRUE(t.WriteRecord(2));
    ASSERT_TRUE(t.Close());
  }
  const std::string dbt = dir_.File("M.DBT");
  const auto dbtBefore = cvtest::ReadFileBytes(dbt);
  {
    TcvTableHandler t(path_, kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    ASSERT_TRUE(t.PackRecords());
    EXPECT_EQ(t.RecordCount, 1);
    // A is the current record after the pack, and its memo has to be loaded before its lines can
    // be read. If the block had been freed, the free-run data would have overwritten the start of
    // the text.
    ASSERT_TRUE(t.MemoLoad(2));
    EXPECT_EQ(t.MemoLine(2, 1), "first memo");
    ASSERT_TRUE(t.Close());
  }
  // The memo file stays unchanged as a whole: B's former block, which no record names now, is not
  // released either.
  EXPECT_EQ(cvtest::ReadFileBytes(dbt), dbtBefore);
  EXPECT_TRUE(errors_.Reports().empty());
}
