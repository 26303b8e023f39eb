// CDX tags kept in an order other than the bytes' own (GENERAL, a national
// collation named in the tag header): read in their stored order; a write
// through the file holding one is refused before anything changes, the
// table and the other index files included, and so is a rebuild.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/index/cdxfile.h"
#include "engine/index/indextag.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

constexpr uint8_t kReadWrite = 0x02;

class CdxCollationTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_EQ(cvtest::CreateTable(table_, "vfp", {"NAME;C;10", "AGE;N;3"}).Status, 0);
    ASSERT_EQ(cvtest::AppendCsv(table_, "NAME,AGE\nSMITH,40\nADAMS,20\nBAKER,30\n").Status, 0);
    for (const char* tag : {"NAME", "AGE"})
      ASSERT_EQ(cvtest::RunCvdbf({"index", table_, "--file", cdx_, "--tag", tag, "--key", tag}).Status, 0);
    ASSERT_EQ(cvtest::RunCvdbf({"index", table_, "--file", other_, "--tag", "AGE", "--key", "AGE"}).Status, 0);
    // The NAME tag's header names the collation: its expression "NAME" starts
    // the second half of a 1024-byte header, the collation sits at 494.
    std::vector<uint8_t> bytes = cvtest::ReadFileBytes(cdx_);
    bool named = false;
    for (size_t at = 1024; at + 1024 <= bytes.size() && !named; at += 512) {
      if (std::string(reinterpret_cast<const char*>(&bytes[at + 512]), 5) != std::string("NAME\0", 5)) continue;
      std::fill(bytes.begin() + ptrdiff_t(at + 494), bytes.begin() + ptrdiff_t(at + 502), 0);
      const std::string name = GetParam();
      std::copy(name.begin(), name.end(), bytes.begin() + ptrdiff_t(at + 494));
      named = true;
    }
    ASSERT_TRUE(named);
    cvtest::WriteFileBytes(cdx_, bytes);
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::string table_ = dir_.File("t.dbf");
  std::string cdx_ = dir_.File("t.cdx");
  std::string other_ = dir_.File("other.cdx");
};

TEST_P(CdxCollationTest, ReadInStoredOrderAndNeverWritten) {
  const auto tableWas = cvtest::ReadFileBytes(table_);
  const auto cdxWas = cvtest::ReadFileBytes(cdx_);
  const auto otherWas = cvtest::ReadFileBytes(other_);
  {
    TcvTableHandler t(table_, kReadWrite);
    ASSERT_TRUE(t.OpenTable());
    ASSERT_EQ(t.OpenIndexFile(other_), 0);
    ASSERT_EQ(t.OpenIndexFile(cdx_), 0);
    TcvIndexTag* name = t.IndexFileAt(2)->FindTag("NAME");
    ASSERT_NE(name, nullptr);
    std::string order;
    for (int32_t r = name->KeyRead(RecFirst); r > 0; r = name->KeyRead(RecNext)) order += std::to_string(r);
    EXPECT_EQ(order, "231");
    errors_.Clear();

    ASSERT_TRUE(t.GoTo(1));
    ASSERT_TRUE(t.PutTextByName("NAME", "AARON"));
    EXPECT_FALSE(t.WriteRecord(1));
    ASSERT_EQ(errors_.Reports().size(), 1u);
    EXPECT_EQ(errors_.Reports()[0].Code, ecGeneralCollateInvalid);
    EXPECT_NE(errors_.Reports()[0].Info.find("tag NAME is kept in " + std::string(GetParam()) + " order"),
              std::string::npos)
        << errors_.Reports()[0].Info;
    errors_.Clear();
    EXPECT_FALSE(t.WriteRecord(4));  // an append
    EXPECT_EQ(errors_.Reports().size(), 1u);
    t.Close();
  }
  EXPECT_EQ(cvtest::ReadFileBytes(table_), tableWas);
  EXPECT_EQ(cvtest::ReadFileBytes(cdx_), cdxWas);
  EXPECT_EQ(cvtest::ReadFileBytes(other_), otherWas);

  // A rebuild would write machine order under the foreign name.
  const auto r = cvtest::RunCvdbf({"reindex", table_, "--index", cdx_});
  EXPECT_NE(r.Status, 0);
  EXPECT_EQ(cvtest::ReadFileBytes(cdx_), cdxWas);
  // Another file on the table is written as before.
  TcvTableHandler t(table_, kReadWrite);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_EQ(t.OpenIndexFile(other_), 0);
  ASSERT_TRUE(t.GoTo(1));
  ASSERT_TRUE(t.PutTextByName("AGE", "10"));
  EXPECT_TRUE(t.WriteRecord(1));
}

INSTANTIATE_TEST_SUITE_P(Orders, CdxCollationTest, ::testing::Values("GENERAL", "DUTCH"));

}  // namespace
