// The index formats as the factory describes them, and CreateIndex acting on
// those traits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/base/progress.h"
#include "engine/index/cdxfile.h"
#include "engine/table/indexfactory.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/table/progress_handler.h"
#include "tests/table/table_files.h"

using cvtabletest::FieldSpec;
using cvtabletest::ProgressHandler;
using cvtabletest::Record;
using cvtabletest::WriteTable;

namespace {

constexpr uint8_t kReadWrite = 0x02;

// Fields are numbered from 1 in the handler, and records are written as text: "2" goes into
// AMOUNT, which is 8 wide with 2 decimals.
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}};

// Gives each test its own temporary folder and an error recorder. path_ is initialised from dir_,
// so dir_ must stay declared before it.
class IndexFactoryTest : public ::testing::Test {
 protected:
  // Writes a fresh two-record table and opens it. The check is an EXPECT because an ASSERT cannot
  // be used in a function that returns a value, so the handler comes back even if opening failed.
  std::unique_ptr<ProgressHandler> Open() {
    WriteTable(path_, kFields, {Record(kFields, {"bob", "2"}), Record(kFields, {"Al", "1"})});
    auto t = std::make_unique<ProgressHandler>(path_, kReadWrite);
    EXPECT_TRUE(t->OpenTable());
    return t;
  }
  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::string path_ = dir_.File("T.DBF");
};

// Compares the format list row by row with the expected traits. Rows are matched by position, so
// the order of the list is pinned as well as its content.
TEST(IndexTraits, EachFormatSaysWhatItHolds) {
  struct Case {
    std::string_view format;
    bool severalTags, tagNameRequired, forAllowed, descendingAllowed;
    TcvHeaderKeyType headerKeyType;
    TcvGeneralCollation general;
    int16_t maxTextKey, numberKey, dateKey;
  };
  const Case cases[] = {
      {".MDX", true, true, true, true, TcvHeaderKeyType::Full, TcvGeneralCollation::Ignored, 100, 12, 8},
      {".CDX", true, true, true, true, TcvHeaderKeyType::None, TcvGeneralCollation::NamedInHeader, 240, 8, 8},
      {".NTX", false, false, true, false, TcvHeaderKeyType::None, TcvGeneralCollation::UpperCased, 256, 0, 8},
      {".NDX", false, false, false, false, TcvHeaderKeyType::TextOrNumber, TcvGeneralCollation::UpperCased, 244, 8, 8},
  };
  // Must be fatal: the loop uses one index for both lists and would read past the end of a shorter
  // one.
  ASSERT_EQ(cvindexformat::Formats().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.format);
    EXPECT_EQ(cvindexformat::Formats()[i].Format, c.format);
    // The list is read by position but the traits by name, so a lookup that returned another
    // format's row would fail here.
    const TcvIndexTraits* t = cvindexformat::Traits(c.format);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->SeveralTags, c.severalTags);
    EXPECT_EQ(t->TagNameRequired, c.tagNameRequired);
    EXPECT_EQ(t->ForAllowed, c.forAllowed);
    EXPECT_EQ(t->DescendingAllowed, c.descendingAllowed);
    EXPECT_EQ(t->HeaderKeyType, c.headerKeyType);
    EXPECT_EQ(t->General, c.general);
    EXPECT_EQ(t->MaxTextKey, c.maxTextKey);
    EXPECT_EQ(t->NumberKey, c.numberKey);
    EXPECT_EQ(t->DateKey, c.dateKey);
    EXPECT_FALSE(t->Holds.empty());
    // Each flag must agree with its length limit. For .NTX that means a MaxForExpr above 0, since
    // it takes FOR, but no positive MaxTagName, since it needs no tag name.
    EXPECT_EQ(t->ForAllowed, t->MaxForExpr > 0);
    EXPECT_EQ(t->TagNameRequired, t->MaxTagName > 0);
  }
  EXPECT_EQ(cvindexformat::FormatList(), ".MDX .CDX .NTX .NDX");
  EXPECT_EQ(cvindexformat::Traits(".IDX"), nullptr);
  EXPECT_EQ(cvindexformat::Traits(""), nullptr);
  // Opens accepts more than the list holds: .DCX passes here although it is not among the four
  // formats.
  for (const char* format : {".MDX", ".CDX", ".NTX", ".NDX", ".DCX"})
    EXPECT_TRUE(cvindexformat::Opens(format)) << format;
  EXPECT_FALSE(cvindexformat::Opens(".IDX"));
  EXPECT_FALSE(cvindexformat::Opens(""));
  // The result is upper-cased, and only a dot in the file name counts: the one in the folder "a.b"
  // must not yield a format in the next case.
  EXPECT_EQ(cvindexformat::FormatOf("/a.b/names.ntx"), ".NTX");
  EXPECT_EQ(cvindexformat::FormatOf("/a.b/names"), "");
}

// The NTX build is given the name OTHER and the NDX build none, yet both tags must be found under
// their file names.
TEST_F(IndexFactoryTest, AFormatOfOneOrderNamesItAfterTheFile) {
  auto t = Open();
  t->CreateIndex("NAMES.NTX", "OTHER", "NAME", "", 1, sortAscending);
  t->CreateIndex("AMOUNTS.NDX", "", "AMOUNT", "", 1, sortAscending);
  // A file of several tags needs the name.
  t->CreateIndex("T.CDX", "", "NAME", "", 1, sortAscending);
  // A single report also proves that the two builds before the CDX one raised none, not even for
  // the empty NDX name.
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Code, ecTagFieldEmpty);
  errors_.Clear();
  ASSERT_EQ(t->OpenIndexFile("NAMES.NTX"), 0);
  ASSERT_EQ(t->OpenIndexFile("AMOUNTS.NDX"), 0);
  // Index files are numbered from 1 in the order they were opened.
  EXPECT_NE(t->IndexFileAt(1)->FindTag("NAMES"), nullptr);
  EXPECT_NE(t->IndexFileAt(2)->FindTag("AMOUNTS"), nullptr);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(IndexFactoryTest, GeneralCollationOfACdxTagTravelsWithTheFile) {
  auto t = Open();
  t->CreateIndex("T.CDX", "NAME", "NAME", "", 1, sortGeneralAscending);
  // FoxPro's reading of GENERAL is refused, and said so; the tag is made.
  ASSERT_FALSE(errors_.Reports().empty());
  EXPECT_EQ(errors_.Reports()[0].Code, ecGeneralCollateInvalid);
  // The collation was asked for through the sort argument of one call; the global setting reads 1
  // after it.
  EXPECT_EQ(cvNewTagCollation, 1);
  const auto b = cvtest::ReadFileBytes(dir_.File("T.CDX"));
  // "GENERAL" and its closing zero take 8 bytes from 494, so they end at 502 within the block read
  // at 1536.
  ASSERT_GT(b.size(), 1536u + 502u);
  EXPECT_EQ(b[1536 + 15], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[1536 + 494])), "GENERAL");
  // Without it a new tag is MACHINE.
  errors_.Clear();
  // The same handler builds again, so a collation kept over from the first build would show up in
  // this second file.
  t->CreateIndex("U.CDX", "NAME", "NAME", "", 1, sortAscending);
  const auto u = cvtest::ReadFileBytes(dir_.File("U.CDX"));
  ASSERT_GT(u.size(), 1536u + 502u);
  EXPECT_EQ(u[1536 + 15], 1);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(&u[1536 + 494])), "GENERAL");
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(IndexFactoryTest, BuildsReportTheirPhasesByName) {
  // The values are what other programs' status hooks have always heard.
  static_assert(cvprogress::kStart == -1 && cvprogress::kEnd == 0);
  static_assert(ppReadRecords == 1 && ppWriteKeys == 2 && ppPack == 11 && ppScan == 21);
  for (const char* file : {"T.MDX", "T.CDX", "N.NTX", "N.NDX"}) {
    SCOPED_TRACE(file);
    // Every pass rewrites the table and starts with an empty call list, so a triple found below
    // belongs to this format's build.
    auto t = Open();
    t->CreateIndex(file, "NAME", "NAME", "", 1, sortAscending);
    EXPECT_TRUE(errors_.Reports().empty());
    const auto& calls = t->Calls;
    // Looks for an exact triple anywhere in the list. Calls in between are allowed, and the order
    // of the phases is not pinned.
    auto has = [&](std::array<int32_t, 3> call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
    // A phase opens with kStart, its number and its total, here 2 for the two records. It then
    // reports its number and the count reached, so {ppReadRecords, 2, 0} marks the last record.
    EXPECT_TRUE(has({cvprogress::kStart, ppReadRecords, 2}));
    EXPECT_TRUE(has({ppReadRecords, 2, 0}));
    EXPECT_TRUE(has({cvprogress::kStart, ppWriteKeys, 2}));
    EXPECT_TRUE(has({ppWriteKeys, 2, 0}));
    ASSERT_FALSE(calls.empty());
    // The end call must come last, after both phases, whatever else was reported.
    EXPECT_EQ(calls.back(), (std::array<int32_t, 3>{cvprogress::kEnd, 0, 0}));
  }
}

}  // namespace
