// Index files, tags, Locate, Lookup, filtering and maintenance of TCorvaneDataSet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dataset/corvanedataset.h"
#include "engine/base/strings.h"
#include "platform/db/dberrors.h"
#include "tests/dataset/dataset_support.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

using cvtabletest::FieldSpec;

namespace {

// Both fields are wider than the values used here, so field text may end in padding; that is why
// Name() and the CITY checks trim before they compare.
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 12}, {"CITY", 'C', 10}};

// File order; NAME order is Adams, Jones, Smith, Smythe, Young.
const std::vector<std::vector<std::string>> kCards = {
    {"Jones", "Chicago"}, {"Smythe", "BOSTON"}, {"Smith", "Bostonia"}, {"Adams", "Boston"}, {"Young", "Denver"}};

// Null gets a text of its own, so a table of expected values can tell a lookup that found nothing
// from one that found an empty field.
std::string Text(const cvdb::TVariant& v) { return cvdb::VarIsNull(v) ? "<null>" : cvdb::VarToStr(v); }

// Each test starts from a new fixture with its own folder and a freshly written five-card table.
// The order of work matters: write the table, build index files on it, then open the dataset,
// because Open() names files that have to exist by then.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteCards(kCards); }

  // Writes the whole table again from the cards given. The deleted list may be shorter than the
  // cards: a card past its end counts as not deleted, so the default empty list gives a table of
  // live records.
  void WriteCards(const std::vector<std::vector<std::string>>& cards, const std::vector<bool>& deleted = {}) {
    std::vector<std::string> records;
    for (size_t i = 0; i < cards.size(); ++i)
      records.push_back(cvtabletest::Record(kFields, cards[i], i < deleted.size() && deleted[i]));
    cvtabletest::WriteTable(dir_.File("CARDS.DBF"), kFields, records);
  }

  // An index on NAME built by the handler; the extension chooses the format.
  void BuildIndex(const std::string& file, const std::string& key = "NAME") {
    // The handler lives only inside this function, so it is gone again before a test opens the
    // same table and index through a dataset.
    TcvTableHandler t(dir_.File("CARDS.DBF"), 0x02);
    // A failed ASSERT leaves only this helper; the test that called it runs on and then fails at
    // its own checks as well.
    ASSERT_EQ(t.ObjType, otTableHandler);
    ASSERT_TRUE(t.OpenTable());
    t.CreateIndex(file, "NAME", key, "", 1, 0);
    // The message after << is built only when the check fails, so Reports()[0] is read only when
    // there is a report.
    ASSERT_TRUE(errors_.Reports().empty()) << errors_.Reports()[0].Code;
  }

  // Sets every property before Open(), so index files and index name take effect during the open.
  // An exception passes through to the caller and the half-made dataset is freed by its
  // unique_ptr, which the tests of failing opens rely on.
  std::unique_ptr<TCorvaneDataSet> Open(const std::vector<std::string>& indexFiles = {},
                                        const std::string& indexName = "") {
    auto ds = std::make_unique<TCorvaneDataSet>();
    ds->SetDatabaseName(dir_.Path());
    ds->SetTableName("CARDS");
    ds->SetIndexFiles(indexFiles);
    ds->SetIndexName(indexName);
    ds->Open();
    return ds;
  }

  static std::string Name(TCorvaneDataSet& ds) { return std::string(TrimRight(ds.FieldByName("NAME").AsString())); }

  // The names in the order browsing shows them.
  static std::string Walk(TCorvaneDataSet& ds) {
    // Each name is followed by a blank, so expected texts end in one too. The walk moves the
    // dataset and leaves it at the end; a caller that needs a certain record has to go there
    // again.
    std::string names;
    for (ds.First(); !ds.Eof(); ds.Next()) names += Name(ds) + " ";
    return names;
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

// ---------------------------------------------------------------------------
// Index files and tags

TEST_F(SearchTest, IndexFileWithoutExtensionIsLookedForAsNdxInTheDatabaseDirectory) {
  // The message shows how the name was completed: .NDX was added and the database directory put in
  // front. Nothing has been built yet, so the open has to fail.
  EXPECT_EQ(dscore::Raised([&] { Open({"CARDECK"}); }), "Cannot find file " + dir_.File("CARDECK.NDX"));
  BuildIndex("CARDECK.NDX");
  auto ds = Open({"CARDECK"}, "CARDECK");
  EXPECT_EQ(ds->IndexTagCount(), 1);
  // Tags count from 1. A number past the last tag, 2 here, answers an empty name and raises
  // nothing.
  EXPECT_EQ(ds->IndexTagName(1), "CARDECK");
  EXPECT_EQ(ds->IndexTagKey(1), "NAME");
  EXPECT_EQ(ds->IndexTagFor(1), "");
  EXPECT_EQ(ds->IndexTagName(2), "");
  EXPECT_EQ(ds->CurrentTagName(), "CARDECK");
  EXPECT_EQ(Walk(*ds), "Adams Jones Smith Smythe Young ");
}

TEST_F(SearchTest, TheSameIndexFileTwiceCannotBeOpened) {
  BuildIndex("CARDECK.NDX");
  // The two spellings become the same path once the extension is added, so the repeat is noticed
  // although the texts differ.
  EXPECT_EQ(dscore::Raised([&] { Open({"CARDECK.NDX", "CARDECK"}); }), "Error getting " + dir_.File("CARDECK.NDX"));
  auto ds = Open();
  EXPECT_EQ(dscore::Raised([&] {
              // On an open dataset the list is opened at once, so the same failure comes from the
              // property and not from a later Open().
              ds->SetIndexFiles({"CARDECK", "CARDECK"});
            }),
            "Error getting " + dir_.File("CARDECK.NDX"));
}

TEST_F(SearchTest, AnIndexNameNoOpenFileHasLeavesFileOrder) {
  BuildIndex("NAMES.MDX");
  // An unknown index name raises nothing at open. The dataset has no current tag and counts as
  // sequenced until a name that exists is set.
  auto ds = Open({"NAMES.MDX"}, "NOSUCH");
  EXPECT_EQ(ds->CurrentTagName(), "");
  EXPECT_TRUE(ds->IsSequenced());
  ds->SetIndexName("NAME");
  EXPECT_EQ(ds->CurrentTagName(), "NAME");
  EXPECT_FALSE(ds->IsSequenced());
  EXPECT_EQ(Walk(*ds), "Adams Jones Smith Smythe Young ");
  ds->SetIndexName("NOSUCH");
  EXPECT_EQ(ds->CurrentTagName(), "");
  EXPECT_TRUE(ds->IsSequenced());
  EXPECT_EQ(Walk(*ds), "Jones Smythe Smith Adams Young ");
}

TEST_F(SearchTest, AnotherIndexNameKeepsTheRecordShown) {
  BuildIndex("NAMES.MDX");
  auto ds = Open({"NAMES.MDX"});
  // Smythe is record 2 in the file but fourth by name, which lets the next steps tell the two
  // orders apart.
  ds->Next();
  ASSERT_EQ(Name(*ds), "Smythe");
  ds->SetIndexName("NAME");
  EXPECT_EQ(Name(*ds), "Smythe");
  // By name Young follows Smythe; in file order it would have been Smith.
  ds->Next();
  EXPECT_EQ(Name(*ds), "Young");
  ds->SelectIndexTag("");
  EXPECT_EQ(Name(*ds), "Young");
  // Back in file order from Young, record 5, the record before is Adams, record 4. By name it
  // would have been Smythe.
  ds->Prior();
  EXPECT_EQ(Name(*ds), "Adams");
}

TEST_F(SearchTest, IndexFilesSetWhileOpenAreOpenedAtOnceAndAgainAtEveryOpen) {
  BuildIndex("NAMES.MDX");
  // The index name is kept although no open file has such a tag yet; it takes effect as soon as a
  // file with that tag is opened.
  auto ds = Open({}, "NAME");
  EXPECT_EQ(ds->IndexTagCount(), 0);
  ds->SetIndexFiles({dir_.File("NAMES.MDX")});  // a full path stays as it is
  EXPECT_EQ(ds->CurrentTagName(), "NAME");
  // Opening the files goes to the first record of the new order, Adams instead of Jones. Setting
  // only another index name keeps the record.
  EXPECT_EQ(Name(*ds), "Adams");
  ds->SetIndexFiles({});  // an empty list closes nothing
  EXPECT_EQ(ds->IndexTagCount(), 1);
  ds->Close();
  // While the dataset is closed the list is just stored; the Open() below uses it together with
  // the index name set at the start.
  ds->SetIndexFiles({"NAMES.MDX"});
  ds->Open();
  EXPECT_EQ(ds->CurrentTagName(), "NAME");
}

TEST_F(SearchTest, TagForFieldsWantsTheWholeKeyAndNoForCondition) {
  {
    // The inner block ends the handler's life before the dataset opens the table and MANY.MDX.
    TcvTableHandler t(dir_.File("CARDS.DBF"), 0x02);
    ASSERT_TRUE(t.OpenTable());
    t.CreateIndex("MANY.MDX", "UPNAME", "UPPER(NAME)", "", 1, 0);
    t.CreateIndex("MANY.MDX", "SOME", "CITY", "NAME > 'K'", 1, 0);
    t.CreateIndex("MANY.MDX", "CITY", "city", "", 1, 0);
  }
  auto ds = Open({"MANY.MDX"});
  ASSERT_EQ(ds->IndexTagCount(), 3);
  // Finds a tag's number by its name, so the test does not depend on the order of the tags in the
  // file. 0 means no such tag.
  auto named = [&](const std::string& tag) {
    for (int32_t n = 1; n <= ds->IndexTagCount(); ++n)
      if (ds->IndexTagName(n) == tag) return n;
    return 0;
  };
  // UPNAME is built on UPPER(NAME), which is not the key NAME, so a plain field name finds no tag.
  // Letter case and outer blanks make no difference, as the next two checks show.
  EXPECT_EQ(ds->TagForFields("NAME"), 0);
  EXPECT_EQ(ds->TagForFields("upper(name)"), named("UPNAME"));
  EXPECT_EQ(ds->TagForFields(" CITY "), named("CITY"));  // not SOME, which has a FOR condition
  EXPECT_NE(ds->IndexTagFor(named("SOME")), "");
  EXPECT_EQ(ds->IndexTagFor(named("CITY")), "");
}

TEST_F(SearchTest, TagQueriesNeedAnOpenDataset) {
  // Neither a table name nor a database is set: the closed state has to be reported before
  // anything else is looked at.
  TCorvaneDataSet ds;
  EXPECT_EQ(dscore::Raised([&] { ds.IndexTagCount(); }), cvdb::SDataSetClosed);
  EXPECT_EQ(dscore::Raised([&] { ds.CurrentTagName(); }), cvdb::SDataSetClosed);
  EXPECT_EQ(dscore::Raised([&] { ds.SelectIndexTag("NAME"); }), cvdb::SDataSetClosed);
  EXPECT_EQ(dscore::Raised([&] { ds.Locate("NAME", std::string("A"), 0); }), cvdb::SDataSetClosed);
}

// ---------------------------------------------------------------------------
// Locate and Lookup

TEST_F(SearchTest, LocateThroughTheTagOrByScan) {
  // NAME has a tag and CITY has none, so the field in a case decides whether the search goes
  // through the index or scans the table.
  BuildIndex("NAMES.MDX");
  struct Case {
    const char* field;
    const char* key;
    cvdb::TLocateOptions options;
    // A null pointer means the search must answer false and leave Jones current.
    const char* expected;  // the current NAME afterwards; the start is Jones
  };
  const Case cases[] = {
      {"NAME", "Sm", cvdb::loPartialKey, "Smith"},  // first in key order
      {"NAME", "Sm", 0, nullptr},                   // the tag wants the whole key
      {"NAME", "Smythe", 0, "Smythe"},
      {"NAME", "sm", cvdb::loPartialKey | cvdb::loCaseInsensitive, nullptr},    // keys as stored
      {"CITY", "bos", cvdb::loPartialKey | cvdb::loCaseInsensitive, "Smythe"},  // file order, any case
      {"CITY", "Bos", 0, "Smith"},                                              // the scan matches a beginning
      {"CITY", "Boston", 0, "Smith"},                                           // Bostonia begins with it
      {"CITY", "bos", 0, nullptr},
      {"CITY", "Paris", cvdb::loPartialKey, nullptr},
  };
  auto ds = Open({"NAMES.MDX"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.key + " " + std::to_string(c.options));
    // Every case starts from Jones again, since a find in the case before has moved the dataset.
    ds->First();
    ASSERT_EQ(Name(*ds), "Jones");
    EXPECT_EQ(ds->Locate(c.field, std::string(c.key), c.options), c.expected != nullptr);
    EXPECT_EQ(Name(*ds), c.expected ? c.expected : "Jones");
    // The tag is used for the search alone. Afterwards the dataset is back in file order and the
    // IndexName property is untouched.
    EXPECT_EQ(ds->CurrentTagName(), "");  // the order the caller had
    EXPECT_EQ(ds->IndexName(), "");
  }
  // After a find through the tag the record moves on in the caller's order.
  ASSERT_TRUE(ds->Locate("NAME", std::string("Smith"), 0));
  // Smith is record 3, so file order goes on with Adams, record 4. Had the NAME order stayed on,
  // Smythe would come next.
  ds->Next();
  EXPECT_EQ(Name(*ds), "Adams");
}

TEST_F(SearchTest, LookupAnswersTheResultFieldAndKeepsTheCurrentRecord) {
  BuildIndex("NAMES.MDX");
  struct Case {
    const char* field;
    const char* key;
    const char* result;
    const char* expected;
  };
  // The scan goes in file order even while NAME is the current tag: for Bos* it answers Smith,
  // record 3, although Adams with Boston comes first by name. BOSTON is passed over because case
  // counts.
  const Case cases[] = {
      {"CITY", "Boston", "NAME", "Adams"},  // scan: equal after trailing blanks
      {"CITY", "BOSTON", "NAME", "Smythe"}, {"CITY", "Bos", "NAME", "<null>"},
      {"CITY", "Bos*", "NAME", "Smith"},                                          // the pattern characters of the scan
      {"CITY", "Paris", "NAME", "<null>"},  {"NAME", "Smi", "CITY", "Bostonia"},  // tag: keys that begin with the text
      {"NAME", "Sm", "CITY", "Bostonia"},   {"NAME", "Zed", "CITY", "<null>"},
  };
  auto ds = Open({"NAMES.MDX"}, "NAME");
  // Young, the last by name, is no expected answer in the table, so a lookup that moved the record
  // would show.
  ds->Last();
  const cvdb::TBookmark before = ds->GetBookmark();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.key);
    EXPECT_EQ(Text(ds->Lookup(c.field, std::string(c.key), c.result)), c.expected);
    EXPECT_EQ(Name(*ds), "Young");
    EXPECT_EQ(ds->CompareBookmarks(ds->GetBookmark(), before), 0);
    EXPECT_EQ(ds->CurrentTagName(), "NAME");
  }
  // The handler is back on the current record: browsing goes on from it.
  ds->Prior();
  // Smythe comes before Young by name, so both the record and the order have survived the lookups.
  EXPECT_EQ(Name(*ds), "Smythe");
  // A null key finds nothing and gives null; it raises no error.
  EXPECT_TRUE(cvdb::VarIsNull(ds->Lookup("CITY", cvdb::TVariant{}, "NAME")));
}

// One table of cases over the four index formats.
TEST_F(SearchTest, LocateAndLookupThroughTagsOfEveryFormat) {
  for (const char* file : {"NAME.MDX", "NAME.CDX", "NAME.NTX", "NAME.NDX"}) {
    SCOPED_TRACE(file);
    BuildIndex(file);
    // Only this round's file is named, so files left by earlier rounds do not add to the tag
    // count.
    auto ds = Open({file});
    ASSERT_EQ(ds->IndexTagCount(), 1);
    ASSERT_EQ(ds->TagForFields("NAME"), 1);
    EXPECT_TRUE(ds->Locate("NAME", std::string("Sm"), cvdb::loPartialKey));
    EXPECT_EQ(Name(*ds), "Smith");
    // Without loPartialKey the tag search wants the whole key, so Smy misses Smythe and the record
    // stays on Smith. Lookup through a tag takes a beginning, and the same text finds BOSTON
    // below.
    EXPECT_FALSE(ds->Locate("NAME", std::string("Smy"), 0));
    EXPECT_EQ(Name(*ds), "Smith");
    EXPECT_TRUE(ds->Locate("NAME", std::string("Young"), 0));
    EXPECT_EQ(Name(*ds), "Young");
    EXPECT_EQ(Text(ds->Lookup("NAME", std::string("Smy"), "CITY")), "BOSTON");
    // Ab sorts just before Adams. A search that took the next key without comparing it would
    // answer Boston here.
    EXPECT_EQ(Text(ds->Lookup("NAME", std::string("Ab"), "CITY")), "<null>");
    EXPECT_EQ(Name(*ds), "Young");
    EXPECT_EQ(ds->CurrentTagName(), "");
  }
}

TEST_F(SearchTest, RecordsTheFilterRejectsAreNeverFound) {
  BuildIndex("NAMES.MDX");
  auto ds = Open({"NAMES.MDX"});
  // The handler has an effect only while Filtered is on: the end of this test turns that off,
  // keeps the handler, and finds Smith again.
  ds->OnFilterRecord = [](cvdb::TDataSet& d, bool& accept) {
    accept = TrimRight(d.FieldByName("NAME").AsString()) != "Smith";
  };
  ds->SetFiltered(true);
  ds->First();
  EXPECT_EQ(Walk(*ds), "Jones Smythe Adams Young ");
  EXPECT_FALSE(ds->Locate("NAME", std::string("Smith"), 0));
  // Smith is the first key that begins with Sm but is rejected, so the search has to go on to
  // Smythe.
  EXPECT_TRUE(ds->Locate("NAME", std::string("Sm"), cvdb::loPartialKey));
  EXPECT_EQ(Name(*ds), "Smythe");
  EXPECT_FALSE(ds->Locate("CITY", std::string("Bostonia"), 0));
  EXPECT_TRUE(cvdb::VarIsNull(ds->Lookup("CITY", std::string("Bostonia"), "NAME")));
  EXPECT_TRUE(cvdb::VarIsNull(ds->Lookup("NAME", std::string("Smith"), "CITY")));
  ds->Handler()->ScanFlags = 0;
  uint16_t field = 0;
  int32_t recNo = 0;
  // A scan without a hit answers 0 and leaves the record where it was.
  EXPECT_EQ(ds->ScanFor("Smith", field, 0, recNo), 0);
  EXPECT_EQ(Name(*ds), "Smythe");
  // Without the filter the same searches find Smith.
  ds->SetFiltered(false);
  EXPECT_TRUE(ds->Locate("CITY", std::string("Bostonia"), 0));
  EXPECT_EQ(Name(*ds), "Smith");
}

TEST_F(SearchTest, ScanForContinuesAfterTheRecordGiven) {
  auto ds = Open();
  TcvDataSetTable& t = *ds->Handler();
  t.ScanFlags = sfCaseInsensitive;
  int scrolls = 0;
  // Counts record changes: the two finds below give one each, the scan that ends at its limit
  // gives none.
  ds->AfterScroll = [&](cvdb::TDataSet&) { ++scrolls; };
  uint16_t field = 0;
  int32_t recNo = 0;
  // Jones is current, so the scan begins at record 2, where CITY holds BOSTON; sfCaseInsensitive
  // lets ost match OST.
  EXPECT_EQ(ds->ScanFor("ost", field, 0, recNo), 2);
  EXPECT_EQ(recNo, 2);
  EXPECT_EQ(field, 2);
  EXPECT_EQ(Name(*ds), "Smythe");
  // The find above left 2 in field; it goes back to 0 so that this call starts as the first one
  // did.
  field = 0;
  // The same answer 2 now stands for Smith, record 3, so the return value is not the record
  // number; recNo carries that.
  EXPECT_EQ(ds->ScanFor("ost", field, 0, recNo), 2);
  EXPECT_EQ(Name(*ds), "Smith");
  // Adams, record 4, has Boston and would match if the scan went past its limit.
  EXPECT_EQ(ds->ScanFor("ost", field, 3, recNo), 0);  // the limit ends the scan at record 3
  EXPECT_EQ(Name(*ds), "Smith");
  EXPECT_EQ(scrolls, 2);
  EXPECT_FALSE(ds->ControlsDisabled());
}

// ---------------------------------------------------------------------------
// Maintenance

TEST_F(SearchTest, CreateIndexTagLeavesNoIndexFileOpenAndIsBusyMeanwhile) {
  BuildIndex("NAMES.MDX");
  auto ds = Open({"NAMES.MDX"}, "NAME");
  ds->Next();
  std::vector<std::string> seen;
  // Building the index evaluates the key for records, which calls this back in the middle of the
  // work. It uses the dataset from there and notes the text of each refusal.
  ds->OnFormula = [&](std::string_view, std::string_view, std::string&, char&, bool&, bool&) {
    seen.push_back(dscore::Raised([&] { ds->IndexTagCount(); }));
    seen.push_back(dscore::Raised([&] { ds->First(); }));
  };
  ds->CreateIndexTag("CITY.NDX", "", "CITY", "", 1, 0);
  // Taken off again so that later evaluations add nothing to the list.
  ds->OnFormula = nullptr;
  // With an empty list the loop below would check nothing and still pass.
  ASSERT_FALSE(seen.empty());
  for (const std::string& s : seen) EXPECT_EQ(s, "Table is busy building an index");
  EXPECT_EQ(ds->CurrentTagName(), "");
  EXPECT_EQ(ds->IndexTagCount(), 0);
  EXPECT_EQ(ds->IndexName(), "NAME");
  // Jones was current before, second by name, and is also the first record in file order.
  EXPECT_EQ(Name(*ds), "Jones");
  EXPECT_EQ(Walk(*ds), "Jones Smythe Smith Adams Young ");
  EXPECT_FALSE(ds->ControlsDisabled());
  // The new file is used once it is named again.
  ds->SetIndexFiles({"CITY"});
  // IndexName still says NAME, which the new file does not have, so the tag has to be selected by
  // name. Capitals sort before small letters, which puts BOSTON ahead of Boston.
  ds->SelectIndexTag("CITY");
  EXPECT_EQ(Walk(*ds), "Smythe Adams Smith Jones Young ");
}

TEST_F(SearchTest, CreateIndexTagReportsAnEngineFailureAndIsNotBusyAfterwards) {
  auto ds = Open();
  // An MDX tag needs a name; the NDX file in the test above was built without one.
  EXPECT_EQ(dscore::Raised([&] { ds->CreateIndexTag("X.MDX", "", "NAME", "", 1, 0); }),
            "Corvane Error 5117, Subcode 5114  Tag Field is Empty");
  // Had the busy state stayed on after the failure, this call would raise instead of answering 0.
  EXPECT_EQ(ds->IndexTagCount(), 0);
  EXPECT_EQ(Name(*ds), "Jones");
}

// After packing, the dataset shows records that exist, with their values,
// and bookmarks taken afterwards find them.
TEST_F(SearchTest, PackTableShowsRecordsThatExist) {
  // Cards 1, 3 and 5 are deleted, so packing leaves Bob, Dan and Fay as records 1 to 3.
  WriteCards({{"Ann", "A"}, {"Bob", "B"}, {"Cid", "C"}, {"Dan", "D"}, {"Eve", "E"}, {"Fay", "F"}},
             {true, false, true, false, true, false});
  BuildIndex("NAMES.MDX");
  for (const char* tag : {"", "NAME"}) {
    SCOPED_TRACE(tag);
    // The first round packs the table, so the second has to start from six records again.
    WriteCards({{"Ann", "A"}, {"Bob", "B"}, {"Cid", "C"}, {"Dan", "D"}, {"Eve", "E"}, {"Fay", "F"}},
               {true, false, true, false, true, false});
    auto ds = Open({"NAMES.MDX"}, tag);
    // The index file may still hold the record numbers of the table packed in the round before, so
    // it is built anew before use.
    ds->RebuildIndexes();
    ds->Last();
    ASSERT_EQ(Name(*ds), "Fay");
    // Record 6 will be gone after packing, so the dataset cannot simply stay where it is.
    ASSERT_EQ(ds->RecNo(), 6);
    ds->PackTable();
    EXPECT_EQ(ds->RecordCount(), 3);
    EXPECT_EQ(ds->RecNo(), 1);
    EXPECT_EQ(Name(*ds), "Bob");
    EXPECT_EQ(std::string(TrimRight(ds->FieldByName("CITY").AsString())), "B");
    EXPECT_EQ(Walk(*ds), "Bob Dan Fay ");
    ds->Last();
    EXPECT_EQ(ds->RecNo(), 3);
    const cvdb::TBookmark fay = ds->GetBookmark();
    ds->First();
    ds->GotoBookmark(fay);
    EXPECT_EQ(Name(*ds), "Fay");
    EXPECT_EQ(std::string(TrimRight(ds->FieldByName("CITY").AsString())), "F");
    ds->RebuildIndexes();
    // Rebuilding goes back to the first record; Fay was current just before.
    EXPECT_EQ(Name(*ds), "Bob");
    EXPECT_TRUE(ds->Locate("NAME", std::string("Dan"), 0));
    EXPECT_EQ(ds->RecNo(), 2);
  }
}

}  // namespace
