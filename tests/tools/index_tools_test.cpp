// cvdbf index, tags and keys, run as a program.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;

// Builds MDX tags on a dBase IV table through cvdbf and reads them back with tags and keys,
// comparing whole listings so that order, formatting and header fields are all pinned. SetUp adds
// two rows to the stock people to get equal names, equal dates and a non-ASCII letter. The failure
// tests tell exit 1, 2 and 3 apart, and one test damages a page by hand. A separate test outside
// the fixture runs tags over a folder of sample files when one is configured.
class IndexToolTest : public testing::Test {
 protected:
  void SetUp() override {
    table_ = dir_.File("people.dbf");
    ASSERT_TRUE(cvtest::CreatePeople(table_, "dbase4", "smith,-12.25,2001-05-05\nM\xC3\xBCller,7,2000-01-01\n"));
  }
  // Takes the first MDX file it meets, in either case of the extension, so it is reliable only
  // while the folder holds one.
  std::string Mdx() const {
    // The table builder names the file as the engine forms it.
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
      if (e.path().extension() == ".MDX" || e.path().extension() == ".mdx") return e.path().string();
    return dir_.File("PEOPLE.MDX");
  }
  cvtest::TempDir dir_;
  std::string table_;
};

TEST_F(IndexToolTest, IndexTagsAndKeys) {
  auto r = RunCvdbf({"index", table_, "--tag", "name", "--key", "UPPER(NAME)"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = RunCvdbf({"index", table_, "--tag", "AMT", "--key", "AMOUNT", "--descending"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = RunCvdbf(
      {"index", table_, "--file", Mdx(), "--tag", "BORN", "--key", "BORN", "--for", ".NOT.DELETED()", "--unique"});
  ASSERT_EQ(r.Status, 0) << r.Err;

  r = RunCvdbf({"tags", Mdx(), "--table", table_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // Drops the first line of the output and compares the rest exactly, root block numbers included,
  // so a change in how the builder lays out blocks shows here.
  const std::string body = r.Out.substr(r.Out.find('\n') + 1);
  EXPECT_EQ(body,
            "tags: 3\n"
            "name\tkey\tfor\ttype\tlength\tunique\tdescending\troot\n"
            "AMT\tAMOUNT\t\tN\t12\tno\tyes\t10\n"
            "BORN\tBORN\t.NOT.DELETED()\tD\t8\tyes\tno\t14\n"
            "NAME\tUPPER(NAME)\t\tC\t12\tno\tno\t6\n");

  r = RunCvdbf({"keys", Mdx(), "--tag", "name"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "2\tADAMS\n3\tBAKER\n5\tM\xC3\x9CLLER\n1\tSMITH\n4\tSMITH\n");
  r = RunCvdbf({"keys", Mdx(), "--tag", "AMT", "--table", table_});
  EXPECT_EQ(r.Out, "1\t12.5\n5\t7\n3\t0\n2\t-3\n4\t-12.25\n");
  // Records 1 and 5 both have 2000-01-01, and the unique tag keeps record 1 alone. The blank date
  // of record 2 comes last.
  r = RunCvdbf({"keys", Mdx(), "--tag", "BORN"});
  EXPECT_EQ(r.Out, "3\t1999-12-31\n1\t2000-01-01\n4\t2001-05-05\n2\t\n");

  r = RunCvdbf({"info", table_});
  EXPECT_NE(r.Out.find("production index: yes"), std::string::npos);
}

// Exit 1 is for a tag that is not in the file, 2 for a command line that cannot be used, and 3 for
// what the engine refuses. TOOLONGNAME has 11 characters, one more than a dBase tag name may have.
TEST_F(IndexToolTest, Failures) {
  ASSERT_EQ(RunCvdbf({"index", table_, "--tag", "NAME", "--key", "NAME"}).Status, 0);
  auto r = RunCvdbf({"keys", Mdx(), "--tag", "NOPE"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("no tag NOPE"), std::string::npos);
  EXPECT_EQ(RunCvdbf({"keys", Mdx()}).Status, 2);
  EXPECT_EQ(RunCvdbf({"tags"}).Status, 2);
  EXPECT_EQ(RunCvdbf({"tags", dir_.File("x.xyz")}).Status, 2);
  r = RunCvdbf({"tags", dir_.File("missing.mdx")});
  EXPECT_EQ(r.Status, 3);
  r = RunCvdbf({"index", table_, "--tag", "BAD", "--key", "DELETED()"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_NE(r.Err.find("2112"), std::string::npos);
  r = RunCvdbf({"index", table_, "--tag", "TOOLONGNAME", "--key", "NAME"});
  EXPECT_EQ(r.Status, 3);
  r = RunCvdbf({"index", table_, "--tag", "X", "--key", "NOFIELD"});
  EXPECT_EQ(r.Status, 3);
  EXPECT_NE(r.Err.find("1006"), std::string::npos);
  // A file that is no MDX.
  const std::string junk = dir_.File("junk.mdx");
  // Written at the end because Mdx() could pick this file up instead of the table's index.
  cvtest::WriteFileBytes(junk, std::vector<uint8_t>(100, 0x55));
  r = RunCvdbf({"tags", junk});
  EXPECT_EQ(r.Status, 3);
  EXPECT_NE(r.Err.find("not a valid MDX file"), std::string::npos);
}

TEST_F(IndexToolTest, DamagedTagIsReported) {
  ASSERT_EQ(RunCvdbf({"index", table_, "--tag", "NAME", "--key", "NAME"}).Status, 0);
  auto bytes = cvtest::ReadFileBytes(Mdx());
  // The root is a block number in units of 512 bytes: a root of 6 puts the page's count at byte
  // 3072. The test builds a single tag, so the entry read here is that tag's.
  const uint32_t root = cvbytes::GetU32LE(&bytes[2048]);
  cvbytes::PutU32LE(&bytes[root * 512], 5000);  // a count no page holds
  cvtest::WriteFileBytes(Mdx(), bytes);
  auto r = RunCvdbf({"keys", Mdx(), "--tag", "NAME"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("damaged"), std::string::npos);
}

TEST(IndexToolFixtures, TagsOfEveryMDX) {
  const std::string dir = cvtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "no fixtures (CARDECK_FIXTURES)";
  int seen = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!e.is_regular_file() || ext != ".mdx") continue;
    ++seen;
    auto r = RunCvdbf({"tags", e.path().string()});
    EXPECT_TRUE(r.Status == 0 || r.Status == 3) << e.path();
    if (r.Status == 0) {
      EXPECT_NE(r.Out.find("tags: "), std::string::npos);
    }
  }
  // Without this a folder with no MDX file in it would pass having tested nothing.
  EXPECT_GT(seen, 0);
}

}  // namespace
