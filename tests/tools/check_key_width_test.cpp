// Tags on keys whose text varies in length by record: the key length is the
// width the expression declares, in every format, and check agrees.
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
    {"mdx", "TRIM(NAME)", "12"},          {"ndx", "TRIM(NAME)", "12"},
    {"ntx", "TRIM(NAME)", "12"},          {"cdx", "TRIM(NAME)", "12"},
    {"mdx", "UPPER(TRIM(NAME))+CITY", "20"}, {"ntx", "ALLTRIM(NAME)+CITY", "20"},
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
