// cvdbf append: the production index follows every kind of run, a refused
// row leaves no memo blocks behind, and a bad row anywhere in a long input
// leaves table and memo file byte for byte as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;
using cvtest::ToolResult;
using cvtest::WriteText;

// Rows NAME,AMOUNT,BORN,OK numbered from..to.
std::string Rows(int from, int to) {
  std::string csv;
  for (int i = from; i <= to; ++i) {
    const int day = 1 + i % 28;
    csv += "name" + std::to_string(i % 97) + "," + std::to_string(i % 1000) + ".5,2001-02-" + (day < 10 ? "0" : "") +
           std::to_string(day) + "," + (i % 3 == 0 ? "F" : "T") + "\n";
  }
  return csv;
}

class AppendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunCvdbf({"create", table_, "--flavour", "dbase4", "--field", "NAME;C;12", "--field", "AMOUNT;N;8;1",
                        "--field", "BORN;D", "--field", "OK;L", "--field", "NOTE;M"})
                  .Status,
              0);
  }
  std::string Csv(const std::string& text) {
    WriteText(csv_, text);
    return csv_;
  }
  void ExpectSound() { cvtest::ExpectSound(table_, mdx_); }

  cvtest::TempDir dir_;
  std::string table_ = dir_.File("PEOPLE.DBF");
  std::string memo_ = dir_.File("PEOPLE.DBT");
  std::string mdx_ = dir_.File("PEOPLE.MDX");
  std::string csv_ = dir_.File("in.csv");
};

// The production MDX (named by the table, flagged in the header) follows a
// plain run and a per-record run given no --index, with deleted rows too.
TEST_F(AppendTest, KeepsTheProductionMdxWithoutIndexOption) {
  ASSERT_EQ(RunCvdbf({"append", table_, "--csv", Csv("NAME,AMOUNT,BORN,OK\n" + Rows(1, 50))}).Status, 0);
  for (const char* tag : {"NAME", "AMOUNT"})
    ASSERT_EQ(RunCvdbf({"index", table_, "--tag", tag, "--key", tag, "--for", "OK"}).Status, 0);
  ASSERT_TRUE(std::filesystem::exists(mdx_));
  ASSERT_EQ(cvtest::ReadFileBytes(table_)[28] & 1, 1);
  const std::vector<std::vector<std::string>> runs = {{}, {"--lock", "dbase4"}};
  for (const auto& extra : runs) {
    std::vector<std::string> args = {"append", table_, "--csv",
                                     Csv("NAME,AMOUNT,BORN,OK,_deleted,NOTE\nzed,1,2020-01-01,T,*,hello\n" +
                                         std::string("aaron,2,,T,,\n") + "mia,3,1999-12-31,F,,\n")};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolResult r = RunCvdbf(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    ExpectSound();
  }
  const ToolResult keys = RunCvdbf({"keys", mdx_, "--tag", "NAME", "--table", table_});
  EXPECT_NE(keys.Out.find("aaron"), std::string::npos) << keys.Out;
}

// A FoxPro table with its structural CDX, appended to without --index.
TEST(AppendFixtures, KeepsTheStructuralCdx) {
  const std::string fixtures = cvtest::FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no fixtures";
  cvtest::TempDir dir;
  for (const char* name : {"rooms.dbf", "rooms.cdx"})
    cvtest::WriteFileBytes(dir.File(name), cvtest::ReadFileBytes(fixtures + "/DBD-XBase/" + name));
  const std::string csv = dir.File("in.csv");
  WriteText(csv, "roomname,facility\nNEW1,Film\nNEW2,Main\nAAA,Film\n");
  const ToolResult a = RunCvdbf({"append", dir.File("rooms.dbf"), "--csv", csv});
  ASSERT_EQ(a.Status, 0) << a.Err;
  const ToolResult check = RunCvdbf({"check", dir.File("rooms.dbf"), "--index", dir.File("rooms.cdx")});
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
}

// A per-record row refused after its memo was written gives the memo's
// blocks back: the memo file is as it was, in each memo flavour.
TEST(AppendMemoTakeBack, ARefusedSharedRowLeavesTheMemoFileAsItWas) {
  const struct {
    const char* flavour;
    const char* memo;
  } cases[] = {{"dbase3", "X.DBT"}, {"dbase4", "X.DBT"}, {"foxpro2", "X.FPT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flavour);
    cvtest::TempDir dir;
    const std::string table = dir.File("X.DBF"), memo = dir.File(c.memo), mdx = dir.File("X.MDX");
    const std::string csv = dir.File("in.csv");
    ASSERT_EQ(RunCvdbf({"create", table, "--flavour", c.flavour, "--field", "NAME;C;12", "--field", "NOTE;M"}).Status,
              0);
    WriteText(csv, "NAME,NOTE\nada,first note\n");
    ASSERT_EQ(RunCvdbf({"append", table, "--csv", csv}).Status, 0);
    ASSERT_EQ(RunCvdbf({"index", table, "--file", mdx, "--tag", "NAME", "--key", "NAME"}).Status, 0);
    const auto dbf = cvtest::ReadFileBytes(table), dbt = cvtest::ReadFileBytes(memo);
    ASSERT_FALSE(dbt.empty());
    // Another program holds the index lock: the row's memo is written, then
    // its record is refused.
    cvtest::HeldIndexLock lock(mdx);
    ASSERT_TRUE(lock.Held());
    WriteText(csv, "NAME,NOTE\nbob,a note that must not stay\n");
    const ToolResult r = RunCvdbf({"append", table, "--csv", csv, "--index", mdx, "--lock", "dbase4"});
    lock.Release();
    EXPECT_EQ(r.Status, 3) << r.Out;
    EXPECT_NE(r.Err.find("appended 0 of 1 records"), std::string::npos) << r.Err;
    EXPECT_EQ(cvtest::ReadFileBytes(memo), dbt);
    EXPECT_EQ(cvtest::ReadFileBytes(table), dbf);
    // Without the other program's lock the same row goes in, memo and all.
    ASSERT_EQ(RunCvdbf({"append", table, "--csv", csv, "--index", mdx, "--lock", "dbase4"}).Status, 0);
    EXPECT_GT(cvtest::ReadFileBytes(memo).size(), dbt.size());
    cvtest::ExpectSound(table, mdx);
  }
}

// A bad last row of many: nothing is written, table and memo file are the
// same bytes; the same rows through standard input go in whole.
TEST_F(AppendTest, ABadLastRowOfManyChangesNothing) {
  ASSERT_EQ(RunCvdbf({"append", table_, "--csv", Csv("NAME,NOTE\nada,kept note\n")}).Status, 0);
  const auto dbf = cvtest::ReadFileBytes(table_), dbt = cvtest::ReadFileBytes(memo_);
  std::string rows = "NAME,AMOUNT,BORN,OK\n" + Rows(1, 30000);
  for (const bool fromStdin : {false, true}) {
    SCOPED_TRACE(fromStdin);
    Csv(rows + "last,12,2001-02-30,T\n");
    const ToolResult r =
        fromStdin ? RunCvdbf({"append", table_, "--csv", "-"}, csv_) : RunCvdbf({"append", table_, "--csv", csv_});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("row 30001, field BORN: not a date"), std::string::npos) << r.Err;
    EXPECT_EQ(cvtest::ReadFileBytes(table_), dbf);
    EXPECT_EQ(cvtest::ReadFileBytes(memo_), dbt);
  }
  Csv(rows);
  const ToolResult r = RunCvdbf({"append", table_, "--csv", "-"}, csv_);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "appended 30000 records\n");
  const auto after = cvtest::ReadFileBytes(table_);
  EXPECT_EQ(cvbytes::GetU32LE(&after[4]), 30001u);
  EXPECT_EQ(after.size(), dbf.size() + 30000u * 40u);
  EXPECT_EQ(after.back(), 0x1A);
}

// The records a whole run writes in blocks are the bytes record-by-record
// appends write: the two runs give the same table but for the header's date and time.
TEST_F(AppendTest, BlocksWriteTheBytesOfSingleAppends) {
  const std::string other = dir_.File("OTHER.DBF");
  ASSERT_EQ(RunCvdbf({"create", other, "--flavour", "dbase4", "--field", "NAME;C;12", "--field", "AMOUNT;N;8;1",
                      "--field", "BORN;D", "--field", "OK;L", "--field", "NOTE;M"})
                .Status,
            0);
  const std::string rows = "NAME,AMOUNT,BORN,OK,_deleted,NOTE\n\"a, \"\"quoted\"\"\",-3.25,1899-01-01,T,*,x\n" +
                           std::string("\xc3\xa9t\xc3\xa9,,,,,\n") + "b,7,20010203,t,,\n";
  Csv(rows);
  ASSERT_EQ(RunCvdbf({"append", table_, "--csv", csv_}).Status, 0);
  ASSERT_EQ(RunCvdbf({"append", other, "--csv", csv_, "--lock", "dbase4"}).Status, 0);
  auto a = cvtest::ReadFileBytes(table_), b = cvtest::ReadFileBytes(other);
  ASSERT_EQ(a.size(), b.size());
  for (const size_t i : {1, 2, 3, 16, 17, 18, 19}) a[i] = b[i] = 0;
  EXPECT_EQ(a, b);
  // The memo files differ only in the table name their headers carry.
  auto m = cvtest::ReadFileBytes(memo_), n = cvtest::ReadFileBytes(dir_.File("OTHER.DBT"));
  ASSERT_EQ(m.size(), n.size());
  std::fill(m.begin() + 8, m.begin() + 16, 0);
  std::fill(n.begin() + 8, n.begin() + 16, 0);
  EXPECT_EQ(m, n);
}

}  // namespace
