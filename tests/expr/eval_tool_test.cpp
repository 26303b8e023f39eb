// cvdbf eval, run as a program on a table written byte by byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/storage/dates.h"
#include "tests/support/dbf_image.h"
#include "tests/support/testing.h"

namespace {

// Puts an argument in single quotes so that the shell passes it on as written. A quote inside
// closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Expressions
// need this, as they contain quotes, $ and brackets.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Status is the exit code, or -1 when the program could not be started or did not end normally.
struct ToolRun {
  int Status;
  std::string Out;
  std::string Err;
};

// popen gives one stream only, so standard output comes through the pipe and standard error goes
// to a file in the test's folder.
ToolRun RunTool(const cvtest::TempDir& dir, const std::vector<std::string>& args) {
  std::string command = ShellQuote(CARDECK_CVDBF);
  for (const auto& a : args) command += " " + ShellQuote(a);
  const std::string errFile = dir.File("stderr.txt");
  command += " 2>" + ShellQuote(errFile);
  ToolRun run{-1, "", ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Out.append(buffer, n);
  // pclose waits for the program to end, so the error file is complete when it is read below.
  const int status = pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto err = cvtest::ReadFileBytes(errFile);
  run.Err.assign(err.begin(), err.end());
  return run;
}

// NAME C(10), STATE C(2), BORN D: three records, the second deleted.
cvtest::DbfImageSpec CardTable() {
  // Each record is 21 bytes: the deletion flag, then 10, 2 and 8 for the fields. The second name
  // holds a quote, a backslash and the code page 437 byte for an accented e, to test the output's
  // escaping and conversion.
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
    // A skip in SetUp also keeps the test body from running.
    if (!std::filesystem::exists(CARDECK_CVDBF)) GTEST_SKIP() << "cvdbf is not built";
    table_ = dir_.File("CARDS.DBF");
    cvtest::WriteDbfImage(table_, CardTable());
  }
  cvtest::TempDir dir_;
  std::string table_;
};

TEST_F(EvalTool, EveryRecordInFileOrder) {
  const ToolRun r = RunTool(dir_, {"eval", table_, "upper(name)+state"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // One line per record, with tabs between record number, type letter, changed mark and quoted
  // text. Deleted record 2 is listed too, and quotes and backslashes get a backslash in front.
  EXPECT_EQ(r.Out,
            "1\tC\t0\t\"SMITH     FL\"\n"
            "2\tC\t0\t\"O\\\"NEIL\\\\E  NY\"\n"
            "3\tC\t0\t\"BROWN     TX\"\n");
  EXPECT_EQ(r.Err, "");
}

TEST_F(EvalTool, OneRecordAndTheTextAsUtf8) {
  const ToolRun r = RunTool(dir_, {"eval", table_, "NAME", "--record", "2"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "2\tC\t0\t\"O\\\"Neil\\\\\xC3\xA9  \"\n");
}

TEST_F(EvalTool, TypesAndChangedMark) {
  ToolRun r = RunTool(dir_, {"eval", table_, "RECNO()", "--record=3"});
  EXPECT_EQ(r.Out, "3\tN\t0\t\"3\"\n");
  r = RunTool(dir_, {"eval", table_, "DELETED()"});
  EXPECT_EQ(r.Out, "1\tL\t0\t\"F\"\n2\tL\t0\t\"T\"\n3\tL\t0\t\"F\"\n");
  r = RunTool(dir_, {"eval", table_, "BORN", "--record", "1"});
  EXPECT_EQ(r.Out, "1\tD\t0\t\"19700315\"\n");
  r = RunTool(dir_, {"eval", table_, "DATE()", "--record", "1"});
  // The changed mark is 1 here although no field was edited, because the value depends on the day.
  EXPECT_EQ(r.Out, "1\tD\t1\t\"" + DayNumberToStorage(Today()) + "\"\n");
  r = RunTool(dir_, {"eval", table_, "LEFT(NAME,0)", "--record", "1"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "1\tC\t0\t\"\"\n");
  // An empty expression gives the table's name, padded to ten characters.
  r = RunTool(dir_, {"eval", table_, "", "--record", "1"});
  EXPECT_EQ(r.Out, "1\tC\t0\t\"CARDS     \"\n");
}

TEST_F(EvalTool, FailingExpressionExitsThree) {
  const ToolRun r = RunTool(dir_, {"eval", table_, "NAME+NOSUCH"});
  EXPECT_EQ(r.Status, 3);
  // The failure on record 1 ends the run with nothing on standard output. NOSUCH begins at
  // character 6, counted from 1.
  EXPECT_EQ(r.Out, "");
  EXPECT_NE(r.Err.find("Corvane Error 1006, SubCode 5212, NAME+NOSUCH: unknown name NOSUCH at 6"),
            std::string::npos)
      << r.Err;
}

TEST_F(EvalTool, TheWholeLanguage) {
  ToolRun r = RunTool(dir_, {"eval", table_, "BORN > {^1960-01-01} .AND. 'i' $ LOWER(NAME)", "--record", "1"});
  EXPECT_EQ(r.Out, "1\tL\t0\t\"T\"\n") << r.Err;
  r = RunTool(dir_, {"eval", table_, "YEAR(BORN)*2", "--record", "1"});
  // 1970 times 2, right-aligned in ten places.
  EXPECT_EQ(r.Out, "1\tN\t0\t\"      3940\"\n") << r.Err;
}

TEST_F(EvalTool, BadArguments) {
  // Exit codes tell the causes apart: 2 for arguments that make no sense, 1 for a record past the
  // end of the table, 3 for a table or expression that fails.
  EXPECT_EQ(RunTool(dir_, {"eval", table_}).Status, 2);
  EXPECT_EQ(RunTool(dir_, {"eval", table_, "NAME", "--record", "0"}).Status, 2);
  EXPECT_EQ(RunTool(dir_, {"eval", table_, "NAME", "--record", "x"}).Status, 2);
  const ToolRun beyond = RunTool(dir_, {"eval", table_, "NAME", "--record", "4"});
  EXPECT_EQ(beyond.Status, 1);
  EXPECT_EQ(beyond.Out, "");
  EXPECT_EQ(RunTool(dir_, {"eval", dir_.File("NONE.DBF"), "NAME"}).Status, 3);
}

}  // namespace
