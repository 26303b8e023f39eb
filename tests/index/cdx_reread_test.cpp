// A program holding a CDX open while another adds a tag to it or rebuilds
// one (cvdbf index, under the whole-file lock) reads the tag directory again
// at its next locked update, so the new tags take the records it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/index/cdxfile.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

constexpr uint8_t kSharedReadWrite = 0x42;

class CdxRereadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cvtest::CreateTable(table_, "vfp", {"NAME;C;10", "AGE;N;3"}).Status, 0);
    ASSERT_EQ(cvtest::AppendCsv(table_, "NAME,AGE\nSMITH,40\nADAMS,20\nBAKER,30\n").Status, 0);
    ASSERT_EQ(Index("NAME"), 0);
  }
  int Index(const char* tag) {
    return cvtest::RunCvdbf({"index", table_, "--file", cdx_, "--tag", tag, "--key", tag}).Status;
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::string table_ = dir_.File("t.dbf");
  std::string cdx_ = dir_.File("t.cdx");
};

TEST_F(CdxRereadTest, TagsAddedOrRebuiltMeanwhileTakeTheNextAppend) {
  TcvTableHandler t(table_, kSharedReadWrite);
  t.SetLockProtocol(uint8_t(TcvLokProtocol::FoxLock));
  ASSERT_TRUE(t.OpenTable());
  ASSERT_EQ(t.OpenIndexFile(cdx_), 0);
  auto* cdx = dynamic_cast<TcvCDXFile*>(t.IndexFileAt(1));
  ASSERT_NE(cdx, nullptr);
  EXPECT_FALSE(cdx->TagsChanged());

  ASSERT_EQ(Index("AGE"), 0);  // a new tag
  EXPECT_TRUE(cdx->TagsChanged());
  ASSERT_EQ(Index("NAME"), 0);  // and one built again at a new header

  t.GoTo(RecLast);
  ASSERT_TRUE(t.PutTextByName("NAME", "ZED"));
  ASSERT_TRUE(t.PutTextByName("AGE", "5"));
  ASSERT_TRUE(t.WriteRecord(t.RecordCount + 1));
  ASSERT_NE(t.IndexFileAt(1), nullptr);
  EXPECT_EQ(t.IndexFileAt(1)->TagCount(), 2);
  EXPECT_TRUE(errors_.Reports().empty()) << errors_.Reports()[0].Info;
  t.Close();

  const auto r = cvtest::RunCvdbf({"check", table_, "--index", cdx_});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("AGE: 4 entries, 4 records, 0 faults"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("NAME: 4 entries, 4 records, 0 faults"), std::string::npos) << r.Out;
}

TEST_F(CdxRereadTest, TagsWrittenByThisObjectAreNoChange) {
  TcvTableHandler t(table_, kSharedReadWrite);
  t.SetLockProtocol(uint8_t(TcvLokProtocol::FoxLock));
  ASSERT_TRUE(t.OpenTable());
  ASSERT_EQ(t.OpenIndexFile(cdx_), 0);
  for (int i = 0; i < 3; ++i) {
    t.GoTo(RecLast);
    ASSERT_TRUE(t.PutTextByName("NAME", "N" + std::to_string(i)));
    ASSERT_TRUE(t.WriteRecord(t.RecordCount + 1));
    auto* cdx = dynamic_cast<TcvCDXFile*>(t.IndexFileAt(1));
    ASSERT_NE(cdx, nullptr);
    EXPECT_FALSE(cdx->TagsChanged());
  }
  EXPECT_TRUE(errors_.Reports().empty());
}

}  // namespace
