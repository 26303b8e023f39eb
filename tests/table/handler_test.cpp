// Table handler in file order: movement and acceptance, skipping, the
// read-ahead cache and its coherence, index file names.
#include "engine/table/tablehandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "engine/base/strings.h"
#include "engine/storage/fileservices.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

using cvtabletest::FieldSpec;
using cvtabletest::Record;
using cvtabletest::TableBytes;
using cvtabletest::WriteTable;

namespace {

constexpr uint8_t kReadWrite = 0x02;
constexpr uint8_t kShared = 0x42;

// A record takes 14 bytes: one for the deletion mark, 10 for NAME and 3 for AGE. The cache sizes
// and the torn record below rest on this.
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10}, {"AGE", 'N', 3}};

std::string Rec(const std::string& name, bool deleted = false) { return Record(kFields, {name, "1"}, deleted); }

// A handler whose record filter rejects the names in Rejected.
class FilteredHandler : public TcvTableHandler {
 public:
  using TcvTableHandler::TcvTableHandler;
  // GetText returns the field padded to its width, so the name is trimmed before it is looked up.
  // Deletion is not tested here; the handler skips deleted records apart from this filter.
  bool AcceptRecord() override { return Rejected.count(std::string(TrimRight(GetText(1)))) == 0; }
  std::set<std::string> Rejected;
};

class HandlerTest : public ::testing::Test {
 protected:
  // Records named A, B, C...; the deleted ones given by letter.
  std::unique_ptr<FilteredHandler> Open(const std::string& names, const std::string& deleted = "",
                                        uint8_t mode = kReadWrite) {
    std::vector<std::string> records;
    // Record numbers follow the letters: names ABCDE with deleted ABD gives records 1 to 5, of
    // which 1, 2 and 4 are marked deleted.
    for (char c : names) records.push_back(Rec(std::string(1, c), deleted.find(c) != std::string::npos));
    WriteTable(path_, kFields, records);
    auto t = std::make_unique<FilteredHandler>(path_, mode);
    EXPECT_EQ(t->ObjType, otTableHandler);
    EXPECT_TRUE(t->OpenTable());
    return t;
  }
  static std::string Current(TcvTableHandler& t) { return std::string(TrimRight(t.GetText(1))); }
  // The names met moving from the first record with RecNext.
  static std::string Forward(TcvTableHandler& t) {
    std::string seen;
    // The loop must end on the flag and not on the result of GoTo, because a move past the last
    // record can return true and leave that record current.
    for (t.GoTo(RecFirst); !t.EndOfTable; t.GoTo(RecNext)) seen += Current(t);
    return seen;
  }
  static std::string Backward(TcvTableHandler& t) {
    std::string seen;
    for (t.GoTo(RecLast); !t.BeginningOfTable; t.GoTo(RecPrevious)) seen += Current(t);
    return seen;
  }

  // Must stay declared before path_, whose initializer calls it; members are initialized in the
  // order of their declaration.
  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::string path_ = dir_.File("T.DBF");
};

TEST_F(HandlerTest, ConstructionMarksTheHandler) {
  auto t = Open("AB");
  EXPECT_FALSE(t->ReadAheadOn);
  EXPECT_FALSE(t->UseDeleted);
  EXPECT_FALSE(t->HasIndexOrder());
  // A missing file raises no exception from the constructor; the caller learns of it only from
  // ObjType, which has to be tested before OpenTable.
  TcvTableHandler missing(dir_.File("NONE.DBF"), kReadWrite);
  EXPECT_NE(missing.ObjType, otTableHandler);
}

TEST_F(HandlerTest, EmptyTableLeavesABlankRecordWithTheFlags) {
  auto t = Open("");
  // Fills the buffer first, so that the blank text found after the move proves that GoTo cleared
  // it.
  t->PutText(1, "JUNK");
  EXPECT_FALSE(t->GoTo(RecFirst));
  EXPECT_TRUE(t->BeginningOfTable);
  EXPECT_FALSE(t->Positioned);
  EXPECT_EQ(t->GetText(1), std::string(10, ' '));
  EXPECT_FALSE(t->GoTo(RecNext));
  EXPECT_TRUE(t->EndOfTable);
  EXPECT_FALSE(t->GoTo(RecLast));
  EXPECT_TRUE(t->EndOfTable);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(HandlerTest, BothEndsKeepTheEdgeRecordCurrent) {
  auto t = Open("ABC");
  EXPECT_TRUE(t->GoTo(RecFirst));
  EXPECT_TRUE(t->Positioned);
  // The move succeeds although there is no record before A. BeginningOfTable and the cleared
  // Positioned are what tell the caller that the edge was hit.
  EXPECT_TRUE(t->GoTo(RecPrevious));
  EXPECT_TRUE(t->BeginningOfTable);
  EXPECT_FALSE(t->Positioned);
  EXPECT_EQ(Current(*t), "A");
  EXPECT_EQ(t->CurrentRecord, 1);

  EXPECT_TRUE(t->GoTo(RecLast));
  EXPECT_EQ(Current(*t), "C");
  // Standing on the last record is not yet the end; the flag comes up only with the move beyond
  // it.
  EXPECT_FALSE(t->EndOfTable);
  t->GoTo(RecNext);
  EXPECT_TRUE(t->EndOfTable);
  EXPECT_EQ(Current(*t), "C");
  EXPECT_EQ(t->CurrentRecord, 3);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(HandlerTest, DeletedRecordsAreSkippedUnlessUseDeleted) {
  auto t = Open("ABCDE", "ABD");
  EXPECT_TRUE(t->GoTo(RecFirst));
  EXPECT_EQ(t->CurrentRecord, 3);
  EXPECT_EQ(Forward(*t), "CE");
  EXPECT_EQ(Backward(*t), "EC");
  t->UseDeleted = true;
  EXPECT_EQ(Forward(*t), "ABCDE");
  EXPECT_EQ(Backward(*t), "EDCBA");
}

TEST_F(HandlerTest, PositiveRequestsSkipTheAcceptanceTest) {
  auto t = Open("ABCDE", "E");
  // Record 5 is deleted and record 4 is rejected by the filter, so both reasons for skipping are
  // tried against a request by number.
  t->Rejected = {"D"};
  EXPECT_TRUE(t->GoTo(5));
  EXPECT_EQ(t->CurrentRecord, 5);
  EXPECT_TRUE(t->IsDeleted());
  EXPECT_TRUE(t->Positioned);
  EXPECT_TRUE(t->GoTo(4));
  EXPECT_EQ(Current(*t), "D");
}

TEST_F(HandlerTest, FilteredRecordsAreSkipped) {
  auto t = Open("ABCDE", "C");
  t->Rejected = {"A", "E"};
  EXPECT_EQ(Forward(*t), "BD");
  EXPECT_EQ(Backward(*t), "DB");
  // Running off either end stays on the last acceptable record.
  t->GoTo(RecLast);
  // From D the search meets only the rejected E and runs out, so it returns to D, not to the
  // physically last record.
  t->GoTo(RecNext);
  EXPECT_TRUE(t->EndOfTable);
  EXPECT_EQ(Current(*t), "D");
  t->GoTo(RecFirst);
  t->GoTo(RecPrevious);
  EXPECT_TRUE(t->BeginningOfTable);
  EXPECT_EQ(Current(*t), "B");
}

TEST_F(HandlerTest, NoAcceptableRecordBlanksTheBuffer) {
  auto t = Open("ABC", "AB");
  t->Rejected = {"C"};
  EXPECT_FALSE(t->GoTo(RecFirst));
  // The flags are the reverse of those for an empty table: RecFirst searches forward and runs off
  // the end, RecLast searches backward and runs off the beginning.
  EXPECT_TRUE(t->EndOfTable);
  EXPECT_EQ(t->GetText(1), std::string(10, ' '));
  t->GoTo(RecLast);
  EXPECT_TRUE(t->BeginningOfTable);
  EXPECT_EQ(t->GetText(1), std::string(10, ' '));
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(HandlerTest, CurrentMovesOnFromAnUnacceptableRecord) {
  auto t = Open("ABC", "B");
  t->GoTo(2);
  // Record 2 was reached by number although it is deleted. RecCurrent does apply the acceptance
  // test, and goes forward to find a record that passes.
  EXPECT_TRUE(t->GoTo(RecCurrent));
  EXPECT_EQ(Current(*t), "C");
}

TEST_F(HandlerTest, SkipByWithoutUseDeletedStepsOverUnacceptableRecords) {
  auto t = Open("ABCDEFG", "BD");
  t->GoTo(RecFirst);
  // The acceptable records are A, C, E, F and G, and only these count as steps: two from A lead
  // over C to E.
  t->SkipBy(2);
  EXPECT_EQ(Current(*t), "E");
  t->SkipBy(-1);
  EXPECT_EQ(Current(*t), "C");
  t->SkipBy(10);
  EXPECT_TRUE(t->EndOfTable);
  EXPECT_EQ(Current(*t), "G");
  t->SkipBy(-10);
  EXPECT_TRUE(t->BeginningOfTable);
  EXPECT_EQ(Current(*t), "A");
  t->GoTo(3);
  // A skip of zero stays on record 3 and does not move to a neighbour.
  t->SkipBy(0);
  EXPECT_EQ(Current(*t), "C");
}

TEST_F(HandlerTest, SkipByWithUseDeletedGoesStraightToTheTarget) {
  auto t = Open("ABCDEFG", "BD");
  t->UseDeleted = true;
  t->Rejected = {"C"};  // not consulted on this path
  t->GoTo(1);
  // Plain arithmetic on record numbers: 1 + 2 gives record 3, which is C in spite of the filter.
  // The next step back lands on the deleted B in the same way.
  t->SkipBy(2);
  EXPECT_EQ(Current(*t), "C");
  EXPECT_FALSE(t->EndOfTable);
  t->SkipBy(-1);
  EXPECT_EQ(Current(*t), "B");
  // The target 102 is cut to the last record, 7, and raises EndOfTable. The skip by -100 is cut to
  // record 1 and has to lower that flag again.
  t->SkipBy(100);
  EXPECT_EQ(Current(*t), "G");
  EXPECT_TRUE(t->EndOfTable);
  t->SkipBy(-100);
  EXPECT_EQ(Current(*t), "A");
  EXPECT_TRUE(t->BeginningOfTable);
  EXPECT_FALSE(t->EndOfTable);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(HandlerTest, IndexFileNameCompletesDirectoryAndExtension) {
  auto t = Open("A");
  // Keeps the closing slash, so that a bare file name can be appended directly.
  const std::string dir = t->Path.substr(0, t->Path.rfind('/') + 1);
  // Spelled as given, so that a new index file is made under that name.
  EXPECT_EQ(t->IndexFileName("names"), dir + "names.NDX");
  // A name that brings its own extension keeps it, and one with a directory is not moved to that
  // of the table.
  EXPECT_EQ(t->IndexFileName("cards.mdx"), dir + "cards.mdx");
  EXPECT_EQ(t->IndexFileName("/x/y/z.ntx"), "/x/y/z.ntx");
}

// ---------------------------------------------------------------------------
// Read-ahead cache

TEST_F(HandlerTest, CacheServesFileOrderReadsFromFewDiskReads) {
  std::string names;
  // The letters repeat after 26 records, so the walk is compared as a whole string and a lost or
  // doubled record shifts the rest.
  for (int i = 0; i < 200; ++i) names += char('A' + i % 26);
  auto t = Open(names);
  t->SetReadAhead(true);
  ASSERT_TRUE(t->ReadAheadOn);
  // The size is rounded down to whole records: 32768 / 14 is 2340, which makes 32760 bytes. The
  // 200 records here need only 2800.
  EXPECT_EQ(t->CacheSize, 32768u / 14 * 14);
  EXPECT_EQ(t->CacheRecords, 32768u / 14);
  const int32_t before = t->Reads;
  EXPECT_EQ(Forward(*t), names);
  // 200 records fit in one fill; the end-of-file probes of the record count do not add reads per record.
  EXPECT_LT(t->Reads - before, 10);
  t->SetReadAhead(false);
  EXPECT_FALSE(t->ReadAheadOn);
  EXPECT_EQ(t->CacheSize, 0u);
}

TEST_F(HandlerTest, CacheIsRefusedWhenNotAllowed) {
  auto t = Open("AB");
  // SetReadAhead then leaves the cache off without an error, so callers have to look at
  // ReadAheadOn.
  t->ReadAheadAllowed = false;
  t->SetReadAhead(true);
  EXPECT_FALSE(t->ReadAheadOn);
}

TEST_F(HandlerTest, CacheHoldsOneRecordWhenARecordIsLongerThanTheCache) {
  const std::vector<FieldSpec> wide = {{"TEXT", 'C', 40000}};
  WriteTable(path_, wide, {Record(wide, {"one"}), Record(wide, {"two"}), Record(wide, {"three"})});
  TcvTableHandler t(path_, kReadWrite);
  ASSERT_EQ(t.ObjType, otTableHandler);
  ASSERT_TRUE(t.OpenTable());
  t.SetReadAhead(true);
  // The record is 40000 bytes plus the deletion mark. Dividing 32768 by that gives zero records,
  // so the cache grows to hold one.
  EXPECT_EQ(t.CacheSize, 40001u);
  EXPECT_EQ(t.CacheRecords, 1u);
  std::string seen;
  for (t.GoTo(RecFirst); !t.EndOfTable; t.GoTo(RecNext)) seen += std::string(TrimRight(t.GetText(1))) + ",";
  EXPECT_EQ(seen, "one,two,three,");
}

TEST_F(HandlerTest, CacheStaysCoherentAfterAWrite) {
  auto t = Open("ABCDEF");
  t->SetReadAhead(true);
  t->GoTo(RecFirst);  // fills the cache with every record
  // Without a filled cache the rest of the test would pass without proving anything about
  // coherence.
  ASSERT_GE(t->CacheStart, 0);
  t->GoTo(3);
  t->PutText(1, "CHANGED");
  ASSERT_TRUE(t->WriteRecord(3));
  // Record 3 is reached again by moving in file order, the way the cache serves, so an old copy
  // left in it would show up as C.
  t->GoTo(RecFirst);
  t->GoTo(RecNext);
  t->GoTo(RecNext);
  EXPECT_EQ(Current(*t), "CHANGED");
  // Appended records are seen too.
  t->BlankRecord();
  t->PutText(1, "G");
  ASSERT_TRUE(t->Append());
  // The names run together: A, B, CHANGED, D, E, F and the appended G.
  EXPECT_EQ(Forward(*t), "ABCHANGEDDEFG");
  // And the file holds what the cache shows.
  TcvTableHandler fresh(path_, kReadWrite);
  ASSERT_TRUE(fresh.OpenTable());
  EXPECT_EQ(Forward(fresh), "ABCHANGEDDEFG");
}

TEST_F(HandlerTest, CacheSeesWritesOfAnotherObject) {
  auto t = Open("ABCD", "", kShared);
  t->SetReadAhead(true);
  // Loads the cache before the other handler writes, so that it holds the old name of record 2.
  t->GoTo(RecFirst);
  TcvTableHandler other(path_, kShared);
  ASSERT_TRUE(other.OpenTable());
  other.GoTo(2);
  other.PutText(1, "X");
  ASSERT_TRUE(other.WriteRecord(2));
  // A record asked for by number comes from the file under sharing.
  t->GoTo(2);
  EXPECT_EQ(Current(*t), "X");
}

TEST_F(HandlerTest, TornLastRecordIsNotRead) {
  auto bytes = TableBytes(kFields, {Rec("A"), Rec("B"), Rec("C")});
  bytes.pop_back();                // the end-of-file mark
  // Of the 14 bytes of record C, 9 remain. A record that is not there in full is left out of
  // RecordCount, so neither the walk nor a cache fill may hand it out.
  bytes.resize(bytes.size() - 5);  // record C only in part
  cvtest::WriteFileBytes(path_, bytes);
  TcvTableHandler t(path_, kReadWrite);
  ASSERT_TRUE(t.OpenTable());
  EXPECT_EQ(t.RecordCount, 2);
  t.SetReadAhead(true);
  EXPECT_EQ(Forward(t), "AB");
  EXPECT_TRUE(errors_.Reports().empty());
}

}  // namespace
