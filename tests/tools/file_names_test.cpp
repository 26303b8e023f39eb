// The names files get on a case-sensitive disk: a new table keeps the name
// as the caller spelled it, its memo and production index files its base name
// with their extension in the case of the table's; existing files are found
// ignoring case, and nothing but a regular file is taken for a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

std::vector<std::string> Names(const cvtest::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
    if (e.path().extension() != ".csv") names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Csv(const cvtest::TempDir& dir, const std::string& text) {
  const std::string path = dir.File("in.csv");
  std::ofstream(path) << text;
  return path;
}

struct Spelling {
  const char* Table;
  const char* Flavour;
  const char* Memo;
  const char* Index;      // the production index cvdbf index makes
  const char* IndexFile;  // --file, when the flavour's index is no MDX
};

class FileNames : public ::testing::TestWithParam<Spelling> {};

TEST_P(FileNames, CreateAppendAndIndexKeepTheSpelling) {
  const Spelling& s = GetParam();
  cvtest::TempDir dir;
  const std::string table = dir.File(s.Table);
  auto r = cvtest::RunCvdbf({"create", table, "--flavour", s.Flavour, "--field", "NAME;C;10", "--field", "NOTES;M"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::vector<std::string> expected{s.Table, s.Memo};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir), expected);

  r = cvtest::RunCvdbf({"append", table, "--csv", Csv(dir, "NAME,NOTES\nSMITH,a note\nADAMS,another\n")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Names(dir), expected);
  EXPECT_GT(std::filesystem::file_size(dir.File(s.Memo)), 512u);

  std::vector<std::string> index = {"index", table, "--tag", "NAME", "--key", "NAME"};
  if (*s.IndexFile != 0) index.insert(index.end(), {"--file", dir.File(s.IndexFile)});
  r = cvtest::RunCvdbf(index);
  ASSERT_EQ(r.Status, 0) << r.Err;
  expected.push_back(s.Index);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir), expected);

  // Once the header names it, the production index is kept up by an append.
  r = cvtest::RunCvdbf({"append", table, "--csv", Csv(dir, "NAME,NOTES\nBAKER,third\n"), "--index", dir.File(s.Index)});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Names(dir), expected);
  r = cvtest::RunCvdbf({"check", table, "--index", dir.File(s.Index)});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Spellings, FileNames,
                         ::testing::Values(Spelling{"out.dbf", "dbase4", "out.dbt", "out.mdx", ""},
                                           Spelling{"CARDECK.DBF", "dbase4", "CARDECK.DBT", "CARDECK.MDX", ""},
                                           Spelling{"fox.dbf", "vfp", "fox.fpt", "fox.cdx", "fox.cdx"},
                                           Spelling{"FOX.DBF", "foxpro2", "FOX.FPT", "FOX.CDX", "FOX.CDX"}));

TEST(FileNamesFound, AnExistingTableIsFoundIgnoringCase) {
  cvtest::TempDir dir;
  auto r = cvtest::RunCvdbf({"create", dir.File("CARDS.DBF"), "--flavour", "dbase4", "--field", "NOTES;M"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = cvtest::RunCvdbf({"append", dir.File("cards.dbf"), "--csv", Csv(dir, "NOTES\nkept in CARDS.DBT\n")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"CARDS.DBF", "CARDS.DBT"}));
  r = cvtest::RunCvdbf({"create", dir.File("cards.dbf"), "--field", "A;C;1"});
  EXPECT_EQ(r.Status, 1) << "the table exists under another spelling";
}

TEST(FileNamesFound, NothingButARegularFileIsATable) {
  cvtest::TempDir dir;
  std::filesystem::create_directory(dir.File("folder"));
  for (const std::string& name : {std::string("/dev/null"), dir.File("folder")}) {
    const auto r = cvtest::RunCvdbf({"create", name, "--force", "--field", "A;C;1"});
    EXPECT_EQ(r.Status, 1) << name;
    EXPECT_NE(r.Err.find("not a regular file"), std::string::npos) << r.Err;
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/null.DBF"));
  EXPECT_FALSE(std::filesystem::exists("/dev/NULL.DBF"));
  EXPECT_EQ(Names(dir), std::vector<std::string>{"folder"});
}

}  // namespace
