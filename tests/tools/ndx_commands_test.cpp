// cvdbf index, tags, keys and check on NDX files, run as a program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;

// Builds a character, a numeric and a date index on one table, each in its own NDX file, then
// reads them with tags and keys and verifies all three with one check command. A file of junk
// bytes must be refused with exit 3.
TEST(NDXTools, IndexTagsKeysAndCheck) {
  cvtest::TempDir dir;
  const std::string table = dir.File("people.dbf");
  ASSERT_TRUE(cvtest::CreatePeople(table, "", "smith,-12.25,2001-05-05\n"));
  const std::string names = dir.File("NAMES.NDX"), amounts = dir.File("AMOUNTS.NDX"), born = dir.File("BORN.NDX");
  auto r = RunCvdbf({"index", table, "--file", names, "--tag", "X", "--key", "UPPER(NAME)"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  ASSERT_EQ(RunCvdbf({"index", table, "--file", amounts, "--tag", "X", "--key", "AMOUNT"}).Status, 0);
  ASSERT_EQ(RunCvdbf({"index", table, "--file", born, "--tag", "X", "--key", "BORN"}).Status, 0);

  // The tag was given as X but is listed as NAMES, after the file.
  r = RunCvdbf({"tags", names, "--table", table});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("tags: 1\nname\tkey\tfor\ttype\tlength\tunique\tdescending\troot\n"
                       "NAMES\tUPPER(NAME)\t\tC\t12\tno\tno\t1\n"),
            std::string::npos)
      << r.Out;
  // The tag is found in lower case too. Smith and smith have the same upper-case key, and the two
  // entries come in record order, 1 before 4.
  r = RunCvdbf({"keys", names, "--tag", "names", "--table", table});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "2\tADAMS\n3\tBAKER\n1\tSMITH\n4\tSMITH\n");
  r = RunCvdbf({"keys", amounts, "--tag", "AMOUNTS", "--table", table});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "4\t-12.25\n2\t-3\n3\t0\n1\t12.5\n");
  // The blank date of record 2 sorts after every real date.
  r = RunCvdbf({"keys", born, "--tag", "BORN", "--table", table});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "3\t1999-12-31\n1\t2000-01-01\n4\t2001-05-05\n2\t\n");
  // Each NDX file counts as one tag, so three files make the 3 tags of the summary.
  r = RunCvdbf({"check", table, "--index", names, "--index", amounts, "--index", born});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("sound: 3 tags"), std::string::npos) << r.Out;

  // A file that is no NDX.
  const std::string junk = dir.File("junk.ndx");
  cvtest::WriteFileBytes(junk, std::vector<uint8_t>(100, 0x55));
  r = RunCvdbf({"tags", junk});
  EXPECT_EQ(r.Status, 3);
  EXPECT_NE(r.Err.find("not a valid NDX file"), std::string::npos) << r.Err;
}

}  // namespace
