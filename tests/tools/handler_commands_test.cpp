// The cvdbf commands of the table handler: seek, scan, pack, reindex, check,
// and dump, append and index where they go through the handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/index/mdxfile.h"
#include "engine/storage/dbflayout.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;

// Runs the cvdbf tool against a small dBASE IV table in a temporary folder and compares exit
// status and output with exact text. SetUp gives the tests the same start: records SMITH, ADAMS,
// JONES (deleted), BAKER and SMALL, numbered 1 to 5, with tags NAME and AGE (descending) in T.MDX.
// The expected record numbers and entry counts rest on that order, so a change to the data there
// touches nearly every test. Tests of damage first alter the table or index bytes on disk, then
// let Check report what no longer agrees.
class HandlerToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunCvdbf({"create", table_, "--flavour", "dbase4", "--field", "NAME;C;10", "--field", "AGE;N;3",
                        "--field", "OK;L"})
                  .Status,
              0);
    Append("NAME,AGE,OK,_deleted\nSMITH,40,T,\nADAMS,20,F,\nJONES,30,T,*\nBAKER,50,T,\nSMALL,60,F,\n");
    ASSERT_EQ(RunCvdbf({"index", table_, "--tag", "NAME", "--key", "NAME"}).Status, 0);
    ASSERT_EQ(RunCvdbf({"index", table_, "--tag", "AGE", "--key", "AGE", "--descending"}).Status, 0);
  }
  // A failed ASSERT in here leaves only this helper; the calling test goes on with the table as it
  // stands.
  void Append(const std::string& csv, const std::vector<std::string>& more = {}) {
    const auto r = cvtest::AppendCsv(table_, csv, more);
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  // Appends while the header does not name T.MDX as the production index,
  // so that the records go in behind the index's back.
  void AppendBehindTheIndex(const std::string& csv) {
    auto bytes = cvtest::ReadFileBytes(table_);
    // With the flag cleared, the append has no index to keep up. The whole byte is replaced here
    // and again below, so this suits a table whose only flag is the production index.
    bytes[dbflayout::kTableFlags] = 0;
    cvtest::WriteFileBytes(table_, bytes);
    Append(csv);
    // Read again, because the append changed the file; writing back the earlier bytes would lose
    // the new records.
    bytes = cvtest::ReadFileBytes(table_);
    bytes[dbflayout::kTableFlags] = dbflayout::kFlagProductionIndex;
    cvtest::WriteFileBytes(table_, bytes);
  }
  cvtest::ToolResult Check() { return RunCvdbf({"check", table_, "--index", "T.MDX"}); }

  cvtest::TempDir dir_;
  // Must stay below dir_: members are initialised in order of declaration, and this one calls
  // dir_.
  std::string table_ = dir_.File("T.DBF");
};

// JONES is record 3 and deleted, hence 4 entries for 5 records, and the difference is no fault.
TEST_F(HandlerToolsTest, IndexLeavesDeletedRecordsOutAndCheckIsSound) {
  const auto r = Check();
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out,
            "AGE: 4 entries, 5 records, 0 faults\n"
            "NAME: 4 entries, 5 records, 0 faults\n"
            "sound: 2 tags\n");
  EXPECT_EQ(r.Err, "");
}

// Status 1 means that no record was found, 2 that the request itself cannot be served, such as an
// unknown tag or a missing --index.
TEST_F(HandlerToolsTest, Seek) {
  // Without --exact a key prefix is enough: SM fits SMALL and SMITH, and SMALL comes first in key
  // order. The tag name is matched ignoring case.
  auto r = RunCvdbf({"seek", table_, "--index", "T.MDX", "--tag", "name", "SM"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "SMALL,60,F\r\n");
  r = RunCvdbf({"seek", table_, "--index", "T.MDX", "--tag", "NAME", "SMITH", "--exact", "--format", "jsonl"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "{\"NAME\": \"SMITH\", \"AGE\": 40, \"OK\": true}\n");
  r = RunCvdbf({"seek", table_, "--index", "T.MDX", "--tag", "NAME", "SM", "--exact"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  r = RunCvdbf({"seek", table_, "--index", "T.MDX", "--tag", "NAME", "JONES"});  // deleted
  EXPECT_EQ(r.Status, 1);
  r = RunCvdbf({"seek", table_, "--index", "T.MDX", "--tag", "AGE", "50"});
  EXPECT_EQ(r.Out, "BAKER,50,T\r\n");
  r = RunCvdbf({"seek", table_, "--index", "T.MDX", "--tag", "NOPE", "X"});
  EXPECT_EQ(r.Status, 2);
  r = RunCvdbf({"seek", table_, "--tag", "NAME", "X"});
  EXPECT_EQ(r.Status, 2);
}

// Each hit is printed as record number, field and the position of the match counted from 1.
TEST_F(HandlerToolsTest, Scan) {
  auto r = RunCvdbf({"scan", table_, "sm", "--flags", "33"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "1\tNAME\t1\n5\tNAME\t1\n");
  // ER starts at the fourth letter of BAKER, hence the 4 at the end.
  r = RunCvdbf({"scan", table_, "*ER", "--flags", "4", "--field", "name"});
  EXPECT_EQ(r.Out, "4\tNAME\t4\n");
  // JONES also holds T, but record 3 is deleted and does not show up.
  r = RunCvdbf({"scan", table_, "T", "--field", "OK"});
  EXPECT_EQ(r.Out, "1\tOK\t1\n4\tOK\t1\n");
  r = RunCvdbf({"scan", table_, "60"});
  EXPECT_EQ(r.Out, "5\tAGE\t1\n");
  r = RunCvdbf({"scan", table_, "nobody"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  r = RunCvdbf({"scan", table_, "x", "--flags", "abc"});
  EXPECT_EQ(r.Status, 2);
}

// Packing drops record 3, so BAKER and SMALL move up to numbers 3 and 4. The index entries have to
// follow, which the check and the dump in tag order confirm.
TEST_F(HandlerToolsTest, PackAndReindex) {
  auto r = RunCvdbf({"pack", table_, "--index", "T.MDX"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "kept 4 records, removed 1\n");
  EXPECT_EQ(r.Err, "");  // no progress bar when standard error is no terminal
  r = Check();
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_EQ(RunCvdbf({"dump", table_, "--index", "T.MDX", "--tag", "NAME"}).Out,
            "NAME,AGE,OK\r\nADAMS,20,F\r\nBAKER,50,T\r\nSMALL,60,F\r\nSMITH,40,T\r\n");
  r = RunCvdbf({"reindex", table_, "--index", "T.MDX"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "rebuilt 2 tags\n");
  EXPECT_EQ(Check().Status, 0);
  EXPECT_EQ(RunCvdbf({"reindex", table_}).Status, 2);
}

TEST_F(HandlerToolsTest, DumpInTagOrderAndWithFor) {
  auto r = RunCvdbf({"dump", table_, "--index", "T.MDX", "--tag", "AGE"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "NAME,AGE,OK\r\nSMALL,60,F\r\nBAKER,50,T\r\nSMITH,40,T\r\nADAMS,20,F\r\n");
  r = RunCvdbf({"dump", table_, "--for", "OK", "--fields", "NAME"});
  EXPECT_EQ(r.Out, "NAME\r\nSMITH\r\nBAKER\r\n");
  // With --deleted, JONES appears too, and a leading _deleted column marks it with an asterisk.
  r = RunCvdbf({"dump", table_, "--for", "OK", "--deleted", "--fields", "NAME"});
  EXPECT_EQ(r.Out, "_deleted,NAME\r\n,SMITH\r\n*,JONES\r\n,BAKER\r\n");
  // The deleted record has no entry in the tags built through the handler.
  r = RunCvdbf({"dump", table_, "--index", "T.MDX", "--tag", "NAME", "--deleted", "--fields", "NAME"});
  EXPECT_EQ(r.Out, "_deleted,NAME\r\n,ADAMS\r\n,BAKER\r\n,SMALL\r\n,SMITH\r\n");
  EXPECT_EQ(RunCvdbf({"dump", table_, "--index", "T.MDX"}).Status, 2);
  EXPECT_EQ(RunCvdbf({"dump", table_, "--index", "T.MDX", "--tag", "NONE"}).Status, 2);
}

// AARON sorts before every existing key and ZED after them, so entries are added at both ends of
// the NAME tag.
TEST_F(HandlerToolsTest, AppendWithIndexKeepsItSound) {
  Append("NAME,AGE\nAARON,70\nZED,5\n", {"--index", "T.MDX", "--lock", "clipper"});
  EXPECT_EQ(Check().Status, 0);
  auto r = RunCvdbf({"dump", table_, "--index", "T.MDX", "--tag", "NAME", "--fields", "NAME"});
  EXPECT_EQ(r.Out, "NAME\r\nAARON\r\nADAMS\r\nBAKER\r\nSMALL\r\nSMITH\r\nZED\r\n");
  const std::string in = dir_.File("x.csv");
  cvtest::WriteFileBytes(in, {'N', 'A', 'M', 'E', '\n', 'X', '\n'});
  EXPECT_EQ(RunCvdbf({"append", table_, "--csv", in, "--lock", "nolock"}).Status, 2);
}

// AARON becomes record 6, which neither tag knows: one fault in each, 2 in all.
TEST_F(HandlerToolsTest, RecordsAppendedBehindTheIndexMakeCheckFail) {
  AppendBehindTheIndex("NAME,AGE\nAARON,70\n");
  const auto r = Check();
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find("AGE: record 6: has no entry\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("NAME: record 6: has no entry\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("not sound: 2 faults in 2 tags\n"), std::string::npos) << r.Out;
}

TEST_F(HandlerToolsTest, CheckFindsChangedAndMissingRecords) {
  auto bytes = cvtest::ReadFileBytes(table_);
  const size_t h = cvbytes::GetU16LE(&bytes[dbflayout::kHeaderLength]),
               rec = cvbytes::GetU16LE(&bytes[dbflayout::kRecordLength]);
  // The first byte of a record is its deletion mark, so h + 1 is the first letter of NAME.
  bytes[h + 1] = 'Z';         // record 1 SMITH becomes ZMITH behind the index
  // Keeps the header and records 1 to 4. The record count in the header is left alone, yet the
  // entries for record 5 must be reported.
  bytes.resize(h + 4 * rec);  // record 5 is cut off
  bytes.push_back(dbflayout::kEndOfFile);
  cvtest::WriteFileBytes(table_, bytes);
  const auto r = Check();
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find("NAME: record 1: the entry holds key \"SMITH\", the record gives \"ZMITH\"\n"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("NAME: an entry (key \"SMALL\") points at record 5, which the table does not have\n"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("AGE: an entry"), std::string::npos) << r.Out;
}

TEST_F(HandlerToolsTest, CheckFindsKeysOutOfOrderAndDamagedPages) {
  // Swap the first two entries of the NAME tag's only leaf page.
  {
    TcvDBFFile t(table_, 0x02);
    ASSERT_TRUE(t.OpenTable());
    TcvMDXFile mdx(&t, dir_.File("T.MDX"), 0x02);
    ASSERT_TRUE(mdx.Opened);
    TcvIndexTag* tag = mdx.FindTag("NAME");
    ASSERT_NE(tag, nullptr);
    const int32_t root = tag->ReadRootPage();
    std::vector<uint8_t> page(1024);
    ASSERT_TRUE(mdx.ReadPage(root, page.data(), 1024));
    const size_t entry = size_t(tag->EntrySize);
    // Entries start 8 bytes into the page. The first is saved because the second is copied over
    // it; afterwards BAKER (record 4) stands before ADAMS (record 2).
    std::vector<uint8_t> first(page.begin() + 8, page.begin() + 8 + ptrdiff_t(entry));
    std::copy(page.begin() + 8 + ptrdiff_t(entry), page.begin() + 8 + 2 * ptrdiff_t(entry), page.begin() + 8);
    std::copy(first.begin(), first.end(), page.begin() + 8 + ptrdiff_t(entry));
    ASSERT_TRUE(mdx.WritePage(root, page.data(), 1024));
    // And give AGE a root page that is no page of the file.
    TcvIndexTag* age = mdx.FindTag("AGE");
    std::vector<uint8_t> header(4);
    cvbytes::PutU32LE(header.data(), 100000);
    // HeaderRef counts blocks of 512 bytes, and the root page number is the first 4 bytes of the
    // tag's header.
    ASSERT_TRUE(mdx.WriteBytes(int64_t(age->HeaderRef) * 512, header.data(), 4));
  }
  const auto r = Check();
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find("NAME: record 2 (key \"ADAMS\") comes after record 4 (key \"BAKER\")\n"), std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("AGE: page 100000: lies outside the file\n"), std::string::npos) << r.Out;
}

// Of 6 records the unique tag holds 4: JONES is deleted, and the second SMITH repeats a key
// already present. Check accepts both gaps for such a tag.
TEST_F(HandlerToolsTest, CheckOfAUniqueTag) {
  AppendBehindTheIndex("NAME,AGE\nSMITH,41\n");
  ASSERT_EQ(RunCvdbf({"index", table_, "--tag", "UNAME", "--key", "NAME", "--unique"}).Status, 0);
  auto r = RunCvdbf({"check", table_, "--index", "T.MDX"});
  EXPECT_EQ(r.Status, 1);  // AGE and NAME miss record 6
  EXPECT_NE(r.Out.find("UNAME: 4 entries, 6 records, 0 faults\n"), std::string::npos) << r.Out;
}

// A file that cannot be read as an index gives status 1, with its name on standard error.
TEST_F(HandlerToolsTest, CheckOfAFileThatIsNoIndex) {
  cvtest::WriteFileBytes(dir_.File("BAD.MDX"), std::vector<uint8_t>(64, 0x55));
  const auto r = RunCvdbf({"check", table_, "--index", "BAD.MDX"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("BAD.MDX"), std::string::npos) << r.Err;
}

}  // namespace
