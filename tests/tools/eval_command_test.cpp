// cvdbf eval, run as a program on a table written byte by byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/dates.h"
#include "tests/support/dbf_image.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;
using cvtest::ToolResult;

// NAME C(10), STATE C(2), BORN D: three records, the second deleted.
cvtest::DbfImageSpec CardTable() {
  // Each record is a flag byte and 20 bytes of fields. The second name holds a quote, a backslash
  // and byte 0x82, an e with acute accent in code page 437, so that both escaping and conversion
  // to UTF-8 get tested.
  cvtest::DbfImageSpec spec;
  spec.Fields = {{"NAME", 'C', 10}, {"STATE", 'C', 2}, {"BORN", 'D', 8}};
  spec.Records = {std::string(" ") + "Smith     " + "FL" + "19700315",
                  std::string("*") + "O\"Neil\\" + "\x82  " + "NY" + "        ",
                  std::string(" ") + "Brown     " + "TX" + "20000101"};
  return spec;
}

class EvalTool : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a build without the program does
    // not count as a failure.
    if (!std::filesystem::exists(CARDECK_CVDBF)) GTEST_SKIP() << "cvdbf is not built";
    table_ = dir_.File("CARDS.DBF");
    cvtest::WriteDbfImage(table_, CardTable());
  }
  cvtest::TempDir dir_;
  std::string table_;
};

// Unlike a plain dump, eval lists the deleted record 2 as well. Field and function names may be in
// lower case. NAME keeps its padding, so STATE starts at the eleventh character, and UPPER turns
// the accented letter into a plain E.
TEST_F(EvalTool, EveryRecordInFileOrder) {
  const ToolResult r = RunCvdbf({"eval", table_, "upper(name)+state"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "1\tC\t0\t\"SMITH     FL\"\n"
            "2\tC\t0\t\"O\\\"NEIL\\\\E  NY\"\n"
            "3\tC\t0\t\"BROWN     TX\"\n");
  EXPECT_EQ(r.Err, "");
}

TEST_F(EvalTool, OneRecordAndTheTextAsUtf8) {
  const ToolResult r = RunCvdbf({"eval", table_, "NAME", "--record", "2"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "2\tC\t0\t\"O\\\"Neil\\\\\xC3\xA9  \"\n");
}

TEST_F(EvalTool, TypesAndChangedMark) {
  // The option also takes its value after an equals sign. The columns are record number, type
  // letter, a 0 or 1, and the value in quotes.
  ToolResult r = RunCvdbf({"eval", table_, "RECNO()", "--record=3"});
  EXPECT_EQ(r.Out, "3\tN\t0\t\"3\"\n");
  r = RunCvdbf({"eval", table_, "DELETED()"});
  EXPECT_EQ(r.Out, "1\tL\t0\t\"F\"\n2\tL\t0\t\"T\"\n3\tL\t0\t\"F\"\n");
  r = RunCvdbf({"eval", table_, "BORN", "--record", "1"});
  EXPECT_EQ(r.Out, "1\tD\t0\t\"19700315\"\n");
  r = RunCvdbf({"eval", table_, "DATE()", "--record", "1"});
  // The wanted day is worked out at run time, in the eight-digit form of a date field. This is the
  // one line here whose third column is 1.
  EXPECT_EQ(r.Out, "1\tD\t1\t\"" + DayNumberToStorage(Today()) + "\"\n");
  r = RunCvdbf({"eval", table_, "LEFT(NAME,0)", "--record", "1"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "1\tC\t0\t\"\"\n");
  r = RunCvdbf({"eval", table_, "", "--record", "1"});
  EXPECT_EQ(r.Out, "1\tC\t0\t\"CARDS     \"\n");
}

TEST_F(EvalTool, FailingExpressionExitsThree) {
  const ToolResult r = RunCvdbf({"eval", table_, "NAME+NOSUCH"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Out, "");
  // Positions count from 1: NAME+ takes five characters, so NOSUCH starts at 6.
  EXPECT_NE(r.Err.find("Corvane Error 1006, SubCode 5212, NAME+NOSUCH: unknown name NOSUCH at 6"), std::string::npos)
      << r.Err;
}

TEST_F(EvalTool, TheWholeLanguage) {
  // Record 1 meets both halves: 1970-03-15 is after 1960, and "smith" contains an i.
  ToolResult r = RunCvdbf({"eval", table_, "BORN > {^1960-01-01} .AND. 'i' $ LOWER(NAME)", "--record", "1"});
  EXPECT_EQ(r.Out, "1\tL\t0\t\"T\"\n") << r.Err;
  r = RunCvdbf({"eval", table_, "YEAR(BORN)*2", "--record", "1"});
  // 1970 * 2 = 3940, padded on the left to ten characters, while RECNO() above comes without
  // padding.
  EXPECT_EQ(r.Out, "1\tN\t0\t\"      3940\"\n") << r.Err;
}

TEST_F(EvalTool, BadArguments) {
  // Status 2 stands for arguments refused as such: no expression, or a record number that is 0 or
  // not a number. A well-formed number past the three records gives 1, and a table that does not
  // exist gives 3.
  EXPECT_EQ(RunCvdbf({"eval", table_}).Status, 2);
  EXPECT_EQ(RunCvdbf({"eval", table_, "NAME", "--record", "0"}).Status, 2);
  EXPECT_EQ(RunCvdbf({"eval", table_, "NAME", "--record", "x"}).Status, 2);
  const ToolResult beyond = RunCvdbf({"eval", table_, "NAME", "--record", "4"});
  EXPECT_EQ(beyond.Status, 1);
  EXPECT_EQ(beyond.Out, "");
  EXPECT_EQ(RunCvdbf({"eval", dir_.File("NONE.DBF"), "NAME"}).Status, 3);
}

}  // namespace
