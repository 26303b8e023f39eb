// Another process holds a record lock by the dBase IV protocol: Edit is
// refused and changes nothing; once it lets go the edit posts, and the record
// and the MDX tag are right.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/storage/tablebuilder.h"
#include "engine/table/tablehandler.h"
#include "tests/dataset/dataset_support.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

constexpr int32_t kLocked = 2;

// The child: takes record kLocked's lock, says so with one byte on `ready`,
// holds it until a byte arrives on `release`, then lets go and leaves.
[[noreturn]] void HoldLock(const std::string& table, int ready, int release) {
  TcvTableHandler t(table, 0x42);
  if (t.ObjType != otTableHandler || !t.OpenTable()) _exit(4);
  t.SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
  if (!t.GoTo(kLocked) || !t.LockRecord()) _exit(5);
  char c = 1;
  if (write(ready, &c, 1) != 1) _exit(6);
  if (read(release, &c, 1) != 1) _exit(7);
  t.UnlockRange();
  t.Close();
  _exit(0);
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DatasetLocking, EditWaitsForTheOtherProcessesRecordLock) {
  cvtest::TempDir dir;
  const std::string table = dir.File("CARDS.DBF");
  {
    cvtest::ErrorRecorder errors;
    TcvTableBuilder b(table, TcvDBFTypes::DBaseIV);
    ASSERT_TRUE(b.AddField("NAME", 'C', 10, 0));
    ASSERT_TRUE(b.WriteTable());
    TcvTableHandler t(table, 0x02);
    ASSERT_TRUE(t.OpenTable());
    for (const char* name : {"Adams", "Jones", "Smith"}) {
      t.BlankRecord();
      t.PutText(1, name);
      ASSERT_TRUE(t.Append());
    }
    t.CreateIndex(dir.File("CARDS.MDX"), "NAME", "NAME", "", 1, 0);
    ASSERT_TRUE(errors.Reports().empty());
  }
  const std::string before = dscore::StoredRecord(table, kLocked);

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) HoldLock(table, ready[1], release[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  const uint16_t retry = cvLockRetrySeconds;
  cvLockRetrySeconds = 1;
  TCorvaneDataSet ds;
  ds.SetDatabaseName(dir.Path());
  ds.SetTableName("CARDS");
  ds.SetLockProtocol(TcvLokProtocol::DB4Lock);
  ds.SetIndexFiles({"CARDS.MDX"});
  ds.SetIndexName("NAME");
  ds.Open();
  ds.SetRecNo(kLocked);
  EXPECT_EQ(dscore::Raised([&] { ds.Edit(); }), "Record is locked by another user");
  EXPECT_EQ(ds.State(), cvdb::TDataSetState::Browse);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "Jones");
  EXPECT_EQ(dscore::StoredRecord(table, kLocked), before);

  ASSERT_EQ(write(release[1], &c, 1), 1);
  EXPECT_EQ(Wait(child), 0);
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("Young");
  ds.Post();
  cvLockRetrySeconds = retry;
  EXPECT_EQ(dscore::StoredRecord(table, kLocked), " Young     ");
  // The tag follows: the changed record comes last in NAME order.
  std::string order;
  for (ds.First(); !ds.Eof(); ds.Next()) order += ds.FieldByName("NAME").AsString() + " ";
  EXPECT_EQ(order, "Adams Smith Young ");
  ds.Close();
  const cvtest::ToolResult check = cvtest::RunCvdbf({"check", table, "--index", dir.File("CARDS.MDX")});
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace
