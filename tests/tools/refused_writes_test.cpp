// Writing commands that are refused or fail leave every file byte for byte as
// it was, say why and exit 3 (1 for a bad input value); a damaged index is
// reported, never taken for a new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/testing.h"
#include "tests/table/table_files.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;
using cvtest::ToolResult;
using Files = std::map<std::string, std::vector<uint8_t>>;

class RefusedWritesTest : public ::testing::Test {
 protected:
  // PEOPLE.DBF with five records, two of them deleted, and T.MDX with two tags.
  void SetUp() override {
    ASSERT_EQ(RunCvdbf({"create", table_, "--field", "NAME;C;10", "--field", "AMOUNT;N;6;1", "--field", "OK;L"}).Status,
              0);
    const std::string rows = "NAME,AMOUNT,OK,_deleted\nada,1,T,\nbob,2,F,*\ncy,3,T,\ndee,4,T,*\neve,5,F,\n";
    cvtest::WriteFileBytes(csv_, std::vector<uint8_t>(rows.begin(), rows.end()));
    ASSERT_EQ(RunCvdbf({"append", table_, "--csv", csv_}).Status, 0);
    for (const char* tag : {"NAME", "AMOUNT"})
      ASSERT_EQ(RunCvdbf({"index", table_, "--file", mdx_, "--tag", tag, "--key", tag, "--for", "OK"}).Status, 0);
    std::filesystem::remove(csv_);
  }

  Files Snapshot() const {
    Files files;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
      files[e.path().filename().string()] = cvtest::ReadFileBytes(e.path().string());
    return files;
  }
  std::string Csv(const std::string& text) {
    cvtest::WriteFileBytes(csv_, std::vector<uint8_t>(text.begin(), text.end()));
    return csv_;
  }

  cvtest::TempDir dir_;
  std::string table_ = dir_.File("people.dbf");
  std::string mdx_ = dir_.File("T.MDX");
  std::string csv_ = dir_.File("in.csv");
};

// Another program's lock on the index file: pack refuses before anything
// moves (it used to pack the table and leave the index pointing past it).
TEST_F(RefusedWritesTest, PackWithALockedIndexChangesNothing) {
  // Before the lock: closing any descriptor of the file drops a classic lock.
  const Files before = Snapshot();
  cvtest::HeldIndexLock lock(mdx_);
  ASSERT_TRUE(lock.Held());
  const ToolResult r = RunCvdbf({"pack", table_, "--index", mdx_});
  lock.Release();
  EXPECT_EQ(r.Status, 3) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("33"), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(), before);
  const ToolResult again = RunCvdbf({"pack", table_, "--index", mdx_});
  EXPECT_EQ(again.Status, 0) << again.Err;
  EXPECT_EQ(again.Out, "kept 3 records, removed 2\n");
  cvtest::ExpectSound(table_, mdx_);
}

// A failed index command leaves no new file behind and the table's header
// (production mark, date) untouched; an existing file keeps its bytes.
TEST_F(RefusedWritesTest, AFailedIndexLeavesTheFilesAsTheyWere) {
  const Files before = Snapshot();
  struct Case {
    std::string file, key, forText;
  };
  const Case cases[] = {
      {dir_.File("PEOPLE.MDX"), "NOSUCH", ""},  // would be the production index
      {dir_.File("N.NDX"), "NOSUCH", ""},
      {dir_.File("N.NTX"), "NOSUCH", ""},
      {mdx_, "NAME", "NOSUCH"},  // the FOR condition fails in the build
      {mdx_, "NOSUCH", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"index", table_, "--file", c.file, "--tag", "X", "--key", c.key};
    if (!c.forText.empty()) args.insert(args.end(), {"--for", c.forText});
    const ToolResult r = RunCvdbf(args);
    EXPECT_EQ(r.Status, 3) << c.file << " " << r.Err;
    EXPECT_EQ(Snapshot(), before) << c.file;
  }
}

// A CDX cut short is damage: reindex refuses it, and an append refused for
// a bad value writes nothing at all (it used to replace the CDX by an empty one).
TEST_F(RefusedWritesTest, AShortCdxIsDamagedNotNew) {
  const std::string cdx = dir_.File("PEOPLE.CDX");  // the spelling the engine gives it
  ASSERT_EQ(RunCvdbf({"index", table_, "--file", cdx, "--tag", "NAME", "--key", "NAME"}).Status, 0);
  auto bytes = cvtest::ReadFileBytes(cdx);
  for (const size_t size : {size_t(0), size_t(300), size_t(512)}) {
    bytes.resize(size);
    cvtest::WriteFileBytes(cdx, bytes);
    const Files before = Snapshot();
    ToolResult r = RunCvdbf({"reindex", table_, "--index", cdx});
    EXPECT_EQ(r.Status, 3) << size << " " << r.Out;
    r = RunCvdbf({"append", table_, "--csv", Csv("NAME,AMOUNT\nzed,notanumber\n"), "--index", cdx});
    EXPECT_NE(r.Status, 0) << size;
    std::filesystem::remove(csv_);
    EXPECT_EQ(Snapshot(), before) << size;
  }
}

// A NUL inside a text value is refused (a rebuild would cut the key there);
// a numeric field the CSV does not name stays blank, as the help says.
TEST_F(RefusedWritesTest, AppendRefusesANulAndLeavesUnnamedNumbersBlank) {
  const Files before = Snapshot();
  ToolResult r = RunCvdbf({"append", table_, "--csv", Csv(std::string("NAME\na\0b\n", 9)), "--index", mdx_});
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find("NUL"), std::string::npos) << r.Err;
  std::filesystem::remove(csv_);
  EXPECT_EQ(Snapshot(), before);
  ASSERT_EQ(RunCvdbf({"append", table_, "--csv", Csv("NAME\nfay\n")}).Status, 0);
  r = RunCvdbf({"dump", table_});
  EXPECT_NE(r.Out.find("\nfay,,"), std::string::npos) << r.Out;
}

// A FOR condition the evaluator refuses: reindex fails and the file keeps
// every entry of every tag (it used to lose those of three tags).
TEST(RefusedWritesFixtures, ReindexWithARefusedForConditionChangesNothing) {
  const std::string fixtures = cvtest::FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no fixtures";
  cvtest::TempDir dir;
  for (const char* name : {"rooms.dbf", "rooms.cdx"}) {
    cvtest::WriteFileBytes(dir.File(name), cvtest::ReadFileBytes(fixtures + "/DBD-XBase/" + name));
  }
  // The FOR conditions name a field the table does not have.
  auto bytes = cvtest::ReadFileBytes(dir.File("rooms.cdx"));
  const std::string from = "facility))", to = "facilitx))";
  for (size_t i = 0; i + from.size() <= bytes.size(); ++i)
    if (std::equal(from.begin(), from.end(), bytes.begin() + std::ptrdiff_t(i)))
      std::copy(to.begin(), to.end(), bytes.begin() + std::ptrdiff_t(i));
  cvtest::WriteFileBytes(dir.File("rooms.cdx"), bytes);
  const auto cdx = cvtest::ReadFileBytes(dir.File("rooms.cdx"));
  const ToolResult r = RunCvdbf({"reindex", dir.File("rooms.dbf"), "--index", dir.File("rooms.cdx")});
  EXPECT_EQ(r.Status, 3) << r.Out;
  EXPECT_NE(r.Err.find("1006"), std::string::npos) << r.Err;
  EXPECT_EQ(cvtest::ReadFileBytes(dir.File("rooms.cdx")), cdx);
  // Record by record, the row whose keys cannot be made is not written, and
  // the command says how many went in before it.
  const auto dbf = cvtest::ReadFileBytes(dir.File("rooms.dbf"));
  const std::string csv = dir.File("in.csv");
  const std::string rows = "roomname,facility\nNEW1,Film\nNEW2,Main\n";
  cvtest::WriteFileBytes(csv, std::vector<uint8_t>(rows.begin(), rows.end()));
  const ToolResult a = RunCvdbf({"append", dir.File("rooms.dbf"), "--csv", csv, "--index", dir.File("rooms.cdx")});
  EXPECT_EQ(a.Status, 3) << a.Out;
  EXPECT_NE(a.Err.find("appended 0 of 2 records"), std::string::npos) << a.Err;
  EXPECT_EQ(cvtest::ReadFileBytes(dir.File("rooms.dbf")), dbf);
  EXPECT_EQ(cvtest::ReadFileBytes(dir.File("rooms.cdx")), cdx);
}

// A numeric field of width 0 holds nothing: a row that leaves it blank goes
// in (it used to exit 3 with the record written), and a value for it is
// refused before the first byte changes.
TEST(RefusedWritesZeroWidth, AppendToANumberOfWidthZero) {
  cvtest::TempDir dir;
  const std::string table = dir.File("Z.DBF"), csv = dir.File("in.csv");
  const std::vector<cvtabletest::FieldSpec> fields = {{"NAME", 'C', 8}, {"QTY", 'N', 0}};
  const auto empty = cvtabletest::TableBytes(fields, {});
  struct Case {
    std::string rows;
    std::vector<std::string> options;
    int status;
  };
  const Case cases[] = {
      {"NAME\nbob\n", {}, 0},
      {"NAME,QTY\nbob,\n", {}, 0},
      {"NAME\nbob\n", {"--lock", "dbase4"}, 0},
      {"NAME,QTY\nbob,5\n", {}, 3},
      {"NAME,QTY\nbob,5\n", {"--lock", "dbase4"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    cvtest::WriteFileBytes(table, empty);
    cvtest::WriteFileBytes(csv, std::vector<uint8_t>(c.rows.begin(), c.rows.end()));
    std::vector<std::string> args = {"append", table, "--csv", csv};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolResult r = RunCvdbf(args);
    EXPECT_EQ(r.Status, c.status) << r.Out << r.Err;
    const auto bytes = cvtest::ReadFileBytes(table);
    if (c.status != 0) {
      EXPECT_EQ(bytes, empty);
      continue;
    }
    ASSERT_EQ(bytes.size(), empty.size() + 9);
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(std::string(bytes.end() - 10, bytes.end()), std::string(" bob     \x1A"));
  }
}

}  // namespace
