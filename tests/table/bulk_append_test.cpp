// AppendRecords of the table handler: a run of records written in one go
// keeps every tag as record-by-record appends do, and a run that fails at any
// write is taken back whole through the caller's journals.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/storage/fileservices.h"
#include "engine/storage/tablebuilder.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/table/built_table.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

constexpr uint8_t kShared = cvfs::fmReadWrite | cvfs::fmShareDenyNone;
constexpr int32_t kRecords = 3000;

// One run of appends the way cvdbf append makes it: table and index locked,
// the table, the memo file of field memoField (none for 0) and the index
// files journaled, and writes failing from the failAt'th on (none for 0). A
// run that fails is taken back; writes is what the run without failures
// made.
bool JournaledRun(const std::string& table, const std::string& index, int32_t memoField, int32_t failAt,
                  int32_t& writes, const std::function<bool(TcvTableHandler&)>& appends) {
  TcvTableHandler t(table, kShared);
  if (!t.OpenTable() || t.OpenIndexFile(index) != 0) return false;
  if (!t.LockIndexFiles() || !t.LockTable()) return false;
  std::vector<TcvDiskFile*> journaled{&t};
  if (memoField > 0) journaled.push_back(t.MemoFile(memoField));
  for (const auto& file : t.IndexFiles)
    if (file && file->Disk) journaled.push_back(file->Disk.get());
  const std::array<uint8_t, cvdbf::kTableHeaderSize> headerWas = t.HeaderImage;
  const int32_t countWas = t.RecordCount;
  const TcvFileState stateWas = t.State;
  for (TcvDiskFile* disk : journaled) disk->BeginJournal();
  cvfs::FailWritesForTests(failAt, 112);
  const bool ok = appends(t);
  if (failAt == 0) writes = cvfs::WritesForTests();
  cvfs::FailWritesForTests(0, 0);
  if (ok) {
    for (TcvDiskFile* disk : journaled) disk->EndJournal();
  } else {
    for (auto it = journaled.rbegin(); it != journaled.rend(); ++it) (*it)->RollBack();
    t.DiscardIndexChanges();
    t.HeaderImage = headerWas;
    t.RecordCount = countWas;
    t.State = stateWas;
  }
  t.ReleaseLock();
  t.UnlockIndexFiles();
  t.Close();
  return ok;
}

// The writes of a run of `writes` to fail it at: the first ones, `spread` - 1
// spread through the run, and the last ones.
std::vector<int32_t> WritesToFail(int32_t writes, int32_t first, int32_t spread, int32_t last) {
  std::vector<int32_t> failing;
  for (int32_t n = 1; n <= first; ++n) failing.push_back(n);
  for (int32_t k = 1; k < spread; ++k) failing.push_back(writes * k / spread);
  for (int32_t n = writes - last + 1; n <= writes; ++n) failing.push_back(n);
  return failing;
}

// Fails the run at each of the writes, the files put back to their bytes
// before each: every failed run reports and leaves the files as they were.
void ExpectEachFailureTakenBack(const std::function<bool(int32_t)>& run, int32_t writes,
                                const std::vector<int32_t>& failing,
                                const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                                cvtest::ErrorRecorder& errors) {
  for (const int32_t n : failing) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
    for (const auto& [path, bytes] : files) cvtest::WriteFileBytes(path, bytes);
    errors.Clear();
    EXPECT_FALSE(run(n));
    EXPECT_FALSE(errors.Reports().empty());
    for (const auto& [path, bytes] : files) EXPECT_TRUE(cvtest::ReadFileBytes(path) == bytes) << path;
  }
}

class BulkAppendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        cvtabletest::BuildTable(table_, TcvDBFTypes::DBaseIV, {{"NAME", 'C', 12}, {"AGE", 'N', 4}, {"OK", 'L', 1}}));
    TcvTableHandler t(table_, kShared);
    ASSERT_TRUE(t.OpenTable());
    t.CreateIndex("T.MDX", "NAME", "NAME", "", 1, 0);
    t.CreateIndex("T.MDX", "AGE", "AGE", "OK", 1, 1);
    t.Close();
    ASSERT_TRUE(errors_.Reports().empty());
  }

  // Records i = from..to-1 one after the other, every seventh marked deleted.
  std::vector<uint8_t> Block(TcvTableHandler& t, int32_t from, int32_t to) {
    std::vector<uint8_t> block;
    for (int32_t i = from; i < to; ++i) {
      t.BlankRecord();
      EXPECT_TRUE(t.PutText(1, "N" + std::to_string((i * 7919) % 1000)));
      EXPECT_TRUE(t.PutNumber(2, i % 90));
      EXPECT_TRUE(t.PutLogical(3, i % 3 != 0));
      t.RecordBuffer[0] = i % 7 == 0 ? '*' : ' ';
      block.insert(block.end(), t.RecordBuffer.begin(), t.RecordBuffer.begin() + t.RecordLength);
    }
    return block;
  }

  cvtest::ErrorRecorder errors_;
  cvtest::TempDir dir_;
  std::string table_ = dir_.File("T.DBF");
  std::string mdx_ = dir_.File("T.MDX");
};

TEST_F(BulkAppendTest, RunsOfRecordsKeepEveryTag) {
  {
    TcvTableHandler t(table_, kShared);
    ASSERT_TRUE(t.OpenTable());
    ASSERT_EQ(t.OpenIndexFile("T.MDX"), 0);
    ASSERT_TRUE(t.LockTable());
    for (const auto& [from, to] : std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 1000}, {1000, kRecords}}) {
      std::vector<uint8_t> block = Block(t, from, to);
      ASSERT_TRUE(t.AppendRecords(block.data(), to - from));
    }
    ASSERT_TRUE(t.ReleaseLock());
    EXPECT_EQ(t.RecordCount, kRecords);
    t.Close();
  }
  EXPECT_TRUE(errors_.Reports().empty());
  const auto bytes = cvtest::ReadFileBytes(table_);
  EXPECT_EQ(cvbytes::GetU32LE(&bytes[4]), uint32_t(kRecords));
  EXPECT_EQ(bytes.back(), 0x1A);
  cvtest::ExpectSound(table_, "T.MDX");
}

TEST_F(BulkAppendTest, AFailedRunIsTakenBackAtAnyWrite) {
  {
    TcvTableHandler t(table_, kShared);
    ASSERT_TRUE(t.OpenTable());
    ASSERT_EQ(t.OpenIndexFile("T.MDX"), 0);
    std::vector<uint8_t> block = Block(t, 0, 50);
    ASSERT_TRUE(t.AppendRecords(block.data(), 50));
    t.Close();
  }
  const auto dbf = cvtest::ReadFileBytes(table_), mdx = cvtest::ReadFileBytes(mdx_);
  // One run: its writes counted first, then failed one by one.
  int32_t writes = 0;
  auto run = [&](int32_t failAt) {
    return JournaledRun(table_, "T.MDX", 0, failAt, writes, [&](TcvTableHandler& t) {
      bool ok = true;
      for (int32_t from = 50; ok && from < 50 + 2 * 700; from += 700) {
        std::vector<uint8_t> block = Block(t, from, from + 700);
        ok = t.AppendRecords(block.data(), 700);
      }
      return ok;
    });
  };
  cvfs::FailWritesForTests(0, 0);
  ASSERT_TRUE(run(0));
  ASSERT_GT(writes, 4);
  const auto full = cvtest::ReadFileBytes(table_);
  EXPECT_EQ(full.size(), dbf.size() + 1400u * 18u);
  // The first writes (table block, header, first pages), then a spread over
  // the index upkeep, then the last ones.
  ExpectEachFailureTakenBack(run, writes, WritesToFail(writes, 6, 12, 3), {{table_, dbf}, {mdx_, mdx}}, errors_);
}

// The run cvdbf append makes: each record's memo written, then the records
// in blocks, table, memo file and production MDX under journals. A failed
// write anywhere (memo blocks, table block, header, index pages) takes all
// three back byte for byte.
TEST(BulkAppendMemo, AFailedRunWithMemosIsTakenBackAtAnyWrite) {
  cvtest::ErrorRecorder errors;
  cvtest::TempDir dir;
  const std::string table = dir.File("M.DBF"), memo = dir.File("M.DBT"), mdx = dir.File("M.MDX");
  {
    ASSERT_TRUE(cvtabletest::BuildTable(table, TcvDBFTypes::DBaseIV, {{"NAME", 'C', 12}, {"NOTE", 'M', 10}}));
    TcvTableHandler t(table, kShared);
    ASSERT_TRUE(t.OpenTable());
    t.BlankRecord();
    ASSERT_TRUE(t.PutText(1, "seed"));
    ASSERT_TRUE(t.MemoWrite(2, "seed note", 9));
    ASSERT_TRUE(t.Append());
    t.CreateIndex("M.MDX", "NAME", "NAME", "", 1, 0);
    t.Close();
  }
  ASSERT_TRUE(errors.Reports().empty());
  const auto dbf = cvtest::ReadFileBytes(table), dbt = cvtest::ReadFileBytes(memo), idx = cvtest::ReadFileBytes(mdx);
  constexpr int32_t kRun = 1200, kPerBlock = 500;
  int32_t writes = 0;
  auto run = [&](int32_t failAt) {
    return JournaledRun(table, "M.MDX", 2, failAt, writes, [&](TcvTableHandler& t) {
      bool ok = true;
      std::vector<uint8_t> block;
      for (int32_t i = 0; ok && i < kRun; ++i) {
        t.BlankRecord();
        ok = t.PutText(1, "N" + std::to_string((i * 7919) % kRun));
        if (ok && i % 3 == 0) {
          const std::string note(size_t(100 + i % 700), char('a' + i % 26));
          ok = t.MemoWrite(2, note.data(), uint32_t(note.size()));
        }
        block.insert(block.end(), t.RecordBuffer.begin(), t.RecordBuffer.begin() + t.RecordLength);
        const int32_t held = int32_t(block.size() / t.RecordLength);
        if (ok && (held == kPerBlock || i == kRun - 1)) {
          ok = t.AppendRecords(block.data(), held);
          block.clear();
        }
      }
      return ok;
    });
  };
  cvfs::FailWritesForTests(0, 0);
  ASSERT_TRUE(run(0));
  ASSERT_GT(writes, 400);
  cvtest::ExpectSound(table, mdx);
  // Every one of the first writes (memo blocks and their header), then a
  // spread through the table blocks and the index upkeep, and the last ones.
  ExpectEachFailureTakenBack(run, writes, WritesToFail(writes, 12, 100, 4), {{table, dbf}, {memo, dbt}, {mdx, idx}},
                             errors);
}

}  // namespace
