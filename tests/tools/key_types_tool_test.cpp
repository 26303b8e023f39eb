// cvdbf keys and tags on the formats whose headers do not say the key type
// (NDX: not whether a number is a date).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;

class KeyTypeToolTest : public testing::Test {
 protected:
  void SetUp() override {
    table_ = dir_.File("people.dbf");
    ASSERT_TRUE(cvtest::CreatePeople(table_, "foxpro2"));
  }
  cvtest::TempDir dir_;
  std::string table_;
};

// CDX and NTX headers keep no key type, NDX headers no date type. What the
// expression, the key length or the stored keys settle is shown as with the
// table; the rest asks for it.
TEST_F(KeyTypeToolTest, KeysWithoutTheTableShowOnlyWhatTheFileSettles) {
  const std::string cdx = dir_.File("p.cdx");
  for (const auto& [tag, key] : std::vector<std::pair<std::string, std::string>>{{"NAME", "NAME"},
                                                                                 {"SBORN", "DTOS(BORN)"},
                                                                                 {"ROW", "RECNO()"},
                                                                                 {"TWICE", "AMOUNT*2"},
                                                                                 {"AMT", "AMOUNT"},
                                                                                 {"BORN", "BORN"}})
    ASSERT_EQ(RunCvdbf({"index", table_, "--file", cdx, "--tag", tag, "--key", key}).Status, 0) << tag;
  const std::string names = dir_.File("names.ntx"), amounts = dir_.File("amounts.ntx");
  ASSERT_EQ(RunCvdbf({"index", table_, "--file", names, "--tag", "X", "--key", "NAME"}).Status, 0);
  ASSERT_EQ(RunCvdbf({"index", table_, "--file", amounts, "--tag", "X", "--key", "AMOUNT"}).Status, 0);
  const std::string dates = dir_.File("dates.ndx"), rows = dir_.File("rows.ndx");
  ASSERT_EQ(RunCvdbf({"index", table_, "--file", dates, "--tag", "X", "--key", "BORN"}).Status, 0);
  ASSERT_EQ(RunCvdbf({"index", table_, "--file", rows, "--tag", "X", "--key", "RECNO()"}).Status, 0);

  struct Case {
    std::string file, tag;
    bool settled;
  };
  const std::vector<Case> cases = {
      {cdx, "NAME", true},   // 12 bytes: no number or date key is that long
      {cdx, "SBORN", true},  // DTOS gives text
      {cdx, "ROW", true},    // RECNO gives a number
      {cdx, "TWICE", true},  // only numbers multiply
      {cdx, "AMT", false},         {cdx, "BORN", false},
      {names, "NAMES", true},                                // letters are in no number or date key of NTX
      {amounts, "AMOUNTS", false}, {dates, "DATES", false},  // to an NDX header a date is a number
      {rows, "ROWS", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.tag);
    const auto with = RunCvdbf({"keys", c.file, "--tag", c.tag, "--table", table_});
    ASSERT_EQ(with.Status, 0) << with.Err;
    const auto without = RunCvdbf({"keys", c.file, "--tag", c.tag});
    if (c.settled) {
      EXPECT_EQ(without.Status, 0) << without.Err;
      EXPECT_EQ(without.Out, with.Out);
    } else {
      EXPECT_EQ(without.Status, 2);
      EXPECT_TRUE(without.Out.empty()) << without.Out;
      EXPECT_NE(
          without.Err.find("does not say whether its keys are text, numbers or dates; give the table with --table"),
          std::string::npos)
          << without.Err;
    }
  }

  auto r = RunCvdbf({"tags", cdx});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("AMT\tAMOUNT\t\t?\t8\t"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("BORN\tBORN\t\t?\t8\t"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("NAME\tNAME\t\tC\t12\t"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("ROW\tRECNO()\t\tN\t8\t"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("SBORN\tDTOS(BORN)\t\tC\t8\t"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("TWICE\tAMOUNT*2\t\tN\t8\t"), std::string::npos) << r.Out;
  EXPECT_NE(r.Err.find("tag AMT: the CDX header does not say"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("tag BORN: the CDX header does not say"), std::string::npos) << r.Err;
  // With the table every type is known.
  r = RunCvdbf({"tags", cdx, "--table", table_});
  EXPECT_NE(r.Out.find("AMT\tAMOUNT\t\tN\t8\t"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("BORN\tBORN\t\tD\t8\t"), std::string::npos) << r.Out;
  EXPECT_TRUE(r.Err.empty()) << r.Err;
}

}  // namespace
