// Reading a table in blocks of records: one read for many records, and the
// record taken from a block stands as GoTo would leave it.
#include <gtest/gtest.h>

#include "engine/base/object.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "tests/storage/dbf_images.h"
#include "tests/support/testing.h"

namespace {

// Others are denied nothing, because these tests open one file twice or rewrite it under an open
// table.
constexpr uint8_t kShared = cvfs::fmReadWrite | cvfs::fmShareDenyNone;

// NAME C6, QTY N4: R = 11; record i holds "Rec<i>" and i.
std::string Record(int i, bool deleted = false) {
  // The widths add up to the record length: 1 for the flag, 3 + 3 for the name and 4 for the
  // number. Record 12 is " Rec12   12". Numbers up to 999 keep the 11 bytes.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%cRec%-3d%4d", deleted ? '*' : ' ', i, i);
  return buf;
}

// Every third record is marked deleted, so that blocks are seen to carry deleted records too.
cvtest::TableSpec Numbered(int count) {
  cvtest::TableSpec spec;
  spec.Fields = {{"NAME", 'C', 6}, {"QTY", 'N', 4}};
  for (int i = 1; i <= count; ++i) spec.Records.push_back(Record(i, i % 3 == 0));
  return spec;
}

class BulkReadTest : public ::testing::Test {
 protected:
  // The name is fixed, so a second table put here replaces the first, and a test can open the same
  // file again through dir.File.
  std::string Put(const cvtest::TableSpec& spec) {
    const std::string path = dir.File("bulk.dbf");
    cvtest::WriteFileBytes(path, cvtest::TableImage(spec));
    return path;
  }
  // The index counts from 0 within the block, while record numbers count from 1: in a block read
  // from record 201, index 49 is record 250.
  std::string Block(const std::vector<uint8_t>& block, int32_t i) const {
    return std::string(block.begin() + i * 11, block.begin() + (i + 1) * 11);
  }

  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
};

TEST_F(BulkReadTest, ReadsManyRecordsInOneReadAndStopsAtTheEnd) {
  TcvDBFFile t(Put(Numbered(250)), kShared);
  ASSERT_TRUE(t.OpenTable());
  std::vector<uint8_t> block;
  // Reads counts the reads made so far; the difference shows that 100 records cost one.
  const int32_t before = t.Reads;
  ASSERT_EQ(t.ReadRecords(1, 100, block), 100);
  EXPECT_EQ(t.Reads, before + 1);
  ASSERT_EQ(block.size(), 1100u);
  EXPECT_EQ(Block(block, 0), Record(1));
  EXPECT_EQ(Block(block, 99), Record(100));
  // The last block holds what is left; past it there is nothing.
  ASSERT_EQ(t.ReadRecords(201, 100, block), 50);
  // Records 201 to 250 are 50 * 11 = 550 bytes: the block shrinks to what was read and keeps no
  // tail of the block before.
  ASSERT_EQ(block.size(), 550u);
  EXPECT_EQ(Block(block, 49), Record(250));
  EXPECT_EQ(t.ReadRecords(251, 100, block), 0);
  // Record number 0 and a count of 0 answer 0 just as a start past the end does, and none of them
  // is reported.
  EXPECT_EQ(t.ReadRecords(0, 100, block), 0);
  EXPECT_EQ(t.ReadRecords(1, 0, block), 0);
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_F(BulkReadTest, ATakenRecordStandsAsGoToLeavesIt) {
  TcvDBFFile bulk(Put(Numbered(7)), kShared);
  TcvDBFFile single(dir.File("bulk.dbf"), kShared);
  ASSERT_TRUE(bulk.OpenTable());
  ASSERT_TRUE(single.OpenTable());
  std::vector<uint8_t> block;
  ASSERT_EQ(bulk.ReadRecords(1, 7, block), 7);
  for (int32_t k = 1; k <= 7; ++k) {
    SCOPED_TRACE(k);
    // The pointer must be that of record k itself; TakeRecord is given no block start to count
    // from.
    ASSERT_TRUE(bulk.TakeRecord(k, block.data() + (k - 1) * 11));
    ASSERT_TRUE(single.GoTo(k));
    EXPECT_EQ(bulk.CurrentRecord, k);
    EXPECT_EQ(bulk.RecordBuffer, single.RecordBuffer);
    EXPECT_EQ(bulk.SavedRecord, single.SavedRecord);
    EXPECT_EQ(bulk.IsDeleted(), k % 3 == 0);
    EXPECT_EQ(bulk.GetText(1), single.GetText(1));
    EXPECT_FALSE(bulk.EndOfTable);
  }
  // Moving on from a taken record is plain movement.
  ASSERT_TRUE(bulk.TakeRecord(4, block.data() + 3 * 11));
  ASSERT_TRUE(bulk.GoTo(RecNext));
  EXPECT_EQ(bulk.CurrentRecord, 5);
  EXPECT_TRUE(errors.Reports().empty());
  // A number past the last record is refused and reported, and the current record stays where it
  // was.
  EXPECT_FALSE(bulk.TakeRecord(8, block.data()));
  ASSERT_EQ(errors.Reports().size(), 1u);
  EXPECT_EQ(errors.Reports()[0].Code, ecBadRecordNumber);
  EXPECT_EQ(bulk.CurrentRecord, 5);
}

TEST_F(BulkReadTest, RecordsAnotherProgramAppendedAreRead) {
  const std::string path = Put(Numbered(3));
  TcvDBFFile t(path, kShared);
  ASSERT_TRUE(t.OpenTable());
  std::vector<uint8_t> block;
  ASSERT_EQ(t.ReadRecords(1, 10, block), 3);
  // The file is replaced while t still has it open with a count of 3. The next ReadRecords has to
  // look at the file again, or it would take record 4 for the end.
  cvtest::WriteFileBytes(path, cvtest::TableImage(Numbered(5)));
  ASSERT_EQ(t.ReadRecords(4, 10, block), 2);
  EXPECT_EQ(Block(block, 1), Record(5, false));
  EXPECT_EQ(t.RecordCount, 5);
}

TEST_F(BulkReadTest, AFileCutShortGivesTheWholeRecordsBeforeTheCut) {
  const std::string path = Put(Numbered(10));
  TcvDBFFile t(path, kShared);
  ASSERT_TRUE(t.OpenTable());
  std::vector<uint8_t> image = cvtest::TableImage(Numbered(10));
  // The end mark, three records and 5 bytes more are cut. Of the 111 bytes after the header 72
  // stay: six records of 11 bytes and 6 bytes of the seventh.
  image.resize(image.size() - 1 - 11 * 3 - 5);  // records 8 and 9 gone, 7 torn
  cvtest::WriteFileBytes(path, image);
  std::vector<uint8_t> block;
  // The header still claims 10 records, so the answer has to follow from the bytes that were
  // really read.
  ASSERT_EQ(t.ReadRecords(1, 10, block), 6);
  EXPECT_EQ(Block(block, 5), Record(6, true));
  EXPECT_TRUE(errors.Reports().empty());
}

}  // namespace
