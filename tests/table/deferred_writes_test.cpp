// Index pages held in memory for the span of a table lock or an exclusive
// open, and written back once: what other opens see before and after, a
// failed write-back, a roll-back inside the span, the cap on the bytes held,
// and a writer killed inside its span.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/storage/fileservices.h"
#include "engine/storage/tablebuilder.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

constexpr uint8_t kShared = 0x42;
constexpr uint8_t kExclusive = 0x02;

// Keys in a scattered order, so that appends land all over both trees.
std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "K%07d", (i * 7919) % 100003);
  return text;
}

class DeferredWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TcvTableBuilder b(table_, TcvDBFTypes::DBaseIV);
    ASSERT_TRUE(b.AddField("NAME", 'C', 10, 0));
    ASSERT_TRUE(b.AddField("N", 'N', 6, 0));
    ASSERT_TRUE(b.WriteTable());
    TcvTableHandler t(table_, kExclusive);
    ASSERT_TRUE(t.OpenTable());
    t.CreateIndex("T.MDX", "NAME", "NAME", "", 1, 0);
    t.CreateIndex("T.MDX", "NUM", "STR(N,6)", "", 1, 1);
    ASSERT_TRUE(errors_.Reports().empty());
  }

  static bool Put(TcvTableHandler& t, int i) {
    t.BlankRecord();
    t.PutText(1, Name(i));
    t.PutNumber(2, i);
    return t.Append();
  }

  static bool Open(TcvTableHandler& t) { return t.OpenTable() && t.OpenIndexFile("T.MDX") == 0; }

  // How many of the names [from, to) the tag NAME of a fresh open finds.
  int Found(int from, int to) {
    TcvTableHandler t(table_, kShared);
    if (!Open(t) || t.SelectTag("NAME", false) != 1) return -1;
    t.ExactMatch = true;
    int found = 0;
    for (int i = from; i < to; ++i)
      if (t.FindKey(Name(i)) && int(t.GetNumber(2)) == i) ++found;
    return found;
  }

  cvtest::ToolResult Check() { return cvtest::RunCvdbf({"check", table_, "--index", "T.MDX"}); }

  cvtest::ErrorRecorder errors_;
  cvtest::TempDir dir_;
  std::string table_ = dir_.File("T.DBF");
  std::string mdx_ = dir_.File("T.MDX");
};

// Under the table lock nothing reaches the index file; a second open sees
// every key once the lock is let go, and finds the file sound.
TEST_F(DeferredWritesTest, ASecondOpenSeesEveryKeyAfterTheTableLockGoes) {
  const auto before = cvtest::ReadFileBytes(mdx_);
  TcvTableHandler t(table_, kShared);
  ASSERT_TRUE(Open(t));
  ASSERT_TRUE(t.LockTable());
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(Put(t, i));
  EXPECT_TRUE(t.IndexFileAt(1)->WritingBack());
  EXPECT_GT(t.IndexFileAt(1)->HeldWriteBytes(), 0u);
  EXPECT_TRUE(cvtest::ReadFileBytes(mdx_) == before);
  EXPECT_TRUE(t.ReleaseLock());
  EXPECT_FALSE(t.IndexFileAt(1)->WritingBack());
  EXPECT_EQ(t.IndexFileAt(1)->HeldWriteBytes(), 0u);
  EXPECT_EQ(Found(0, 600), 600);  // the first handler still open
  const cvtest::ToolResult check = Check();
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  // Record by record, outside a table lock, every page goes out at once.
  ASSERT_TRUE(Put(t, 600));
  EXPECT_FALSE(t.IndexFileAt(1)->WritingBack());
  EXPECT_EQ(Found(600, 601), 1);
  EXPECT_TRUE(errors_.Reports().empty());
}

// Without sharing the span lasts until the index files close.
TEST_F(DeferredWritesTest, AnExclusiveOpenWritesItsPagesAtTheClose) {
  const auto before = cvtest::ReadFileBytes(mdx_);
  {
    TcvTableHandler t(table_, kExclusive);
    ASSERT_TRUE(Open(t));
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(Put(t, i));
    EXPECT_TRUE(cvtest::ReadFileBytes(mdx_) == before);
    ASSERT_TRUE(t.SelectTag("NAME", false) == 1);
    t.ExactMatch = true;
    EXPECT_TRUE(t.FindKey(Name(123)));  // the held pages are read back
    EXPECT_TRUE(t.Flush());
    EXPECT_TRUE(cvtest::ReadFileBytes(mdx_) != before);
    for (int i = 400; i < 500; ++i) ASSERT_TRUE(Put(t, i));
  }
  EXPECT_EQ(Found(0, 500), 500);
  const cvtest::ToolResult check = Check();
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  EXPECT_TRUE(errors_.Reports().empty());
}

// A write-back that fails is reported when the lock goes; the pages stay
// held and reach the file at the close.
TEST_F(DeferredWritesTest, AFailedWriteBackIsReportedAndTriedAgain) {
  {
    TcvTableHandler t(table_, kShared);
    ASSERT_TRUE(Open(t));
    ASSERT_TRUE(t.LockTable());
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(Put(t, i));
    cvfs::FailWritesForTests(1, 112, true);
    EXPECT_FALSE(t.ReleaseLock());
    cvfs::FailWritesForTests(0, 0);
    bool reported = false;
    for (const cvtest::Report& r : errors_.Reports())
      if (r.Code == 112 && r.Info.find("T.MDX") != std::string::npos) reported = true;
    EXPECT_TRUE(reported);
    EXPECT_GT(t.IndexFileAt(1)->HeldWriteBytes(), 0u);
    errors_.Clear();
  }
  EXPECT_TRUE(errors_.Reports().empty());
  EXPECT_EQ(Found(0, 300), 300);
  const cvtest::ToolResult check = Check();
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
}

// An append that fails inside the span takes back its own changes only:
// the pages held for the records before it stay.
TEST_F(DeferredWritesTest, AFailedAppendInTheSpanKeepsTheRecordsBeforeIt) {
  TcvTableHandler t(table_, kShared);
  ASSERT_TRUE(Open(t));
  ASSERT_TRUE(t.LockTable());
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(Put(t, i));
  cvfs::FailWritesForTests(1, 112);
  EXPECT_FALSE(Put(t, 200));
  cvfs::FailWritesForTests(0, 0);
  EXPECT_FALSE(errors_.Reports().empty());
  errors_.Clear();
  for (int i = 201; i < 300; ++i) ASSERT_TRUE(Put(t, i));
  EXPECT_TRUE(t.ReleaseLock());
  EXPECT_EQ(t.RecordCount, 299);
  EXPECT_EQ(Found(0, 200), 200);
  EXPECT_EQ(Found(200, 201), 0);
  EXPECT_EQ(Found(201, 300), 99);
  const cvtest::ToolResult check = Check();
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  EXPECT_TRUE(errors_.Reports().empty());
}

// The bytes held never pass the file's limit: beyond it they go out, the
// span going on.
TEST_F(DeferredWritesTest, TheHeldBytesStayWithinTheLimit) {
  const size_t sizeWas = cvtest::ReadFileBytes(mdx_).size();
  TcvTableHandler t(table_, kShared);
  ASSERT_TRUE(Open(t));
  TcvIndexFile* file = t.IndexFileAt(1);
  file->WriteBackLimit = 8192;
  ASSERT_TRUE(t.LockTable());
  size_t most = 0;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(Put(t, i));
    most = std::max(most, file->HeldWriteBytes());
  }
  EXPECT_TRUE(file->WritingBack());
  EXPECT_LE(most, file->WriteBackLimit);
  EXPECT_GT(most, 0u);
  EXPECT_GT(cvtest::ReadFileBytes(mdx_).size(), sizeWas);  // written within the span
  EXPECT_TRUE(t.ReleaseLock());
  EXPECT_EQ(Found(0, 3000), 3000);
  const cvtest::ToolResult check = Check();
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  EXPECT_TRUE(errors_.Reports().empty());
}

// A writer killed inside its span leaves whole records whose keys never
// reached the index: check finds them, reindex mends the file.
TEST_F(DeferredWritesTest, AWriterKilledInItsSpanLeavesWhatCheckFindsAndReindexMends) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TcvTableHandler t(table_, kShared);
    if (!Open(t) || !t.LockTable()) _exit(4);
    for (int i = 0; i < 300; ++i)
      if (!Put(t, i)) _exit(5);
    raise(SIGKILL);
    _exit(6);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const cvtest::ToolResult check = Check();
  EXPECT_NE(check.Status, 0);
  EXPECT_NE((check.Out + check.Err).find("has no entry"), std::string::npos) << check.Out << check.Err;
  const cvtest::ToolResult reindex = cvtest::RunCvdbf({"reindex", table_, "--index", "T.MDX"});
  EXPECT_EQ(reindex.Status, 0) << reindex.Err;
  const cvtest::ToolResult again = Check();
  EXPECT_EQ(again.Status, 0) << again.Out << again.Err;
  EXPECT_EQ(Found(0, 300), 300);
  EXPECT_TRUE(errors_.Reports().empty());
}

}  // namespace
