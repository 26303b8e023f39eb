// TCorvaneDataSet's field values, blob streams and editing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/storage/tablebuilder.h"
#include "tests/dataset/dataset_support.h"
#include "tests/table/table_files.h"

using cvtabletest::FieldSpec;
using dscore::Raised;

namespace {

// Gives a test its own temporary folder and the two views the checks rest on: the dataset, which
// shows values by its reading rules, and Stored, which shows the bytes in the file. A test writes
// a table first, then opens it. Datasets are locals of the test body, so they are gone before the
// folder member is destroyed.
class FieldsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TCorvaneDataSet> Open(const std::string& table, bool useDeleted = false) {
    return dscore::OpenDataSet(dir_.Path(), table, useDeleted);
  }
  // A new table of the flavour with the fields (memo fields get a memo file).
  void Build(const std::string& table, TcvDBFTypes flavour, const std::vector<FieldSpec>& fields) {
    // ASSERT_TRUE returns from the function it stands in, which is why Build has to be void.
    TcvTableBuilder b(dir_.File(table), flavour);
    for (const FieldSpec& f : fields) ASSERT_TRUE(b.AddField(f.Name, f.Type, f.Length, f.Decimals));
    ASSERT_TRUE(b.WriteTable());
  }
  // Byte 0 of the result is the deletion flag, so the first field starts at offset 1 and later
  // ones after the widths before them.
  std::string Stored(const std::string& table, int32_t k) { return dscore::StoredRecord(dir_.File(table), k); }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;  // what the engine reports outside a dataset
};

// Blank text and dates that can't be read come back as null, while leading blanks in text are
// kept.
TEST_F(FieldsTest, TextAndDatesReadByTheDatasetsRules) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 40}, {"BORN", 'D', 8}};
  cvtabletest::WriteTable(
      dir_.File("T.DBF"), fields,
      {cvtabletest::Record(fields, {"Smith", "20000229"}), cvtabletest::Record(fields, {"", "20010229"}),
       cvtabletest::Record(fields, {"  Jo", ""}), cvtabletest::Record(fields, {"Ann", "2000 229"})});
  auto ds = Open("T");
  struct Want {
    std::string Name, Born;  // "<null>" for null
  };
  // 2000 is a leap year and 2001 is not, so 20000229 is a date and 20010229 is null. "2000 229"
  // has a blank where a digit must stand, so it is null too.
  const std::vector<Want> want = {{"Smith", "2000-02-29"}, {"<null>", "<null>"}, {"  Jo", "<null>"}, {"Ann", "<null>"}};
  // Keeps null apart from an empty string, which AsString alone would not show.
  auto shown = [](cvdb::TField& f) { return f.IsNull() ? std::string("<null>") : f.AsString(); };
  size_t i = 0;
  for (ds->First(); !ds->Eof(); ds->Next(), ++i) {
    // Stops before want[i] is read past its end if the dataset shows more records than were
    // written.
    ASSERT_LT(i, want.size());
    EXPECT_EQ(shown(ds->FieldByName("NAME")), want[i].Name);
    EXPECT_EQ(shown(ds->FieldByName("BORN")), want[i].Born);
  }
  // One more than the column's width of 40.
  EXPECT_EQ(ds->FieldByName("NAME").Size(), 41);
  // A null date is stored as 8 blanks; a date as yyyymmdd.
  ds->First();
  ds->Edit();
  ds->FieldByName("BORN").Clear();
  ds->Post();
  // BORN starts at 41: one flag byte plus the 40 of NAME.
  EXPECT_EQ(Stored("T.DBF", 1).substr(41, 8), "        ");
  ds->Edit();
  ds->FieldByName("BORN").SetAsString("1999-12-31");
  ds->Post();
  EXPECT_EQ(Stored("T.DBF", 1).substr(41, 8), "19991231");
}

// Ties tell the rounding rules apart: 2.5 gives 2 and 3.5 gives 4, where rounding halves away from
// zero would give 3 and 4, and -3 for -2.5.
TEST_F(FieldsTest, NumbersRoundToTheNearestIntegerTiesToEven) {
  const std::vector<FieldSpec> fields = {{"AMOUNT", 'N', 5, 1}, {"WIDE", 'N', 12}};
  // 123456789012 is beyond a 32-bit integer, but a double holds it exactly, so WIDE can be
  // compared with ==.
  cvtabletest::WriteTable(dir_.File("T.DBF"), fields,
                          {cvtabletest::Record(fields, {"2.5", "123456789012"}),
                           cvtabletest::Record(fields, {"3.5", ""}), cvtabletest::Record(fields, {"-2.5", "-5"})});
  // An integer field object of the caller's on the float column.
  TCorvaneDataSet ds;
  ds.SetDatabaseName(dir_.Path());
  ds.SetTableName("T");
  // The fields are added before Open and tied to their columns by FieldName. The dataset takes
  // over the object, so the test keeps only a reference. The cast holds because the object passed
  // in is a TIntegerField.
  auto& amount = static_cast<cvdb::TIntegerField&>(ds.AddField(std::make_unique<cvdb::TIntegerField>()));
  amount.FieldName = "AMOUNT";
  auto& wide = ds.AddField(std::make_unique<cvdb::TFloatField>());
  wide.FieldName = "WIDE";
  ds.Open();
  std::vector<int32_t> rounded;
  std::vector<double> wides;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    rounded.push_back(amount.AsInteger());
    wides.push_back(wide.AsFloat());  // blank reads as 0
  }
  EXPECT_EQ(rounded, (std::vector<int32_t>{2, 4, -2}));
  EXPECT_EQ(wides, (std::vector<double>{123456789012.0, 0, -5}));
}

// A memo of 300 bytes, read whole and in chunks; a write of 10 bytes over a
// memo of 50 leaves 10.
TEST_F(FieldsTest, BlobStreamsReadInChunksAndWriteFromThePosition) {
  Build("M.DBF", TcvDBFTypes::DBaseIV, {{"NAME", 'C', 10}, {"NOTE", 'M', 10}});
  auto ds = Open("M");
  std::string text300;
  // The alphabet repeats every 26 bytes, so text read from a wrong offset would mostly differ from
  // what was written.
  for (int i = 0; i < 300; ++i) text300 += char('a' + i % 26);
  ds->Append();
  ds->FieldByName("NAME").SetAsString("one");
  ds->FieldByName("NOTE").SetAsString(text300);
  ds->Post();
  {
    auto s = ds->CreateBlobStream(ds->FieldByName("NOTE"), cvdb::TBlobStreamMode::Read);
    std::vector<char> buf(400);
    EXPECT_EQ(s->Read(buf.data(), 300), 300);
    EXPECT_EQ(std::string(buf.data(), 300), text300);
    // At the end of the stream a read returns 0 and does not raise.
    EXPECT_EQ(s->Read(buf.data(), 300), 0);
    s->Seek(0, cvdb::soBeginning);
    std::vector<int32_t> chunks;
    // The loop swallows the first 0 it gets. The read after it records another, showing that the
    // end stays the end.
    for (int32_t n; (n = s->Read(buf.data(), 100)) > 0;) chunks.push_back(n);
    chunks.push_back(s->Read(buf.data(), 100));
    EXPECT_EQ(chunks, (std::vector<int32_t>{100, 100, 100, 0}));
    // Seek returns the new position: 300 - 10 = 290.
    EXPECT_EQ(s->Seek(-10, cvdb::soEnd), 290);
  }
  // Outside edit state a stream may only read.
  EXPECT_EQ(Raised([&] { ds->CreateBlobStream(ds->FieldByName("NOTE"), cvdb::TBlobStreamMode::ReadWrite); }),
            "Dataset not in edit or insert mode");

  ds->Edit();
  ds->FieldByName("NOTE").SetAsString(std::string(50, 'x'));
  ds->Post();
  // Post went back to browsing, so a writable stream needs a new Edit.
  ds->Edit();
  {
    // The inner block destroys the stream before Post runs.
    auto s = ds->CreateBlobStream(ds->FieldByName("NOTE"), cvdb::TBlobStreamMode::ReadWrite);
    EXPECT_EQ(s->Size(), 50);
    // A write ends the memo at the position it reaches: 0 + 10 = 10, so the other 40 bytes of the
    // old text are dropped.
    EXPECT_EQ(s->Write("0123456789", 10), 10);
    EXPECT_EQ(s->Size(), 10);
  }
  ds->Post();
  EXPECT_EQ(ds->FieldByName("NOTE").AsString(), "0123456789");
  // Opens the table a second time through the engine, so the size comes from the files and not
  // from the dataset's buffers. Field numbers count from 1, so NOTE is 2.
  TcvDBFFile t(dir_.File("M.DBF"), 0x40);
  ASSERT_TRUE(t.OpenTable() && t.GoTo(1));
  EXPECT_EQ(t.MemoSize(2), 10u);
}

// Every kind of field through Append/Post and Edit/Post, checked through the
// dataset after reopening and as the bytes the file holds.
TEST_F(FieldsTest, EveryFieldTypeMakesTheRoundTripInEachFlavour) {
  struct Flavour {
    TcvDBFTypes Type;
    std::string Table;
    bool Blobs;  // B and G memo fields
  };
  const std::vector<FieldSpec> base = {{"NAME", 'C', 20}, {"SMALL", 'N', 3}, {"COUNT", 'N', 7}, {"PRICE", 'N', 8, 2},
                                       {"BORN", 'D', 8},  {"OK", 'L', 1},    {"NOTE", 'M', 10}};
  for (const Flavour& fl : std::vector<Flavour>{{TcvDBFTypes::DBaseIII, "D3.DBF", false},
                                                {TcvDBFTypes::DBaseIV, "D4.DBF", true},
                                                {TcvDBFTypes::FoxPro2, "FP.DBF", true}}) {
    SCOPED_TRACE(fl.Table);
    std::vector<FieldSpec> fields = base;
    // The dBase III table gets only the base fields, and the write and the checks below skip these
    // three by the same flag.
    if (fl.Blobs) {
      fields.push_back({"RATE", 'F', 6, 3});
      fields.push_back({"RAW", 'B', 10});
      fields.push_back({"OLE", 'G', 10});
    }
    Build(fl.Table, fl.Type, fields);
    // The length is given because the first byte is a NUL, at which a plain C string would end.
    // The bytes also hold 1A 1A, the pair that closes a dBase III memo, so a reader that stopped
    // there would lose the rest.
    const std::string binary("\x00\x01\xFF\x1A\x1A bytes", 10);
    // Derives each value from n, so the checks can work it out again. For n = 7: COUNT 7000, PRICE
    // 7.25, BORN 2024-02-17, OK true, RATE 0.875. The fractions fit the columns' decimals and are
    // exact in binary, so the doubles compare equal. 10 + n must stay a day of February.
    auto write = [&](TCorvaneDataSet& ds, const std::string& name, int32_t n, const std::string& note) {
      ds.FieldByName("NAME").SetAsString(name);
      ds.FieldByName("SMALL").SetAsInteger(n);
      ds.FieldByName("COUNT").SetAsInteger(n * 1000);
      ds.FieldByName("PRICE").SetAsFloat(n + 0.25);
      ds.FieldByName("BORN").SetAsString("2024-02-" + std::to_string(10 + n));
      ds.FieldByName("OK").SetAsBoolean(n % 2 == 1);
      ds.FieldByName("NOTE").SetAsString(note);
      if (fl.Blobs) {
        ds.FieldByName("RATE").SetAsFloat(n / 8.0);
        ds.FieldByName("RAW").SetAsString(binary + name);
        ds.FieldByName("OLE").SetAsString(name + binary);
      }
    };
    {
      // This dataset is destroyed at the end of the block, so the checks below read what reached
      // the files.
      auto ds = Open(fl.Table);
      for (int32_t n = 1; n <= 3; ++n) {
        ds->Append();
        write(*ds, "card " + std::to_string(n), n, "note " + std::to_string(n));
        ds->Post();
      }
      ds->SetRecNo(2);
      ds->Edit();
      write(*ds, "changed", 7, std::string(700, 'n'));  // grows past one block
      ds->Post();
    }
    auto ds = Open(fl.Table);
    EXPECT_EQ(ds->RecordCount(), 3);
    int32_t n = 0;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      ++n;
      // Record 2 was rewritten with 7; records 1 and 3 still hold their own number.
      const int32_t v = n == 2 ? 7 : n;
      const std::string name = n == 2 ? "changed" : "card " + std::to_string(n);
      EXPECT_EQ(ds->FieldByName("NAME").AsString(), name);
      EXPECT_EQ(ds->FieldByName("SMALL").AsInteger(), v);
      EXPECT_EQ(ds->FieldByName("COUNT").AsInteger(), v * 1000);
      EXPECT_EQ(ds->FieldByName("PRICE").AsFloat(), v + 0.25);
      EXPECT_EQ(ds->FieldByName("BORN").AsString(), "2024-02-" + std::to_string(10 + v));
      EXPECT_EQ(ds->FieldByName("OK").AsBoolean(), v % 2 == 1);
      EXPECT_EQ(ds->FieldByName("NOTE").AsString(), n == 2 ? std::string(700, 'n') : "note " + std::to_string(n));
      if (fl.Blobs) {
        EXPECT_EQ(ds->FieldByName("RATE").AsFloat(), v / 8.0);
        EXPECT_EQ(ds->FieldByName("RAW").AsString(), binary + name);
        EXPECT_EQ(ds->FieldByName("OLE").AsString(), name + binary);
      }
    }
    EXPECT_EQ(n, 3);
    // The record as stored: text left-aligned, numbers right-aligned, the date, the flag.
    const std::string r = Stored(fl.Table, 2);
    // The widths add up to 48: the flag, NAME, SMALL, COUNT, PRICE, BORN and OK. The comparison
    // stops before NOTE, whose column does not hold the memo's text.
    EXPECT_EQ(r.substr(0, 1 + 20 + 3 + 7 + 8 + 8 + 1), " changed               7   7000    7.2520240217T");
  }
}

TEST_F(FieldsTest, VisualFoxProBinaryFieldsMakeTheRoundTrip) {
  const std::vector<FieldSpec> fields = {{"COUNT", 'I', 4}, {"AMOUNT", 'B', 8}, {"STAMP", 'T', 8}};
  // The binary forms follow the field, whatever the version byte says.
  cvtabletest::WriteTable(dir_.File("V.DBF"), fields, {});
  {
    auto ds = Open("V");
    ds->Append();
    ds->FieldByName("COUNT").SetAsInteger(-42);
    // 0.1 has no exact binary form, so it comes back equal only if the eight bytes of the double
    // are kept as they are.
    ds->FieldByName("AMOUNT").SetAsFloat(0.1);
    ds->FieldByName("STAMP").SetAsString("2002-05-01 11:19:44.999");
    ds->Post();
    ds->Append();  // everything left null
    ds->Post();
  }
  auto ds = Open("V");
  ds->First();
  EXPECT_EQ(ds->FieldByName("COUNT").AsInteger(), -42);
  EXPECT_EQ(ds->FieldByName("AMOUNT").AsFloat(), 0.1);
  EXPECT_EQ(ds->FieldByName("STAMP").AsString(), "2002-05-01 11:19:44.999");
  const std::string r = Stored("V.DBF", 1);
  // STAMP starts at 13: the flag, 4 bytes of COUNT and 8 of AMOUNT. Its first four bytes are the
  // day.
  EXPECT_EQ(cvbytes::GetU32LE(reinterpret_cast<const uint8_t*>(r.data()) + 13), 2452396u);  // the Julian day
  // The last four bytes are the milliseconds since midnight: 11:19:44 is 40784 seconds, and .999
  // makes 40784999.
  EXPECT_EQ(cvbytes::GetU32LE(reinterpret_cast<const uint8_t*>(r.data()) + 17), 40784999u);
  ds->Next();
  // A number left unset reads as 0, while an unset time stamp can still be told apart as null.
  EXPECT_EQ(ds->FieldByName("COUNT").AsInteger(), 0);
  EXPECT_TRUE(ds->FieldByName("STAMP").IsNull());
}

// Callers pass and get UTF-8, while the file holds one byte for each character: é is 82, ß is E1
// and ñ is A4.
TEST_F(FieldsTest, TextIsStoredInCodePage437) {
  Build("U.DBF", TcvDBFTypes::DBaseIII, {{"NAME", 'C', 12}, {"NOTE", 'M', 10}});
  auto ds = Open("U");
  ds->Append();
  ds->FieldByName("NAME").SetAsString("Café Straße");
  ds->FieldByName("NOTE").SetAsString("Año ñ");
  ds->Post();
  // The literal is split after E1 because the e that follows is a hex digit and would be taken
  // into the escape.
  EXPECT_EQ(Stored("U.DBF", 1).substr(1, 12),
            "Caf\x82 Stra\xE1"
            "e ");
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "Café Straße");
  EXPECT_EQ(ds->FieldByName("NOTE").AsString(), "Año ñ");
  const std::vector<uint8_t> memo = cvtest::ReadFileBytes(dir_.File("U.DBT"));
  const std::string stored = "A\xA4o \xA4\x1A\x1A";
  // The first memo starts at byte 512, after the header block, and 1A 1A closes it.
  EXPECT_EQ(std::string(memo.begin() + 512, memo.begin() + 512 + long(stored.size())), stored);
  // Cut by the characters the field stores, never inside one.
  ds->Edit();
  // Twelve é take 24 bytes in UTF-8 but only 12 as stored, so twelve of them fill NAME. Counting
  // UTF-8 bytes would leave six.
  ds->FieldByName("NAME").SetAsString("ééééééééééééé");
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "éééééééééééé");
  // A character the code page lacks is refused, naming the field.
  const std::string refused = Raised([&] { ds->FieldByName("NAME").SetAsString("5 €"); });
  EXPECT_NE(refused.find("NAME"), std::string::npos) << refused;
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "Café Straße");
}

TEST_F(FieldsTest, DeletingTheLastVisibleRecordLeavesThePreviousOne) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 4}};
  cvtabletest::WriteTable(
      dir_.File("T.DBF"), fields,
      {cvtabletest::Record(fields, {"A"}), cvtabletest::Record(fields, {"B"}), cvtabletest::Record(fields, {"C"})});
  auto ds = Open("T");
  auto name = [&] { return ds->FieldByName("NAME").AsString(); };
  ds->First();
  ds->Delete();  // the next visible record takes its place
  EXPECT_EQ(name(), "B");
  // C is record 3 with nothing after it, so the dataset steps back to B, record 2.
  ds->Last();
  ds->Delete();
  EXPECT_EQ(name(), "B");
  EXPECT_EQ(ds->RecNo(), 2);
  // A and C are already marked, so no visible record is left on either side of B.
  ds->Delete();
  EXPECT_TRUE(ds->IsEmpty());
  // The count includes deleted records, which stay in the file with a * in their flag byte.
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(Stored("T.DBF", 1)[0], '*');
  EXPECT_EQ(Stored("T.DBF", 3)[0], '*');
  // With deleted records shown, the deleted record stays current.
  auto all = Open("T", true);
  all->Last();
  all->Delete();
  EXPECT_EQ(all->RecNo(), 3);
  EXPECT_TRUE(all->CurrentRecordDeleted());
}

TEST_F(FieldsTest, AFailedPostKeepsTheStateAndTheValues) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 10}};
  cvtabletest::WriteTable(dir_.File("T.DBF"), fields, {cvtabletest::Record(fields, {"A"})});
  auto ds = Open("T");
  // Another object of this process holds the append lock.
  TcvTableHandler other(dir_.File("T.DBF"), 0x42);
  ASSERT_TRUE(other.OpenTable());
  ASSERT_TRUE(other.LockAppend());
  const uint16_t retry = cvLockRetrySeconds;
  // With no seconds to retry, Post fails at once instead of waiting for a lock this same thread
  // holds. The setting is global, so the old value is put back once the second Post is through.
  cvLockRetrySeconds = 0;
  ds->Append();
  ds->FieldByName("NAME").SetAsString("typed");
  const std::string message = Raised([&] { ds->Post(); });
  // rfind from position 0 tests only the start of the message, so the wording after the codes is
  // left open.
  EXPECT_EQ(message.rfind("Corvane Error 33, Subcode 1112  ", 0), 0u) << message;
  EXPECT_EQ(ds->State(), cvdb::TDataSetState::Insert);
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "typed");
  other.ReleaseLock();
  // The same Post is repeated without typing anything again, which works only because the failed
  // one kept the insert state and the buffer.
  ds->Post();
  cvLockRetrySeconds = retry;
  EXPECT_EQ(ds->State(), cvdb::TDataSetState::Browse);
  EXPECT_EQ(ds->RecordCount(), 2);
  EXPECT_EQ(Stored("T.DBF", 2), " typed     ");
}

TEST_F(FieldsTest, WritingNeedsAnEditStateAndAWritableField) {
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 10}};
  cvtabletest::WriteTable(dir_.File("T.DBF"), fields, {cvtabletest::Record(fields, {"A"})});
  auto ds = Open("T");
  EXPECT_EQ(Raised([&] { ds->FieldByName("NAME").SetAsString("x"); }), "Dataset not in edit or insert mode");
  ds->FieldByName("NAME").ReadOnly = true;
  // Edit comes first so that the refusal is due to the field and not to the state.
  ds->Edit();
  EXPECT_EQ(Raised([&] { ds->FieldByName("NAME").SetAsString("x"); }), "Field 'NAME' cannot be modified");
  ds->Cancel();
  // Validation sees the new value and may refuse it.
  ds->FieldByName("NAME").ReadOnly = false;
  std::string seen;
  // The handler reads the new value through the field itself. When it throws, the assignment is
  // undone, so NAME is A again, and the dataset stays in edit state for the next try.
  ds->FieldByName("NAME").OnValidate = [&](cvdb::TField& f) {
    seen = f.AsString();
    if (seen == "no") throw cvdb::EDatabaseError("refused");
  };
  ds->Edit();
  EXPECT_EQ(Raised([&] { ds->FieldByName("NAME").SetAsString("no"); }), "refused");
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "A");
  ds->FieldByName("NAME").SetAsString("yes");
  EXPECT_EQ(seen, "yes");
  ds->Post();
  EXPECT_EQ(Stored("T.DBF", 1), " yes       ");
}

}  // namespace
