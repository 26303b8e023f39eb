// cvdbf check on tags whose key text varies in length by record (the key
// length is the width the expression declares, in every format, and check
// agrees), and on a tag with more faults than it shows.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;

struct WidthCase {
  const char* Extension;
  const char* Key;
  const char* Length;  // as tags shows it
};

const WidthCase kCases[] = {
    {"mdx", "TRIM(NAME)", "12"},
    {"ndx", "TRIM(NAME)", "12"},
    {"ntx", "TRIM(NAME)", "12"},
    {"cdx", "TRIM(NAME)", "12"},
    {"mdx", "UPPER(TRIM(NAME))+CITY", "20"},
    {"ntx", "ALLTRIM(NAME)+CITY", "20"},
};

TEST(CheckKeyWidth, TrimmedKeysTakeTheFieldWidth) {
  cvtest::TempDir dir;
  const std::string table = dir.File("people.dbf"), csv = dir.File("in.csv");
  ASSERT_EQ(RunCvdbf({"create", table, "--field", "NAME;C;12", "--field", "CITY;C;8"}).Status, 0);
  std::ofstream(csv) << "NAME,CITY\nAl,Oslo\nBartholomew,Rome\n  Cy,Bern\nDee Dee,Lima\n,Riga\n";
  ASSERT_EQ(RunCvdbf({"append", table, "--csv", csv}).Status, 0);
  for (const WidthCase& c : kCases) {
    SCOPED_TRACE(std::string(c.Key) + " in ." + c.Extension);
    const std::string index = dir.File(std::string("k.") + c.Extension);
    std::remove(index.c_str());
    const auto made = RunCvdbf({"index", table, "--file", index, "--tag", "K", "--key", c.Key});
    ASSERT_EQ(made.Status, 0) << made.Err;
    const auto tags = RunCvdbf({"tags", index, "--table", table});
    EXPECT_NE(tags.Out.find(std::string(c.Key) + "\t\tC\t" + c.Length + "\t"), std::string::npos) << tags.Out;
    const auto check = RunCvdbf({"check", table, "--index", index});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
    EXPECT_NE(check.Out.find(": 5 entries, 5 records, 0 faults\n"), std::string::npos) << check.Out;
  }
}

}  // namespace

// Faults past the first hundred of a tag are counted, not shown.
TEST(CheckFaults, TheFirstHundredAreShown) {
  cvtest::TempDir dir;
  const std::string table = dir.File("many.dbf"), csv = dir.File("in.csv"), index = dir.File("name.ntx");
  ASSERT_EQ(RunCvdbf({"create", table, "--field", "NAME;C;10"}).Status, 0);
  std::string rows = "NAME\n";
  for (int i = 0; i < 150; ++i) rows += "n" + std::to_string(i) + "\n";
  std::ofstream(csv) << "NAME\nfirst\n";
  ASSERT_EQ(RunCvdbf({"append", table, "--csv", csv}).Status, 0);
  ASSERT_EQ(RunCvdbf({"index", table, "--file", index, "--tag", "NAME", "--key", "NAME"}).Status, 0);
  std::ofstream(csv, std::ios::trunc) << rows;
  ASSERT_EQ(RunCvdbf({"append", table, "--csv", csv}).Status, 0);  // the NTX file is not kept up
  const auto r = RunCvdbf({"check", table, "--index", index});
  EXPECT_EQ(r.Status, 1);
  size_t shown = 0;
  for (size_t at = r.Out.find(": has no entry\n"); at != std::string::npos; at = r.Out.find(": has no entry\n", at + 1))
    ++shown;
  EXPECT_EQ(shown, 100u);
  EXPECT_NE(r.Out.find("NAME: record 101: has no entry\nNAME: (further faults are counted, not shown)\n"
                       "NAME: 1 entry, 151 records, 150 faults\n"),
            std::string::npos)
      << r.Out;
}
