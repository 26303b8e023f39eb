// Table handler in index order: index files, SelectTag, movement through the
// master tag, FindKey, upkeep on writes, CreateIndex, pack and reindex.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "engine/base/strings.h"
#include "engine/index/mdxfile.h"
#include "engine/storage/fileservices.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

using cvtabletest::FieldSpec;
using cvtabletest::HeaderLength;
using cvtabletest::Record;
using cvtabletest::RecordLength;
using cvtabletest::WriteTable;

namespace {

// Checks that a table handler and its index files stay in step when the table is read, searched,
// written, packed and rebuilt in index order. The fixture writes a small DBF of its own into a
// temporary directory, builds T.MDX through CreateIndex and opens it. Tests then watch two views:
// Forward and Backward walk the handler's cursor and give names, while TagContent reads record
// numbers from the tag itself. Handlers are closed before files are changed from outside or a
// tag's content is read back. The error recorder shared through the fixture tells a silent refusal
// from a reported one.
constexpr uint8_t kReadWrite = 0x02;

// Field numbers in the tests count from 1 in this order: NAME is 1, AGE 2, OK 3. A record is 1 +
// 10 + 3 + 1 = 15 bytes, the first being the deletion flag.
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10}, {"AGE", 'N', 3}, {"OK", 'L', 1}};

struct Row {
  std::string Name;
  int Age;
  // Defaults to true so that the two-value rows below can leave it out; a FOR condition on OK then
  // takes in each of them.
  bool Ok = true;
};

// Adds a record filter that turns away names listed in Rejected. GetText gives the field padded
// with blanks to ten characters, so the name is trimmed before the lookup; an empty set accepts
// each record.
class FilteredHandler : public TcvTableHandler {
 public:
  using TcvTableHandler::TcvTableHandler;
  bool AcceptRecord() override { return Rejected.count(std::string(TrimRight(GetText(1)))) == 0; }
  std::set<std::string> Rejected;
};

class OrderTest : public ::testing::Test {
 protected:
  // Deletion is given by name, not by record number, so two rows of the same name would both be
  // flagged. A name that matches no row has no effect.
  void Write(const std::vector<Row>& rows, const std::set<std::string>& deleted = {}) {
    std::vector<std::string> records;
    for (const auto& r : rows)
      records.push_back(Record(kFields, {r.Name, std::to_string(r.Age), r.Ok ? "T" : "F"}, deleted.count(r.Name) > 0));
    WriteTable(path_, kFields, records);
  }
  // Uses EXPECT because ASSERT macros need a function returning void; a handler that failed to
  // open is therefore still returned to the test.
  std::unique_ptr<FilteredHandler> Handler(uint8_t mode = kReadWrite) {
    auto t = std::make_unique<FilteredHandler>(path_, mode);
    EXPECT_EQ(t->ObjType, otTableHandler);
    EXPECT_TRUE(t->OpenTable());
    return t;
  }
  // The table with T.MDX holding NAME (ascending) and AGE (descending), every
  // record indexed, deleted ones too.
  std::unique_ptr<FilteredHandler> Open(const std::vector<Row>& rows, const std::set<std::string>& deleted = {},
                                        uint8_t mode = kReadWrite) {
    Write(rows, deleted);
    auto t = Handler(mode);
    // Builds leave deleted records out unless UseDeleted is on. It is switched off again before
    // the test gets the handler, so deleted records have entries but are skipped in movement.
    t->UseDeleted = true;
    t->CreateIndex("T.MDX", "NAME", "NAME", "", 1, 0);
    t->CreateIndex("T.MDX", "AGE", "AGE", "", 1, 1);
    t->UseDeleted = false;
    // Has to follow both CreateIndex calls, since CreateIndex closes the open index files. No
    // master tag is selected yet: the table is still in file order.
    EXPECT_EQ(t->OpenIndexFile("T.MDX"), 0);
    return t;
  }
  static std::string Current(TcvTableHandler& t) { return std::string(TrimRight(t.GetText(1))); }
  // Moves the handler's own cursor and leaves it at the end, so a test that needs a position must
  // go there again. An empty table gives an empty string, as GoTo(RecFirst) already sets
  // EndOfTable.
  static std::string Forward(TcvTableHandler& t) {
    std::string seen;
    for (t.GoTo(RecFirst); !t.EndOfTable; t.GoTo(RecNext)) seen += Current(t) + ",";
    return seen;
  }
  static std::string Backward(TcvTableHandler& t) {
    std::string seen;
    for (t.GoTo(RecLast); !t.BeginningOfTable; t.GoTo(RecPrevious)) seen += Current(t) + ",";
    return seen;
  }
  // The records of a tag in its order, read from the file by a fresh object.
  std::string TagContent(const std::string& index, const std::string& tag) {
    // A plain handler has no name filter, and reading through KeyRead bypasses the handler's
    // skipping of deleted records. The result is what the tag holds, not what the table shows.
    // Callers destroy their own handler first.
    TcvTableHandler t(path_, kReadWrite);
    EXPECT_TRUE(t.OpenTable());
    EXPECT_EQ(t.OpenIndexFile(index), 0);
    TcvIndexTag* found = t.IndexFileAt(1) ? t.IndexFileAt(1)->FindTag(tag) : nullptr;
    if (!found) return "no tag";
    std::string seen;
    // KeyRead answers a record number; zero or less ends the walk.
    for (int32_t r = found->KeyRead(RecFirst); r > 0; r = found->KeyRead(RecNext)) seen += std::to_string(r) + ",";
    return seen;
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  // Must stay below dir_: members are initialised in declaration order, and the path is taken from
  // the directory.
  std::string path_ = dir_.File("T.DBF");
};

// Record numbers are the positions here, 1 to 5. By NAME they run 2,4,3,5,1; by AGE, descending,
// 4,1,3,2,5. The expected strings in the tests come from these two orders.
const std::vector<Row> kPeople = {{"SMITH", 40}, {"ADAMS", 20}, {"JONES", 30}, {"BAKER", 50}, {"MILLER", 10}};

// ---------------------------------------------------------------------------
// Index files and tags

TEST_F(OrderTest, SelectTagOrdersTheTable) {
  auto t = Open(kPeople);
  EXPECT_TRUE(t->HasIndexOrder());
  // Tag names are matched without regard to case or to blanks at either end. With false as second
  // argument, the selection also moves to the first record of the order.
  EXPECT_EQ(t->SelectTag("name ", false), 1);
  EXPECT_EQ(t->MasterTagName, "NAME");
  EXPECT_FALSE(t->ReadAheadOn);
  EXPECT_EQ(Current(*t), "ADAMS");
  EXPECT_EQ(Forward(*t), "ADAMS,BAKER,JONES,MILLER,SMITH,");
  EXPECT_EQ(Backward(*t), "SMITH,MILLER,JONES,BAKER,ADAMS,");
  EXPECT_EQ(t->SelectTag("  Age", false), 1);
  EXPECT_EQ(Forward(*t), "BAKER,SMITH,JONES,ADAMS,MILLER,");
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(OrderTest, SelectTagWithKeepStaysOnTheRecord) {
  auto t = Open(kPeople);
  t->GoTo(3);  // JONES
  // The tag has to be placed on the current record too. The next move then gives MILLER, the name
  // after JONES, and not BAKER, the record after 3 in the file.
  EXPECT_EQ(t->SelectTag("NAME", true), 1);
  EXPECT_EQ(Current(*t), "JONES");
  t->GoTo(RecNext);
  EXPECT_EQ(Current(*t), "MILLER");
  // An empty name drops the master tag and answers 0. Read-ahead comes back on with file order.
  EXPECT_EQ(t->SelectTag("", true), 0);
  EXPECT_EQ(t->MasterTag, nullptr);
  EXPECT_TRUE(t->ReadAheadOn);
  EXPECT_EQ(Current(*t), "MILLER");
  t->GoTo(RecNext);
  EXPECT_TRUE(t->EndOfTable);  // file order: MILLER is the last record
}

TEST_F(OrderTest, SelectTagOfAnUnknownNameLeavesFileOrderInPlace) {
  auto t = Open(kPeople);
  t->SelectTag("NAME", false);
  t->GoTo(4);
  // A failed selection still drops NAME, but does not move: record 4 stays current even though
  // keep is false. The empty name below succeeds and so goes to record 1.
  EXPECT_EQ(t->SelectTag("NOSUCH", false), -1);
  EXPECT_EQ(t->MasterTag, nullptr);
  EXPECT_TRUE(t->ReadAheadOn);
  EXPECT_EQ(t->CurrentRecord, 4);
  EXPECT_EQ(t->SelectTag("", false), 0);
  EXPECT_EQ(t->CurrentRecord, 1);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(OrderTest, TagByOrdinalCountsOverTheFilesInSlotOrder) {
  auto t = Open(kPeople);
  // Frees the slots so that OTHER.MDX takes the first and T.MDX the second; ordinals 2 and 3 then
  // belong to T.MDX.
  t->CloseIndexFiles();
  t->CreateIndex("OTHER.MDX", "OK", "OK", "", 1, 0);
  EXPECT_EQ(t->OpenIndexFile("OTHER.MDX"), 0);
  EXPECT_EQ(t->OpenIndexFile("T.MDX"), 0);
  ASSERT_NE(t->TagByOrdinal(1), nullptr);
  EXPECT_EQ(t->TagByOrdinal(1)->TagName, "OK");
  // AGE counts before NAME although NAME was created first, so ordinals do not follow the order of
  // creation.
  EXPECT_EQ(t->TagByOrdinal(2)->TagName, "AGE");
  EXPECT_EQ(t->TagByOrdinal(3)->TagName, "NAME");
  EXPECT_EQ(t->TagByOrdinal(4), nullptr);
  EXPECT_EQ(t->TagByOrdinal(0), nullptr);
  // The answer is the slot of the file holding the tag, not the tag's ordinal: NAME is tag 3
  // overall but lies in file 2.
  EXPECT_EQ(t->SelectTag("name", false), 2);
}

TEST_F(OrderTest, OpenIndexFileAnswersAndReports) {
  auto t = Open(kPeople);
  // The name differs from the open file's only in case. An open file and an empty name both answer
  // 1 without a report.
  EXPECT_EQ(t->OpenIndexFile("t.mdx"), 1);  // already open
  EXPECT_EQ(t->OpenIndexFile(""), 1);
  EXPECT_TRUE(errors_.Reports().empty());
  EXPECT_EQ(t->OpenIndexFile("MISSING.MDX"), 2);
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].SubCode, -7);
  EXPECT_EQ(errors_.Reports()[0].Info, t->IndexFileName("MISSING.MDX"));
  errors_.Clear();
  // This file exists, so the answer 2 below cannot come from a missing file as it did above.
  cvtest::WriteFileBytes(dir_.File("T.XYZ"), {1, 2, 3});
  EXPECT_EQ(t->OpenIndexFile("T.XYZ"), 2);
  ASSERT_FALSE(errors_.Reports().empty());
  EXPECT_EQ(errors_.Reports().back().Code, 2);
  errors_.Clear();
  cvtest::WriteFileBytes(dir_.File("BAD.MDX"), std::vector<uint8_t>(100, 0xEE));
  // For a damaged file the answer is the report's own code, unlike the small answers for a file
  // that is not found.
  EXPECT_EQ(t->OpenIndexFile("BAD.MDX"), 2112);
  ASSERT_FALSE(errors_.Reports().empty());
  EXPECT_EQ(errors_.Reports().back().Code, 2112);
  EXPECT_EQ(errors_.Reports().back().Info, t->IndexFileName("BAD.MDX"));
}

TEST_F(OrderTest, ASixtyFourthIndexFileIsClosedAgain) {
  auto t = Open(kPeople);
  t->CloseIndexFiles();
  // Copies of one valid MDX are enough: each slot gets the same two tags, which the ordinal check
  // below relies on.
  const auto bytes = cvtest::ReadFileBytes(dir_.File("T.MDX"));
  for (int i = 1; i <= cvhandler::kMaxIndexFiles + 1; ++i)
    cvtest::WriteFileBytes(dir_.File("I" + std::to_string(i) + ".MDX"), bytes);
  for (int i = 1; i <= cvhandler::kMaxIndexFiles; ++i)
    ASSERT_EQ(t->OpenIndexFile("I" + std::to_string(i) + ".MDX"), 0) << i;
  // The literal name fits a limit of 63 files: I1 to I63 fill the slots and I64 is the first one
  // too many.
  EXPECT_EQ(t->OpenIndexFile("I64.MDX"), 4);
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Code, 4);
  // With two tags in each of 63 files the last valid ordinal is 126. Ordinal 127 would exist only
  // if the refused file had kept its place.
  EXPECT_EQ(t->TagByOrdinal(2 * cvhandler::kMaxIndexFiles + 1), nullptr);
  // The refused file is not held: it can be replaced freely.
  cvtest::WriteFileBytes(dir_.File("I64.MDX"), {0});
}

// ---------------------------------------------------------------------------
// Movement in index order

TEST_F(OrderTest, DeletedAndFilteredRecordsAreSkippedInIndexOrder) {
  auto t = Open(kPeople, {"ADAMS", "MILLER"});
  // Together with the two deleted names this leaves BAKER and JONES, so both ends of the order
  // have to be skipped over.
  t->Rejected = {"SMITH"};
  t->SelectTag("NAME", false);
  EXPECT_EQ(Current(*t), "BAKER");
  EXPECT_EQ(Forward(*t), "BAKER,JONES,");
  EXPECT_EQ(Backward(*t), "JONES,BAKER,");
  t->GoTo(RecLast);
  // Moving off either end sets the flag but keeps the last acceptable record current, here JONES
  // and below BAKER.
  t->GoTo(RecNext);
  EXPECT_TRUE(t->EndOfTable);
  EXPECT_EQ(Current(*t), "JONES");
  t->GoTo(RecFirst);
  t->GoTo(RecPrevious);
  EXPECT_TRUE(t->BeginningOfTable);
  EXPECT_EQ(Current(*t), "BAKER");
  t->UseDeleted = true;
  t->Rejected.clear();
  EXPECT_EQ(Forward(*t), "ADAMS,BAKER,JONES,MILLER,SMITH,");
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(OrderTest, PositiveRequestsResynchroniseTheTag) {
  auto t = Open(kPeople, {"JONES"});
  t->SelectTag("NAME", false);
  EXPECT_TRUE(t->GoTo(3));  // JONES, deleted: taken as asked
  EXPECT_EQ(Current(*t), "JONES");
  // The tag stood on ADAMS after the selection. Had GoTo(3) not moved it to JONES, this step would
  // give BAKER.
  t->GoTo(RecNext);
  EXPECT_EQ(Current(*t), "MILLER");
  // JONES lies between MILLER and BAKER but is deleted: it can be reached by number, while a
  // relative move passes over it.
  t->GoTo(RecPrevious);
  EXPECT_EQ(Current(*t), "BAKER");
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(OrderTest, EmptyTableInIndexOrder) {
  auto t = Open({});
  t->SelectTag("NAME", false);
  EXPECT_FALSE(t->GoTo(RecFirst));
  EXPECT_TRUE(t->BeginningOfTable);
  EXPECT_TRUE(t->EndOfTable);
  // With no record to load, the buffer reads as blanks of the full field width.
  EXPECT_EQ(t->GetText(1), std::string(10, ' '));
  t->GoTo(RecNext);
  EXPECT_TRUE(t->EndOfTable);
  t->SkipBy(3);
  EXPECT_TRUE(t->EndOfTable);
  // SkipBy is tried with UseDeleted off and on, because the two settings treat records differently
  // when counting.
  t->UseDeleted = true;
  t->SkipBy(-3);
  EXPECT_TRUE(t->BeginningOfTable);
  EXPECT_FALSE(t->FindKey("A"));
  EXPECT_TRUE(t->EndOfTable);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(OrderTest, SkipByInIndexOrder) {
  auto t = Open(kPeople, {"BAKER", "MILLER"});
  t->Rejected = {"JONES"};      // SkipBy with UseDeleted does not ask the filter
  t->SelectTag("NAME", false);  // ADAMS
  // Only acceptable records count: from ADAMS one step passes BAKER (deleted), JONES (rejected)
  // and MILLER (deleted) to reach SMITH.
  t->SkipBy(1);
  EXPECT_EQ(Current(*t), "SMITH");
  t->SkipBy(-1);
  EXPECT_EQ(Current(*t), "ADAMS");
  t->SkipBy(5);
  EXPECT_TRUE(t->EndOfTable);
  EXPECT_EQ(Current(*t), "SMITH");

  t->UseDeleted = true;
  t->GoTo(RecFirst);  // ADAMS
  // Two steps from ADAMS pass BAKER and land on JONES, which the filter rejects; deleted records
  // count as steps now.
  t->SkipBy(2);
  EXPECT_EQ(Current(*t), "JONES");
  EXPECT_FALSE(t->EndOfTable);
  t->SkipBy(1);
  EXPECT_EQ(Current(*t), "MILLER");
  // Three steps back from MILLER land exactly on the first entry, which does not set
  // BeginningOfTable. Only overshooting does, as with the skip by -10 below.
  t->SkipBy(-3);
  EXPECT_EQ(Current(*t), "ADAMS");
  EXPECT_FALSE(t->BeginningOfTable);
  t->SkipBy(10);
  EXPECT_EQ(Current(*t), "SMITH");
  EXPECT_TRUE(t->EndOfTable);
  t->SkipBy(-10);
  EXPECT_EQ(Current(*t), "ADAMS");
  EXPECT_TRUE(t->BeginningOfTable);
  // The tag moved along: the next move in index order goes on from there.
  t->UseDeleted = false;
  t->Rejected.clear();
  t->GoTo(RecNext);
  EXPECT_EQ(Current(*t), "JONES");
  EXPECT_TRUE(errors_.Reports().empty());
}

// ---------------------------------------------------------------------------
// Key search

TEST_F(OrderTest, FindKeyModes) {
  auto t = Open({{"SMITH", 40}, {"ADAMS", 20}, {"SMYTHE", 30}, {"JONES", 50}});
  t->SelectTag("NAME", false);
  // Without ExactMatch a text key matches by its beginning, and the first match in tag order is
  // taken: SMITH before SMYTHE.
  EXPECT_TRUE(t->FindKey("SM"));
  EXPECT_TRUE(t->Found);
  EXPECT_EQ(Current(*t), "SMITH");
  EXPECT_TRUE(t->Positioned);
  EXPECT_TRUE(t->FindKey("SMY"));
  EXPECT_EQ(Current(*t), "SMYTHE");
  EXPECT_TRUE(t->FindKey("JONES"));

  t->ExactMatch = true;
  EXPECT_FALSE(t->FindKey("SM"));
  EXPECT_TRUE(t->EndOfTable);
  EXPECT_EQ(Current(*t), "SMYTHE");  // the last record
  EXPECT_TRUE(t->FindKey("SMITH"));
  EXPECT_EQ(Current(*t), "SMITH");
  EXPECT_TRUE(t->FindKey("SMITH   "));  // blanks pad a text key

  // Stay on miss: the nearest following record.
  t->ExactMatch = false;
  t->StayOnMiss = true;
  // K falls between JONES and SMITH, so the record after the gap becomes current. The answer is
  // still false; a caller must not read the position as a match.
  EXPECT_FALSE(t->FindKey("K"));
  EXPECT_FALSE(t->EndOfTable);
  EXPECT_EQ(Current(*t), "SMITH");
  // No key follows ZZZ, so even with StayOnMiss there is nothing to stay on and EndOfTable is set.
  EXPECT_FALSE(t->FindKey("ZZZ"));
  EXPECT_TRUE(t->EndOfTable);
  EXPECT_FALSE(t->Found);
  t->ExactMatch = true;
  // The two switches combine: SMITH only begins with SM and so is no match, yet it is the nearest
  // following record.
  EXPECT_FALSE(t->FindKey("SM"));
  EXPECT_EQ(Current(*t), "SMITH");
  EXPECT_FALSE(t->EndOfTable);

  t->StayOnMiss = false;
  t->ExactMatch = false;
  EXPECT_FALSE(t->FindKey("K"));
  EXPECT_TRUE(t->EndOfTable);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(OrderTest, FindKeySkipsUnacceptableRecords) {
  auto t = Open({{"SMITH", 40}, {"SMALL", 20}, {"TAYLOR", 30}}, {"SMALL"});
  t->SelectTag("NAME", false);
  // The tag order is SMALL, SMITH, TAYLOR. The first hit is passed over, and the next record has
  // to be tested against the key again: SMITH meets SM here, but not SMA below.
  EXPECT_TRUE(t->FindKey("SM"));  // SMALL is deleted: SMITH still begins with SM
  EXPECT_EQ(Current(*t), "SMITH");
  EXPECT_FALSE(t->FindKey("SMA"));
  EXPECT_TRUE(t->EndOfTable);
  t->StayOnMiss = true;
  t->Rejected = {"SMITH"};
  // The nearest following record must be acceptable as well: SMALL is deleted and SMITH rejected,
  // which leaves TAYLOR.
  EXPECT_FALSE(t->FindKey("SMA"));
  EXPECT_EQ(Current(*t), "TAYLOR");
  EXPECT_FALSE(t->EndOfTable);
}

TEST_F(OrderTest, FindKeyOnANumericTag) {
  auto t = Open(kPeople);
  t->SelectTag("AGE", false);
  EXPECT_TRUE(t->FindKey("30"));
  EXPECT_EQ(Current(*t), "JONES");
  EXPECT_FALSE(t->FindKey("3"));  // numeric keys never match partially
}

TEST_F(OrderTest, FindKeyWithoutMasterTagGoesToTheEnd) {
  auto t = Open(kPeople);
  EXPECT_FALSE(t->FindKey("SMITH"));
  EXPECT_TRUE(t->EndOfTable);
  // A miss in file order ends on the last record of the file, MILLER.
  EXPECT_EQ(t->CurrentRecord, 5);
}

// ---------------------------------------------------------------------------
// Upkeep on writes

TEST_F(OrderTest, AppendAndRewriteKeepEveryTagInStep) {
  auto t = Open(kPeople);
  t->SelectTag("NAME", false);
  // Clears the buffer of the record read before; otherwise fields the test does not set would
  // carry over into the new record.
  t->BlankRecord();
  t->PutText(1, "CARTER");
  t->PutNumber(2, 25);
  ASSERT_TRUE(t->Append());
  EXPECT_EQ(t->CurrentRecord, 6);
  EXPECT_FALSE(t->EndOfTable);
  // CARTER sorts between BAKER and JONES, so JONES is next only if the append moved the master tag
  // to the new entry.
  t->GoTo(RecNext);
  EXPECT_EQ(Current(*t), "JONES");  // the tag stands on the new record
  // Rename SMITH to AARON and make him the oldest.
  t->GoTo(1);
  t->PutText(1, "AARON");
  t->PutNumber(2, 99);
  ASSERT_TRUE(t->WriteRecord(1));
  EXPECT_TRUE(t->BeginningOfTable);  // the first entry of NAME now
  EXPECT_EQ(Forward(*t), "AARON,ADAMS,BAKER,CARTER,JONES,MILLER,");
  // The handler is destroyed first, so TagContent sees what reached the file.
  t.reset();
  EXPECT_EQ(TagContent("T.MDX", "NAME"), "1,2,4,6,3,5,");
  // AGE was not the master tag, yet it has to follow as well: 99, 50, 30, 25, 20, 10 belong to
  // records 1, 4, 3, 6, 2, 5.
  EXPECT_EQ(TagContent("T.MDX", "AGE"), "1,4,3,6,2,5,");
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(OrderTest, RewritesWithoutKeyChangeLeaveTheTags) {
  auto t = Open(kPeople);
  t->GoTo(2);
  // OK is in neither tag's key, so both entries of record 2 remain valid.
  t->PutLogical(3, false);
  ASSERT_TRUE(t->WriteRecord(2));
  t.reset();
  EXPECT_EQ(TagContent("T.MDX", "NAME"), "2,4,3,5,1,");
}

TEST_F(OrderTest, ForConditionFollowsTheRecord) {
  Write(kPeople);
  auto t = Handler();
  // The fourth argument is the FOR condition: only records whose OK is true get an entry.
  t->CreateIndex("F.MDX", "OKNAME", "NAME", "OK", 1, 0);
  ASSERT_EQ(t->OpenIndexFile("F.MDX"), 0);
  t->SelectTag("OKNAME", false);
  t->GoTo(3);  // JONES
  t->PutLogical(3, false);
  ASSERT_TRUE(t->WriteRecord(3));  // leaves the order: no report
  t->GoTo(2);
  t->PutLogical(3, false);
  ASSERT_TRUE(t->WriteRecord(2));
  EXPECT_EQ(Forward(*t), "BAKER,MILLER,SMITH,");
  // Record 3 has no entry at this point, but its FOR condition explains that, so going to it is
  // not reported. A record that should have an entry and lacks one is reported.
  t->GoTo(3);
  t->PutLogical(3, true);
  ASSERT_TRUE(t->WriteRecord(3));
  EXPECT_EQ(Forward(*t), "BAKER,JONES,MILLER,SMITH,");
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(OrderTest, RefusedIndexLockStopsTheWrite) {
  auto t = Open(kPeople, {}, 0x42);
  t->SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
  auto other = Handler(0x42);
  other->SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
  ASSERT_EQ(other->OpenIndexFile("T.MDX"), 0);
  ASSERT_TRUE(other->LockIndexFiles());
  const uint16_t retry = cvLockRetrySeconds;
  // With no retry time the refusal comes at once. The setting is global, so it is put back before
  // the next ASSERT, which could leave the test early.
  cvLockRetrySeconds = 0;
  t->GoTo(1);
  t->PutText(1, "ZED");
  EXPECT_FALSE(t->WriteRecord(1));
  EXPECT_FALSE(t->Append());
  cvLockRetrySeconds = retry;
  ASSERT_EQ(errors_.Reports().size(), 2u);
  EXPECT_EQ(errors_.Reports()[0].Code, 33);
  EXPECT_EQ(errors_.Reports()[0].SubCode, 2222);
  EXPECT_EQ(errors_.Reports()[0].Info, t->IndexFileAt(1)->Disk->Name);
  // The index lock is refused before the append changes the table, so the count stays at 5.
  EXPECT_EQ(t->RecordCount, 5);
  other->UnlockIndexFiles();
  errors_.Clear();
  ASSERT_TRUE(t->WriteRecord(1));
  EXPECT_FALSE(t->IndexFileAt(1)->Disk->Locked);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(OrderTest, AWriteLeavesAnIndexLockItDidNotTake) {
  auto t = Open(kPeople, {}, 0x42);
  t->SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
  TcvIndexFile* file = t->IndexFileAt(1);
  // A write must release only the locks it took. Freeing one held by the caller would open the
  // index to others in the middle of the caller's work.
  ASSERT_TRUE(file->LockIndex());  // held by its owner before the write
  t->GoTo(1);
  t->PutText(1, "ZED");
  ASSERT_TRUE(t->WriteRecord(1));
  EXPECT_TRUE(file->Disk->Locked);
  EXPECT_TRUE(file->Disk->UnlockRange());
  ASSERT_TRUE(t->WriteRecord(1));
  EXPECT_FALSE(file->Disk->Locked);  // one it took itself goes again
}

TEST_F(OrderTest, SetLockProtocolReachesTheIndexFiles) {
  auto t = Open(kPeople, {}, 0x42);
  // Set after the index file was opened, so the handler has to pass the protocol on to files
  // already open.
  t->SetLockProtocol(uint8_t(TcvLokProtocol::ClipLock));
  EXPECT_EQ(t->IndexFileAt(1)->Disk->Protocol, uint8_t(TcvLokProtocol::ClipLock));
  // Under ClipLock a key search locks the index files and every move unlocks them.
  t->SelectTag("NAME", false);
  EXPECT_TRUE(t->FindKey("JO"));
  EXPECT_FALSE(t->IndexFileAt(1)->Disk->Locked);
}

// ---------------------------------------------------------------------------
// Creating, packing and rebuilding

TEST_F(OrderTest, CreateIndexArguments) {
  Write(kPeople);
  auto t = Handler();
  // Quotes and outer blanks are stripped from the file name, and case does not matter: this tag
  // ends up in the same file as the others. Blanks inside the expression are removed too.
  t->CreateIndex(" \"c.mdx\" ", "DESC", "NAME + STR(AGE)", "", 1, 1);
  // A fifth argument of 0 makes the tag unique; 1 allows repeated keys.
  t->CreateIndex("C.MDX", "UNIQ", "OK", "", 0, 0);
  // The last argument sets the direction: 0 and 7 give an ascending tag, 1, 8 and 5 a descending
  // one.
  t->CreateIndex("C.MDX", "GEN", "NAME", ".NOT. DELETED()", 1, 7);
  t->CreateIndex("C.MDX", "GENDESC", "NAME", "", 1, 8);
  t->CreateIndex("C.MDX", "ODD", "NAME", "", 1, 5);
  t->CreateIndex("C.MDX", "A_VERY_LONG_NAME_OF_MORE_THAN_31_CHARS", "NAME", "", 1, 0);
  EXPECT_EQ(t->ReadAheadOn, false);
  ASSERT_EQ(t->OpenIndexFile("C.MDX"), 0);
  TcvIndexFile* f = t->IndexFileAt(1);
  // Six tags were asked for; the one whose name is too long is missing, and its failure did not
  // harm the five before it.
  ASSERT_EQ(f->TagCount(), 5);
  TcvIndexTag* desc = f->FindTag("DESC");
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->KeyExpr, "NAME+STR(AGE)");
  EXPECT_FALSE(desc->Ascending);
  EXPECT_FALSE(desc->Unique);
  EXPECT_TRUE(f->FindTag("UNIQ")->Unique);
  EXPECT_TRUE(f->FindTag("GEN")->Ascending);
  EXPECT_EQ(f->FindTag("GEN")->ForExpr, ".NOT.DELETED()");
  EXPECT_FALSE(f->FindTag("GENDESC")->Ascending);
  EXPECT_FALSE(f->FindTag("ODD")->Ascending);
  // The unique tag holds one entry per key value; the descending one runs backwards.
  t->SelectTag("UNIQ", false);
  int n = 0;
  for (t->GoTo(RecFirst); !t->EndOfTable; t->GoTo(RecNext)) ++n;
  // OK is true in all five rows, so the unique tag has one key value and a walk visits one record.
  EXPECT_EQ(n, 1);
  t->SelectTag("DESC", false);
  EXPECT_EQ(Forward(*t), "SMITH,MILLER,JONES,BAKER,ADAMS,");
  // The tag name longer than 31 characters was dropped: "Tag Field is Empty".
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Code, 5117);
  EXPECT_EQ(errors_.Reports()[0].SubCode, 5114);
  EXPECT_EQ(errors_.Reports()[0].Info, "Tag Field is Empty");
}

TEST_F(OrderTest, CreateIndexClosesTheOpenIndexFiles) {
  auto t = Open(kPeople);
  t->SelectTag("NAME", false);
  // Even a new tag in another file closes T.MDX and drops the master tag, so a caller has to open
  // its index files and select its tag again afterwards.
  t->CreateIndex("D.MDX", "X", "NAME", "", 1, 0);
  EXPECT_EQ(t->MasterTag, nullptr);
  EXPECT_EQ(t->IndexFileAt(1), nullptr);
  EXPECT_FALSE(t->HasIndexOrder());
}

TEST_F(OrderTest, CreateIndexFailures) {
  Write(kPeople);
  auto t = Handler();
  // The empty tag name is refused before the file is created, which the check on E.MDX shows.
  t->CreateIndex("E.MDX", "", "NAME", "", 1, 0);
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Info, "Tag Field is Empty");
  EXPECT_FALSE(cvfs::Exists(dir_.File("E.MDX")));
  errors_.Clear();
  t->CreateIndex("E.XYZ", "T", "NAME", "", 1, 0);
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Code, 2);
  EXPECT_EQ(errors_.Reports()[0].SubCode, -7);
  EXPECT_EQ(errors_.Reports()[0].Info, t->IndexFileName("E.XYZ"));
  errors_.Clear();
  cvtest::WriteFileBytes(dir_.File("BAD.MDX"), std::vector<uint8_t>(100, 0xEE));
  t->CreateIndex("BAD.MDX", "T", "NAME", "", 1, 0);
  ASSERT_FALSE(errors_.Reports().empty());
  EXPECT_EQ(errors_.Reports().back().Code, 2112);
  EXPECT_EQ(errors_.Reports().back().Info, t->IndexFileName("BAD.MDX"));
}

TEST_F(OrderTest, PackRebuildsTheIndexes) {
  auto t = Open(kPeople, {"SMITH", "JONES"});
  t->SelectTag("NAME", false);
  EXPECT_TRUE(t->PackRecords());
  EXPECT_EQ(t->RecordCount, 3);
  // The selection outlives the rebuild, and the cursor goes to the first record of the order.
  EXPECT_EQ(t->MasterTag->TagName, "NAME");
  EXPECT_EQ(Current(*t), "ADAMS");
  EXPECT_EQ(Forward(*t), "ADAMS,BAKER,MILLER,");
  t.reset();
  // Packing renumbers the records: ADAMS, BAKER and MILLER become 1, 2 and 3. Old numbers left in
  // a tag would point at wrong records or past the end.
  EXPECT_EQ(TagContent("T.MDX", "NAME"), "1,2,3,");
  EXPECT_EQ(TagContent("T.MDX", "AGE"), "2,1,3,");
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(OrderTest, PackWithoutDeletedRecordsLeavesTheIndexes) {
  auto t = Open(kPeople);
  const auto before = cvtest::ReadFileBytes(dir_.File("T.MDX"));
  EXPECT_TRUE(t->PackRecords());
  t.reset();
  // Compares the whole file, so even a rebuild with the same entries would show if it laid out a
  // single byte differently.
  EXPECT_EQ(cvtest::ReadFileBytes(dir_.File("T.MDX")), before);
}

TEST_F(OrderTest, RebuildAllIndexesFollowsTheTable) {
  auto t = Open(kPeople);
  t->SelectTag("NAME", false);
  t.reset();
  // Records changed behind the index's back.
  auto bytes = cvtest::ReadFileBytes(path_);
  const size_t h = HeaderLength(kFields), r = RecordLength(kFields);
  // Byte 0 of a record is the deletion flag, so NAME begins at h + 1. Record 4 begins three record
  // lengths after the header.
  bytes[h + 1] = 'A';      // SMITH becomes AMITH
  bytes[h + 3 * r] = '*';  // BAKER deleted
  cvtest::WriteFileBytes(path_, bytes);
  t = Handler();
  ASSERT_EQ(t->OpenIndexFile("T.MDX"), 0);
  t->SelectTag("NAME", false);
  // Open had indexed deleted records, but this handler has UseDeleted off, so the rebuild drops
  // the entry of BAKER.
  t->RebuildAllIndexes();
  EXPECT_EQ(t->MasterTag->TagName, "NAME");
  EXPECT_EQ(Current(*t), "ADAMS");
  EXPECT_EQ(Forward(*t), "ADAMS,AMITH,JONES,MILLER,");
  t.reset();
  EXPECT_EQ(TagContent("T.MDX", "NAME"), "2,1,3,5,");  // the deleted record is left out
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(OrderTest, ScanInIndexOrderWithFlag16) {
  auto t = Open(kPeople);
  t->SelectTag("NAME", false);
  // Adding 16 makes the scan follow the master tag instead of the file. E is the fourth letter in
  // both BAKER and JONES, so the answer is 4 either way and only rec tells the orders apart.
  t->ScanFlags = 16 | 1;
  uint16_t field = 1;
  int32_t rec = 0;
  EXPECT_EQ(t->ScanForValue("E", field, 0, rec), 4);  // BAKER comes first by name
  EXPECT_EQ(rec, 4);
  t->ScanFlags = 1;
  rec = 0;
  EXPECT_EQ(t->ScanForValue("E", field, 0, rec), 4);  // JONES comes first in the file
  EXPECT_EQ(rec, 3);
  // A scan in file order under a master tag must leave the tag selected and read-ahead off, and
  // place the tag on the record found.
  EXPECT_EQ(t->MasterTag->TagName, "NAME");
  EXPECT_FALSE(t->ReadAheadOn);
  t->GoTo(RecNext);  // the tag stands on JONES
  EXPECT_EQ(Current(*t), "MILLER");
}

}  // namespace

namespace {

TEST_F(OrderTest, ARecordMissingFromItsOrderIsReported) {
  auto t = Open(kPeople);
  t.reset();
  {
    TcvDBFFile plain(path_, kReadWrite);  // writes without the index
    ASSERT_TRUE(plain.OpenTable());
    plain.BlankRecord();
    plain.PutText(1, "NEWMAN");
    ASSERT_TRUE(plain.Append());
  }
  t = Handler();
  ASSERT_EQ(t->OpenIndexFile("T.MDX"), 0);
  t->SelectTag("NAME", false);
  // The record is still loaded and the answer is true; the missing entry shows only in the report.
  EXPECT_TRUE(t->GoTo(6));
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Code, 2112);
  EXPECT_EQ(errors_.Reports()[0].SubCode, 5211);
  EXPECT_EQ(Current(*t), "NEWMAN");
}

}  // namespace

namespace {

// Watches the index file's whole-file lock while a rebuild reports progress.
class LockWatchingHandler : public TcvTableHandler {
 public:
  using TcvTableHandler::TcvTableHandler;
  void StatusHook(int32_t a, int32_t, int32_t) override {
    // Only progress calls of these two kinds are counted; the others say nothing about the lock
    // here.
    if (a != 1 && a != 2) return;
    ++Calls;
    if (IndexFileAt(1) && !IndexFileAt(1)->Disk->WholeFileLocked) ++Unlocked;
  }
  int Calls = 0;
  int Unlocked = 0;
};

TEST_F(OrderTest, MovesUnderClipLockLeaveTheRebuildsLock) {
  // Makes the table and T.MDX, then closes them at once so that the watching handler can open them
  // itself.
  Open(kPeople).reset();
  LockWatchingHandler t(path_, 0x42);
  ASSERT_TRUE(t.OpenTable());
  t.SetLockProtocol(uint8_t(TcvLokProtocol::ClipLock));
  ASSERT_EQ(t.OpenIndexFile("T.MDX"), 0);
  t.SelectTag("NAME", false);
  t.RebuildAllIndexes();
  // Without this check a rebuild that reported no progress would pass, since Unlocked would stay
  // 0. Moves under ClipLock release index locks, and the rebuild's own lock has to survive them
  // until it is done.
  EXPECT_GT(t.Calls, 0);
  EXPECT_EQ(t.Unlocked, 0);
  EXPECT_FALSE(t.IndexFileAt(1)->Disk->Locked);
  EXPECT_EQ(Forward(t), "ADAMS,BAKER,JONES,MILLER,SMITH,");
  EXPECT_TRUE(errors_.Reports().empty());
}

}  // namespace

// A build leaves deleted records out; recalling one must bring it into every
// tag, although no key field changed.
TEST_F(OrderTest, RecallAfterARebuildPutsTheRecordIntoTheTags) {
  Write(kPeople, {"JONES"});
  auto t = Handler();
  t->CreateIndex("R.MDX", "NAME", "NAME", "", 1, 0);
  ASSERT_EQ(t->OpenIndexFile("R.MDX"), 0);
  t->SelectTag("NAME", false);
  // JONES would be absent here even with an entry, as deleted records are skipped; the checks
  // after the recall are the ones that prove the insertion.
  EXPECT_EQ(Forward(*t), "ADAMS,BAKER,MILLER,SMITH,");
  t->GoTo(3);
  // Only the deletion flag changes. A write that compared old and new keys alone would see no
  // difference and leave JONES without an entry.
  ASSERT_TRUE(t->RecallRecord());
  EXPECT_EQ(Forward(*t), "ADAMS,BAKER,JONES,MILLER,SMITH,");
  t.reset();
  EXPECT_EQ(TagContent("R.MDX", "NAME"), "2,4,3,5,1,");
  EXPECT_TRUE(errors_.Reports().empty());
}

// The record filter decides what the table shows, not what its indexes hold.
TEST_F(OrderTest, BuildsIndexRecordsTheFilterRejects) {
  Write(kPeople);
  auto t = Handler();
  // Set before CreateIndex and kept through RebuildAllIndexes, so both ways of building are tried
  // with the filter active.
  t->Rejected = {"JONES"};
  t->CreateIndex("R.MDX", "NAME", "NAME", "", 1, 0);
  ASSERT_EQ(t->OpenIndexFile("R.MDX"), 0);
  t->SelectTag("NAME", false);
  t->RebuildAllIndexes();
  EXPECT_EQ(Forward(*t), "ADAMS,BAKER,MILLER,SMITH,");
  t.reset();
  // Record 3 is in the tag although Forward did not show it: an index that followed the filter
  // would lack entries for handlers with another filter or none.
  EXPECT_EQ(TagContent("R.MDX", "NAME"), "2,4,3,5,1,");
  EXPECT_TRUE(errors_.Reports().empty());
}
