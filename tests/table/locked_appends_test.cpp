// Appends under a table lock take the file's length and the bytes they
// replace from what the table object itself wrote, not from the file: a
// failed append must still put the table file back byte for byte, and must
// never take back what another program appended while the lock was away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/fileservices.h"
#include "engine/storage/tablebuilder.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"

namespace {

constexpr uint8_t kShared = 0x42;

bool Put(TcvTableHandler& t, const char* name) {
  t.BlankRecord();
  t.PutText(1, name);
  return t.Append();
}

// The next append's first write fails after moving half its bytes.
bool FailingPut(TcvTableHandler& t) {
  cvfs::FailWritesForTests(1, 112);
  const bool ok = Put(t, "FAILS");
  cvfs::FailWritesForTests(0, 0);
  return ok;
}

TEST(LockedAppends, AFailedAppendPutsTheTableBackAndKeepsAnotherProgramsRecords) {
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  const std::string table = dir.File("T.DBF");
  TcvTableBuilder b(table, TcvDBFTypes::DBaseIII);
  ASSERT_TRUE(b.AddField("NAME", 'C', 10, 0));
  ASSERT_TRUE(b.WriteTable());

  TcvTableHandler t(table, kShared);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.LockTable());
  for (const char* name : {"ONE", "TWO", "THREE"}) ASSERT_TRUE(Put(t, name));
  const std::vector<uint8_t> three = cvtest::ReadFileBytes(table);
  EXPECT_FALSE(FailingPut(t));
  EXPECT_EQ(cvtest::ReadFileBytes(table), three);
  ASSERT_TRUE(Put(t, "FOUR"));
  ASSERT_TRUE(t.ReleaseLock());

  {
    // Another program appends between the two table locks.
    TcvTableHandler other(table, kShared);
    ASSERT_TRUE(other.OpenTable());
    ASSERT_TRUE(Put(other, "OTHER"));
    ASSERT_TRUE(other.Close());
  }
  ASSERT_TRUE(t.LockTable());
  EXPECT_EQ(t.RecordCount, 5);
  const std::vector<uint8_t> five = cvtest::ReadFileBytes(table);
  EXPECT_FALSE(FailingPut(t));
  EXPECT_EQ(cvtest::ReadFileBytes(table), five);
  ASSERT_TRUE(Put(t, "SIX"));
  ASSERT_TRUE(t.ReleaseLock());
  ASSERT_TRUE(t.Close());
  errors.Clear();

  TcvTableHandler check(table, kShared);
  ASSERT_TRUE(check.OpenTable());
  ASSERT_EQ(check.RecordCount, 6);
  std::vector<std::string> names;
  for (int32_t k = 1; k <= check.RecordCount; ++k) {
    ASSERT_TRUE(check.GoTo(k));
    std::string name = check.GetText(1);
    name.erase(name.find_last_not_of(" ") + 1);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ONE", "TWO", "THREE", "FOUR", "OTHER", "SIX"}));
  const std::vector<uint8_t> bytes = cvtest::ReadFileBytes(table);
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_EQ(bytes.size(), size_t(check.HeaderLength) + 6u * size_t(check.RecordLength) + 1u);
  EXPECT_TRUE(errors.Reports().empty());
}

}  // namespace
