// A run of appends taken back under journals, as cvdbf append does for a
// whole run: with two memo fields (two memo objects on one memo file) whose
// writes interleave, a write failing at any point must leave table and memo
// file byte for byte as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "engine/storage/memofile.h"
#include "engine/storage/tablebuilder.h"
#include "tests/support/testing.h"

namespace {

constexpr uint8_t kReadWrite = cvfs::fmReadWrite;

struct Row {
  std::string Name, A, B;
  bool BFirst;  // the memo of B goes to the file before that of A
};

// Appends the rows under journals of the table and of each memo field's
// object; a failure takes every journal back. Answers whether all went in.
bool AppendRows(const std::string& path, const std::vector<Row>& rows) {
  TcvDBFFile t(path, kReadWrite);
  if (!t.OpenTable() || !t.LockTable()) return false;
  std::vector<TcvDiskFile*> journaled = {&t, t.MemoFile(2), t.MemoFile(3)};
  for (TcvDiskFile* file : journaled) file->BeginJournal();
  const auto headerWas = t.HeaderImage;
  const int32_t countWas = t.RecordCount;
  const TcvFileState stateWas = t.State;
  bool ok = true;
  for (const Row& r : rows) {
    t.BlankRecord();
    ok = ok && t.PutText(1, r.Name);
    for (const int32_t k : r.BFirst ? std::vector<int32_t>{3, 2} : std::vector<int32_t>{2, 3}) {
      const std::string& text = k == 2 ? r.A : r.B;
      ok = ok && t.MemoWrite(k, text.data(), uint32_t(text.size()));
    }
    ok = ok && t.Append();
    if (!ok) break;
  }
  for (auto it = journaled.rbegin(); it != journaled.rend(); ++it) {
    if (ok)
      (*it)->EndJournal();
    else
      (*it)->RollBack();
  }
  if (!ok) {
    t.HeaderImage = headerWas;
    t.RecordCount = countWas;
    t.State = stateWas;
  }
  t.ReleaseLock();
  t.Close();
  return ok;
}

TEST(MemoJournal, TwoMemoFieldsRollBackExactlyAfterAnyFailedWrite) {
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  const std::string path = dir.File("T.DBF"), memo = dir.File("T.DBT");
  {
    TcvTableBuilder b(path, TcvDBFTypes::DBaseIV);
    ASSERT_TRUE(b.AddField("NAME", 'C', 8, 0));
    ASSERT_TRUE(b.AddField("A", 'M', 10, 0));
    ASSERT_TRUE(b.AddField("B", 'M', 10, 0));
    ASSERT_TRUE(b.WriteTable());
  }
  ASSERT_TRUE(AppendRows(path, {{"FIRST", "a of first", "b of first", false}}));
  const auto dbf = cvtest::ReadFileBytes(path), dbt = cvtest::ReadFileBytes(memo);
  // B writes first: its object is the first to replace the memo file's header.
  const std::vector<Row> rows = {{"SECOND", "a of second", "b of second", true},
                                 {"THIRD", std::string(700, 'a'), "b of third", false}};
  cvfs::FailWritesForTests(0, 0);
  ASSERT_TRUE(AppendRows(path, rows));
  const int32_t writes = cvfs::WritesForTests();
  ASSERT_GT(writes, 4);
  for (int32_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
    cvtest::WriteFileBytes(path, dbf);
    cvtest::WriteFileBytes(memo, dbt);
    errors.Clear();
    cvfs::FailWritesForTests(n, 112);
    const bool ok = AppendRows(path, rows);
    cvfs::FailWritesForTests(0, 0);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(errors.Reports().empty());
    EXPECT_TRUE(cvtest::ReadFileBytes(path) == dbf);
    EXPECT_TRUE(cvtest::ReadFileBytes(memo) == dbt);
  }
}

}  // namespace
