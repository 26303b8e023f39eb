// TCorvaneDataSet's core: names, opening, the field definitions, record count
// and number, bookmarks, the engine error routine, filtering and formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/expr/evaluator.h"
#include "engine/storage/fileservices.h"
#include "engine/storage/tablebuilder.h"
#include "tests/dataset/dataset_support.h"
#include "tests/table/table_files.h"

using cvtabletest::FieldSpec;
using dscore::Raised;

namespace {

// The N field holds the record's own number, so a test can tell from the values alone which
// records a walk visited.
const std::vector<FieldSpec> kNames = {{"NAME", 'C', 10}, {"N", 'N', 3}};

// Records "R1" .. "Rn" with N = their number; those in `deleted` marked.
void WriteNumbered(const std::string& path, int n, const std::vector<int>& deleted = {}) {
  std::vector<std::string> records;
  for (int i = 1; i <= n; ++i) {
    const bool marked = std::find(deleted.begin(), deleted.end(), i) != deleted.end();
    records.push_back(cvtabletest::Record(kNames, {"R" + std::to_string(i), std::to_string(i)}, marked));
  }
  cvtabletest::WriteTable(path, kNames, records);
}

// Walks the dataset through its public moves, so filter and deleted-record settings apply. It
// leaves the dataset at Eof, and each name is followed by one blank, the last one too.
std::string Names(TCorvaneDataSet& ds) {
  std::string s;
  for (ds.First(); !ds.Eof(); ds.Next()) s += ds.FieldByName("NAME").AsString() + " ";
  return s;
}

// Gives each test its own directory. Datasets local to a test body are destroyed before this
// member, so their files are closed by the time the directory goes.
class CoreTest : public ::testing::Test {
 protected:
  cvtest::TempDir dir_;
};

// The extension .DBF is added only to a name without one: CUSTOMER.TXT stays as it is, and an
// empty name stays empty and is refused. A slash at the end of the directory makes no difference.
TEST_F(CoreTest, TableAndDirectoryNamesFormTheFullName) {
  WriteNumbered(dir_.File("CUSTOMER.DBF"), 2);
  WriteNumbered(dir_.File("CUSTOMER.TXT"), 1);
  struct Case {
    std::string Directory, Table, TableAfter, Raised;
  };
  const std::string missing = dir_.File("NOTHERE.DBF");
  const std::vector<Case> cases = {
      {dir_.Path(), "CUSTOMER", "CUSTOMER.DBF", ""},
      {dir_.Path() + "/", "CUSTOMER", "CUSTOMER.DBF", ""},
      {dir_.Path(), "customer", "customer.DBF", ""},  // the file system's spelling is found
      {dir_.Path(), "CUSTOMER.TXT", "CUSTOMER.TXT", ""},
      {"", dir_.File("CUSTOMER"), dir_.File("CUSTOMER.DBF"), ""},
      {dir_.Path(), "NOTHERE", "NOTHERE.DBF", "Cannot find file " + missing},
      {dir_.Path(), "", "", "Table name missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Directory + " | " + c.Table);
    TCorvaneDataSet ds;
    ds.SetDatabaseName(c.Directory);
    ds.SetTableName(c.Table);
    EXPECT_EQ(Raised([&] { ds.Open(); }), c.Raised);
    // The name is read after Open and also after a failed one: NOTHERE has become NOTHERE.DBF
    // although no such file exists.
    EXPECT_EQ(ds.TableName(), c.TableAfter);
    EXPECT_EQ(ds.Active(), c.Raised.empty());
  }
  // An empty directory: the bare name, relative to the current directory.
  dscore::InDirectory here(dir_.Path());
  // Declared after the directory guard and so destroyed before it: the dataset with its relative
  // name is gone before the current directory changes back.
  TCorvaneDataSet ds;
  ds.SetTableName("CUSTOMER");
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(Raised([&] { ds.SetTableName("OTHER"); }), "Cannot perform this operation on an open dataset");
}

TEST_F(CoreTest, AFileThatIsNoTableRaisesTheEngineReportAndStaysClosed) {
  cvtest::WriteFileBytes(dir_.File("BAD.DBF"), std::vector<uint8_t>(64, 0x47));
  TCorvaneDataSet ds;
  ds.SetDatabaseName(dir_.Path());
  ds.SetTableName("BAD");
  const std::string message = Raised([&] { ds.Open(); });
  // Only the start is compared, as the rest of the message follows the two blanks. The dataset
  // writes "Subcode" and two blanks, unlike the "SubCode" and comma of FormatErrorMessage.
  EXPECT_EQ(message.rfind("Corvane Error 1001, Subcode 1204  ", 0), 0u) << message;
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.Handler(), nullptr);
}

TEST_F(CoreTest, AFileOpenOnlyForReadingMakesTheDatasetReadOnly) {
  WriteNumbered(dir_.File("T.DBF"), 2);
  cvfs::DenyWriteForTests(dir_.File("T.DBF"), true);
  TCorvaneDataSet ds;
  ds.SetDatabaseName(dir_.Path());
  ds.SetTableName("T");
  // Asks for write access outright, so the read-only state seen after Open can only come from the
  // file.
  ds.SetReadOnly(false);
  ds.Open();
  EXPECT_TRUE(ds.ReadOnly());
  EXPECT_FALSE(ds.CanModify());
  ds.SetReadOnly(false);  // the file still cannot be written
  EXPECT_TRUE(ds.ReadOnly());
  EXPECT_EQ(Raised([&] { ds.Edit(); }), "Cannot modify a read-only dataset");
  ds.Close();
  cvfs::DenyWriteForTests(dir_.File("T.DBF"), false);
  // Opening the write-protected file had turned ReadOnly on. It is cleared here, while the dataset
  // is closed, so that the next Open can show that a writable file leaves it off.
  ds.SetReadOnly(false);
  ds.Open();
  EXPECT_FALSE(ds.ReadOnly());
  EXPECT_TRUE(ds.CanModify());
  ds.SetReadOnly(true);
  EXPECT_TRUE(ds.ReadOnly());
  ds.SetReadOnly(false);
  EXPECT_FALSE(ds.ReadOnly());
}

// For N fields without decimals the width picks the type: 4 gives Smallint, 5 and 9 give Integer,
// 10 gives Float. With decimals the field is Float, as MONEY shows. A string's Size is its width
// plus one, so NAME with 40 has 41.
TEST_F(CoreTest, FieldDefinitionsFollowTheTypeLetters) {
  {
    cvtest::ErrorRecorder errors;
    TcvTableBuilder b(dir_.File("TYPES.DBF"), TcvDBFTypes::DBaseIV);
    for (const FieldSpec& f : std::vector<FieldSpec>{{"NAME", 'C', 40},
                                                     {"PIC", 'P', 10},
                                                     {"SMALL", 'N', 4},
                                                     {"MID", 'N', 5},
                                                     {"NINE", 'N', 9},
                                                     {"WIDE", 'N', 10},
                                                     {"MONEY", 'N', 10, 2},
                                                     {"RATE", 'F', 8, 1},
                                                     {"BORN", 'D', 8},
                                                     {"OK", 'L', 1},
                                                     {"NOTE", 'M', 10},
                                                     {"RAW", 'B', 10},
                                                     {"OLE", 'G', 10},
                                                     {"COUNT", 'I', 4},
                                                     {"STAMP", 'T', 8},
                                                     {"CASH", 'Y', 8}})
      ASSERT_TRUE(b.AddField(f.Name, f.Type, f.Length, f.Decimals));
    ASSERT_TRUE(b.WriteTable());
  }
  using T = cvdb::TFieldType;
  struct Def {
    std::string Name;
    T Type;
    int32_t Size, FieldNo;
  };
  // P and Y are left out; the others keep their positions as field numbers.
  const std::vector<Def> want = {
      {"NAME", T::String, 41, 1},   {"SMALL", T::Smallint, 0, 3},  {"MID", T::Integer, 0, 4},
      {"NINE", T::Integer, 0, 5},   {"WIDE", T::Float, 0, 6},      {"MONEY", T::Float, 0, 7},
      {"RATE", T::Float, 0, 8},     {"BORN", T::Date, 0, 9},       {"OK", T::Boolean, 0, 10},
      {"NOTE", T::Memo, 0, 11},     {"RAW", T::Blob, 0, 12},       {"OLE", T::Blob, 0, 13},
      {"COUNT", T::Integer, 0, 14}, {"STAMP", T::DateTime, 0, 15},
  };
  TCorvaneDataSet ds;
  ds.SetDatabaseName(dir_.Path());
  ds.SetTableName("TYPES");
  ds.Open();
  // Stops the test on a wrong count, since the loop below indexes the definitions by the expected
  // list. Sixteen fields less PIC and CASH make 14.
  ASSERT_EQ(ds.FieldDefs().Count(), int32_t(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    const cvdb::TFieldDef& d = ds.FieldDefs()[int32_t(i)];
    EXPECT_EQ(d.Name, want[i].Name);
    EXPECT_EQ(d.DataType, want[i].Type) << d.Name;
    EXPECT_EQ(d.Size, want[i].Size) << d.Name;
    // Field numbers count the table's fields, not the definitions: PIC is second and left out, so
    // SMALL is definition 1 but field number 3.
    EXPECT_EQ(d.FieldNo, want[i].FieldNo) << d.Name;
    EXPECT_FALSE(d.Required);
    EXPECT_EQ(ds.FieldByName(want[i].Name).FieldNo(), want[i].FieldNo);
  }
  EXPECT_EQ(ds.FindField("PIC"), nullptr);
  EXPECT_EQ(ds.FindField("CASH"), nullptr);
}

TEST_F(CoreTest, AVisualFoxProDoubleIsAFloatField) {
  // B of 8 bytes holds a double; 2.5 as its IEEE bytes.
  const std::vector<FieldSpec> fields = {{"AMOUNT", 'B', 8}};
  // A stored record starts with its deletion flag, here a blank for a live record, so the double
  // begins at byte 1.
  std::string record(1, ' ');
  uint8_t bytes[8];
  cvbytes::PutF64LE(bytes, 2.5);
  record.append(reinterpret_cast<const char*>(bytes), 8);
  cvtabletest::WriteTable(dir_.File("VFP.DBF"), fields, {record});
  auto ds = dscore::OpenDataSet(dir_.Path(), "VFP");
  EXPECT_EQ(ds->FieldByName("AMOUNT").DataType(), cvdb::TFieldType::Float);
  EXPECT_EQ(ds->FieldByName("AMOUNT").AsFloat(), 2.5);
}

// RecordCount gives the records in the file, not those a walk will visit: 10 against 7 with
// records 2, 5 and 9 marked. Code that sizes a loop by it must allow for that while UseDeleted is
// off.
TEST_F(CoreTest, TheRecordCountIncludesDeletedRecords) {
  WriteNumbered(dir_.File("T.DBF"), 10, {2, 5, 9});
  auto ds = dscore::OpenDataSet(dir_.Path(), "T");
  EXPECT_EQ(ds->RecordCount(), 10);
  EXPECT_EQ(Names(*ds), "R1 R3 R4 R6 R7 R8 R10 ");
  ds->Close();
  EXPECT_EQ(Raised([&] { ds->RecordCount(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(Raised([&] { ds->RecNo(); }), "Cannot perform this operation on a closed dataset");
  ds->SetUseDeleted(true);
  ds->Open();
  EXPECT_EQ(Names(*ds), "R1 R2 R3 R4 R5 R6 R7 R8 R9 R10 ");
  ds->Last();
  EXPECT_EQ(ds->RecNo(), 10);
  EXPECT_FALSE(ds->CurrentRecordDeleted());
  ds->SetRecNo(9);
  EXPECT_EQ(ds->RecNo(), 9);
  EXPECT_TRUE(ds->CurrentRecordDeleted());
}

// A bookmark is the record number in ten characters, right-aligned, plus a zero byte. The
// alignment lets text order agree with number order: padded, 9 sorts before 10, while the bare
// texts "9" and "10" would sort the other way round.
TEST_F(CoreTest, BookmarksAreRecordNumbersRightAligned) {
  WriteNumbered(dir_.File("T.DBF"), 42);
  auto ds = dscore::OpenDataSet(dir_.Path(), "T");
  auto at = [&](int32_t n) {
    ds->SetRecNo(n);
    return ds->GetBookmark();
  };
  // Each call moves the dataset, which ends on record 10, so the GotoBookmark below really has to
  // move to reach record 42.
  const cvdb::TBookmark b42 = at(42), b9 = at(9), b10 = at(10);
  // The length is passed because the text ends in a zero byte that the bookmark must contain;
  // without it the string would stop at ten characters.
  const std::string text42("        42\0", 11);
  EXPECT_EQ(b42, cvdb::TBookmark(text42.begin(), text42.end()));
  struct Case {
    cvdb::TBookmark A, B;
    int32_t Want;
  };
  for (const Case& c :
       std::vector<Case>{{b9, b10, -1}, {b10, b9, 1}, {b9, b9, 0}, {{}, {}, 0}, {{}, b9, -1}, {b9, {}, 1}})
    EXPECT_EQ(ds->CompareBookmarks(c.A, c.B), c.Want);
  ds->GotoBookmark(b42);
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "R42");
  EXPECT_TRUE(ds->BookmarkValid(b9));
  // One text is no number and the other lies past the 42 records. Both are refused before the
  // position changes, which the last check of the test confirms by still finding R42.
  for (const std::string& bad : {std::string("       abc"), std::string("       999")}) {
    const cvdb::TBookmark b(bad.begin(), bad.end());
    EXPECT_FALSE(ds->BookmarkValid(b));
    EXPECT_EQ(Raised([&] { ds->GotoBookmark(b); }), "Bookmark is invalid for table T.DBF");
  }
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "R42");
}

// The engine reports through its handler, and the dataset turns the kept report into an exception.
// OnCorvaneError runs in between with the code by reference: setting it to 0 drops the exception,
// while another value such as 7 neither drops it nor changes the code in the message.
TEST_F(CoreTest, EngineReportsBecomeCorvaneErrorsUnlessTheHookClearsTheCode) {
  WriteNumbered(dir_.File("T.DBF"), 3);
  auto ds = dscore::OpenDataSet(dir_.Path(), "T");
  const std::string table = ds->Handler()->Name;
  // A record number past the table: the engine reports 1002 / 1207.
  EXPECT_EQ(Raised([&] { ds->SetRecNo(9); }), "Corvane Error 1002, Subcode 1207  " + table);
  EXPECT_EQ(ds->LastErrorText(), "Corvane Error 1002, Subcode 1207  " + table);

  std::vector<std::string> seen;
  ds->OnCorvaneError = [&](int32_t& code, int32_t info, std::string_view text) {
    seen.push_back(std::to_string(code) + "/" + std::to_string(info) + "/" + std::string(text));
    code = 0;
  };
  EXPECT_EQ(Raised([&] { ds->SetRecNo(9); }), "");
  // One failing move calls the hook exactly once. The assertion also guards the access to seen[0].
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "1002/1207/" + table);
  // The engine went on with its own failure: no record there, the dataset still browses.
  EXPECT_EQ(Names(*ds), "R1 R2 R3 ");

  // A changed code is still reported, by the engine's own code.
  ds->OnCorvaneError = [](int32_t& code, int32_t, std::string_view) { code = 7; };
  EXPECT_EQ(Raised([&] { ds->SetRecNo(9); }), "Corvane Error 1002, Subcode 1207  " + table);
  ds->OnCorvaneError = nullptr;

  // A negative subcode asks for the run-time error of the code; a notice
  // (subcode -7) is kept but not raised.
  ds->Handler()->Error(213, -1, nullptr);
  EXPECT_EQ(Raised([&] { ds->RecordCount(); }), "ERunError 213");
  ds->Handler()->Error(1004, scInform, "Invalid number in field T->N (x)");
  // The notice passes without an exception, so LastErrorText is where a caller can still find it.
  EXPECT_EQ(Raised([&] { ds->RecordCount(); }), "");
  EXPECT_EQ(ds->LastErrorText(), "Corvane Error 1004, Subcode -7  Invalid number in field T->N (x)");
}

TEST_F(CoreTest, TheFilterEventSeesTheRecordBeingTested) {
  WriteNumbered(dir_.File("T.DBF"), 6);
  auto ds = dscore::OpenDataSet(dir_.Path(), "T");
  std::vector<cvdb::TDataSetState> states;
  // The event reads fields through the dataset it is given, and these show the record under test,
  // not the current one. Recording the state on each call lets the test check that it was Filter
  // throughout.
  ds->OnFilterRecord = [&](cvdb::TDataSet& d, bool& accept) {
    states.push_back(d.State());
    accept = d.FieldByName("N").AsInteger() % 2 == 0;
  };
  EXPECT_TRUE(ds->IsSequenced());
  EXPECT_EQ(Names(*ds), "R1 R2 R3 R4 R5 R6 ");
  // Assigning the event is not enough: until SetFiltered(true) it is never called, all six records
  // show and the dataset stays sequenced.
  EXPECT_TRUE(states.empty());
  ds->SetFiltered(true);
  EXPECT_FALSE(ds->IsSequenced());
  EXPECT_EQ(Names(*ds), "R2 R4 R6 ");
  // Without this check the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(states.empty());
  for (auto s : states) EXPECT_EQ(s, cvdb::TDataSetState::Filter);
  EXPECT_EQ(ds->State(), cvdb::TDataSetState::Browse);
  // What the event throws comes out of the move, after the engine is done.
  ds->OnFilterRecord = [](cvdb::TDataSet&, bool&) { throw cvdb::EDatabaseError("no filter today"); };
  EXPECT_EQ(Raised([&] { ds->First(); }), "no filter today");
  // The state must return to Browse after a throwing event too, or the dataset would be left in
  // Filter.
  EXPECT_EQ(ds->State(), cvdb::TDataSetState::Browse);
}

TEST_F(CoreTest, TheFormulaEventMayAnswerForTheEvaluator) {
  WriteNumbered(dir_.File("T.DBF"), 1);
  auto ds = dscore::OpenDataSet(dir_.Path(), "T");
  std::string asked;
  // The evaluator asks this event before it works out an expression itself. For "MINE" the event
  // fills in result and type and sets both flags, and that answer is used. For "NAME" it touches
  // none of them, so the evaluator reads the field.
  ds->OnFormula = [&](std::string_view who, std::string_view st, std::string& rsl, char& typ, bool& chg, bool& tf) {
    asked = std::string(who) + ":" + std::string(st);
    if (st == "MINE") {
      rsl = "ANSWER";
      typ = 'C';
      chg = true;
      tf = true;
    }
  };
  bool chg = false;
  char typ = 0;
  std::string result;
  ASSERT_TRUE(Evaluate(ds->Handler(), "TAG", "MINE", chg, typ, result));
  EXPECT_EQ(asked, "TAG:MINE");
  EXPECT_EQ(result, "ANSWER");
  EXPECT_EQ(typ, 'C');
  EXPECT_TRUE(chg);
  result.clear();
  ASSERT_TRUE(Evaluate(ds->Handler(), "TAG", "NAME", chg, typ, result));
  EXPECT_EQ(asked, "TAG:NAME");
  // The evaluator gives the field at its full stored width of 10, blanks included, whereas
  // AsString on the same field gives "R1".
  EXPECT_EQ(result, "R1        ");
}

TEST_F(CoreTest, CalculatedFieldsLiveInTheirBufferSlots) {
  WriteNumbered(dir_.File("T.DBF"), 3);
  TCorvaneDataSet ds;
  ds.SetDatabaseName(dir_.Path());
  ds.SetTableName("T");
  // The field is added before Open, and the table's own fields are still created beside it. The
  // dataset owns it, and the reference serves to read it during the walk.
  auto& twice = ds.AddField(std::make_unique<cvdb::TIntegerField>());
  twice.FieldName = "TWICE";
  twice.FieldKind = cvdb::TFieldKind::Calculated;
  ds.OnCalcFields = [&](cvdb::TDataSet& d) {
    // Record 2 is left out on purpose: its TWICE must read as null, not as the 2 worked out for
    // record 1, so a calculated value must not linger from one record to the next.
    if (d.FieldByName("N").AsInteger() != 2) d.FieldByName("TWICE").SetAsInteger(2 * d.FieldByName("N").AsInteger());
  };
  ds.Open();
  std::string seen;
  for (ds.First(); !ds.Eof(); ds.Next())
    seen += twice.IsNull() ? std::string("null ") : std::to_string(twice.AsInteger()) + " ";
  EXPECT_EQ(seen, "2 null 6 ");
  EXPECT_EQ(ds.FieldByName("N").FieldNo(), 2);  // the table's own fields are made besides
}

TEST_F(CoreTest, TheHandlerTakesThePropertiesAtOpenAndAtOnce) {
  WriteNumbered(dir_.File("T.DBF"), 2);
  TCorvaneDataSet ds;
  ds.SetDatabaseName(dir_.Path());
  ds.SetTableName("T");
  ds.SetLockProtocol(TcvLokProtocol::DB4Lock);
  ds.SetUserID(77);
  ds.SetUseDeleted(true);
  ds.Exclusive = true;
  ds.Open();
  // The handler exists only while the dataset is open, so this reference must not be used after a
  // Close.
  TcvDataSetTable& t = *ds.Handler();
  EXPECT_EQ(t.Protocol, uint8_t(TcvLokProtocol::DB4Lock));
  EXPECT_EQ(t.UpdateUser, 77);
  EXPECT_TRUE(t.UseDeleted);
  EXPECT_TRUE(t.AutoLock);
  EXPECT_EQ(t.Mode, 0x12);
  EXPECT_TRUE(t.ReadAheadOn);  // file order: the handler reads ahead
  // With the dataset open, each of these setters must reach the handler at once, without a reopen.
  ds.SetLockProtocol(TcvLokProtocol::ClipLock);
  ds.SetUserID(5);
  ds.SetUseDeleted(false);
  EXPECT_EQ(t.Protocol, uint8_t(TcvLokProtocol::ClipLock));
  EXPECT_EQ(t.UpdateUser, 5);
  EXPECT_FALSE(t.UseDeleted);
}

}  // namespace
