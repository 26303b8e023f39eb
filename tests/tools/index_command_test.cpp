// cvdbf index on the four formats: what each refuses, and keys and tags of
// the formats whose headers do not say the key type.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;
namespace fs = std::filesystem;

// Runs cvdbf as a program against a FoxPro 2 people table in a temporary folder and judges it by
// exit status, output and the files left on disk. SetUp makes a new folder and table for each
// test, so a test builds any index it needs before it tries a command on it. Refusals are checked
// in two ways: the message must name the reason, and the folder or the saved bytes must show that
// nothing was written. Successful builds are read back through the keys or check command rather
// than by parsing the index.
class IndexCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    table_ = dir_.File("people.dbf");
    ASSERT_TRUE(cvtest::CreatePeople(table_, "foxpro2"));
  }
  // The files of the folder besides the table and its input.
  std::vector<std::string> IndexFiles() const {
    // The order of a directory listing is unspecified, so the result serves to ask whether there
    // are such files, not to compare names in sequence.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.Path())) {
      const std::string n = e.path().filename().string();
      if (n != "people.dbf" && n != "in.csv") names.push_back(n);
    }
    return names;
  }
  cvtest::TempDir dir_;
  std::string table_;
};

// Usage errors exit with 2 and print nothing on standard output. The folder is looked at after
// each case, so a file made before the options were checked would fail that case.
TEST_F(IndexCommandTest, WhatAFormatCannotHoldIsAUsageError) {
  struct Case {
    std::string file;
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"x.idx", {"--tag", "T"}, "x.idx: not an index format; the formats are .MDX .CDX .NTX .NDX"},
      {"a.ndx", {"--for", ".NOT.DELETED()"}, "--for is refused: NDX files hold one ascending order"},
      {"a.ndx", {"--descending"}, "--descending is refused: NDX files hold one ascending order"},
      {"a.ntx", {"--descending"}, "--descending is refused: NTX files hold one ascending order"},
      {"a.cdx", {}, "name the tag with --tag: CDX files hold many tags"},
      {"a.mdx", {}, "name the tag with --tag: MDX files hold up to 47 tags"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + (c.options.empty() ? "" : c.options[0]));
    std::vector<std::string> args = {"index", table_, "--file", dir_.File(c.file), "--key", "NAME"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = RunCvdbf(args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
    EXPECT_TRUE(r.Out.empty());
    EXPECT_TRUE(IndexFiles().empty());
  }
}

TEST_F(IndexCommandTest, EveryCommandTakingIndexFilesNamesTheFormats) {
  const std::string ntx = dir_.File("a.ntx");
  // A real NTX file stands beside the bad name in the reindex and pack cases. It lets the test see
  // whether a command worked on the first index before it refused the second.
  ASSERT_EQ(RunCvdbf({"index", table_, "--file", ntx, "--key", "NAME"}).Status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"seek", table_, "--index", dir_.File("x.idx"), "--tag", "X", "Smith"},
      {"reindex", table_, "--index", ntx, "--index", dir_.File("x.idx")},
      {"dump", table_, "--index", dir_.File("x.idx"), "--tag", "X"},
      {"check", table_, "--index", dir_.File("x.idx")},
      {"pack", table_, "--index", ntx, "--index", dir_.File("x.idx")},
      {"append", table_, "--csv", dir_.File("rows.csv"), "--index", dir_.File("x.idx")},
  };
  // The append needs a readable CSV with a good row, so that the index name is the one thing left
  // to refuse.
  cvtest::WriteFileBytes(dir_.File("rows.csv"), {'N', 'A', 'M', 'E', '\n', 'Z', '\n'});
  // Both baselines are taken once, before the loop, so a change made by one command also fails
  // every later comparison.
  const auto before = cvtest::ReadFileBytes(ntx);
  const auto tableBefore = cvtest::ReadFileBytes(table_);
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const auto r = RunCvdbf(args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("x.idx: not an index format; the formats are .MDX .CDX .NTX .NDX"), std::string::npos)
        << r.Err;
    EXPECT_EQ(cvtest::ReadFileBytes(ntx), before);
    EXPECT_EQ(cvtest::ReadFileBytes(table_), tableBefore);
  }
}

// The three people are 1 Smith, 2 adams and 3 Baker. Only Smith has an amount above 0, so the
// filtered NTX holds one entry. Descending byte order puts the lower-case adams before Smith and
// Baker. NTX and NDX tags go by the file name: n.ndx answers to N although the command said
// IGNORED.
TEST_F(IndexCommandTest, WhatAFormatHoldsIsBuilt) {
  struct Case {
    std::string file;
    std::vector<std::string> options;
    std::string tag;
    std::string keys;
  };
  // Keys in byte order: capitals first.
  const std::vector<Case> cases = {
      {"f.ntx", {"--for", "AMOUNT > 0"}, "F", "1\tSmith\n"},
      {"d.cdx", {"--tag", "NAME", "--descending"}, "NAME", "2\tadams\n1\tSmith\n3\tBaker\n"},
      {"d.mdx", {"--tag", "NAME", "--descending"}, "NAME", "2\tadams\n1\tSmith\n3\tBaker\n"},
      {"n.ndx", {"--tag", "IGNORED"}, "N", "3\tBaker\n1\tSmith\n2\tadams\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = dir_.File(c.file);
    std::vector<std::string> args = {"index", table_, "--file", file, "--key", "NAME"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = RunCvdbf(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    r = RunCvdbf({"keys", file, "--tag", c.tag, "--table", table_});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, c.keys);
  }
}

// Without --file the order goes into the table's production index: a CDX
// file for FoxPro tables, an MDX file for dBase tables; appends keep it.
TEST_F(IndexCommandTest, TheDefaultFileIsTheFlavoursProductionIndex) {
  for (const auto& [flavour, made] :
       std::vector<std::pair<std::string, std::string>>{{"vfp", "v.cdx"}, {"dbase4", "v.mdx"}}) {
    SCOPED_TRACE(flavour);
    cvtest::TempDir dir;
    const std::string table = dir.File("v.dbf");
    ASSERT_EQ(RunCvdbf({"create", table, "--flavour", flavour, "--field", "NAME;C;10"}).Status, 0);
    // The table has no records when the index is built, so the one entry that check counts can
    // come only from the append, which is not told of any index.
    cvtest::WriteFileBytes(dir.File("rows.csv"), {'N', 'A', 'M', 'E', '\n', 'b', 'o', 'b', '\n'});
    const auto r = RunCvdbf({"index", table, "--tag", "NAME", "--key", "NAME"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(std::filesystem::exists(dir.File(made)));
    ASSERT_EQ(RunCvdbf({"append", table, "--csv", dir.File("rows.csv")}).Status, 0);
    const auto check = RunCvdbf({"check", table, "--index", dir.File(made)});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
    EXPECT_NE(check.Out.find("NAME: 1 entry, 1 record, 0 faults"), std::string::npos) << check.Out;
  }
}

TEST_F(IndexCommandTest, AFailedBuildNeverExitsZero) {
  const std::string ntx = dir_.File("a.ntx");
  ASSERT_EQ(RunCvdbf({"index", table_, "--file", ntx, "--key", "NAME"}).Status, 0);
  const auto before = cvtest::ReadFileBytes(ntx);
  // The old file of one order is still there, and must not pass for the new one.
  for (const char* key : {"NOFIELD", "NAME+"}) {
    SCOPED_TRACE(key);
    const auto r = RunCvdbf({"index", table_, "--file", ntx, "--key", key});
    EXPECT_NE(r.Status, 0);
    EXPECT_FALSE(r.Err.empty());
    EXPECT_EQ(cvtest::ReadFileBytes(ntx), before);
  }
}

TEST_F(IndexCommandTest, HelpNamesEveryFormat) {
  const auto r = RunCvdbf({"help", "index"});
  ASSERT_EQ(r.Status, 0);
  for (const char* format : {".MDX", ".CDX", ".NTX", ".NDX"})
    EXPECT_NE(r.Out.find(format), std::string::npos) << format;
  // The line break inside the expected text is where the help wraps, so wrapping that paragraph
  // anew means changing this string too.
  EXPECT_NE(r.Out.find("(--for on an NDX file, --descending on an\nNTX or NDX file) is refused"), std::string::npos)
      << r.Out;
}

}  // namespace
