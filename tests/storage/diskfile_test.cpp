#include "engine/storage/diskfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/storage/openfiles.h"
#include "tests/support/testing.h"

namespace {

// The lock tests need the sharing bits: without them LockRange refuses with code 1 and LockAll
// succeeds without locking.
constexpr uint8_t kShared = cvfs::fmReadWrite | cvfs::fmShareDenyNone;

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Asks the kernel, not the object. A closed number that has been given out again would count as
// open, so open nothing between a close and this check.
bool IsOpenDescriptor(int h) { return h >= 0 && fcntl(h, F_GETFD) != -1; }

// Sets how long refusals are retried for the scope.
class RetrySeconds {
 public:
  // Saving the old value lets scopes nest: an inner block can drop from 1 second to 0 and the
  // outer 1 comes back at its end.
  explicit RetrySeconds(uint16_t seconds) : saved_(cvLockRetrySeconds) { cvLockRetrySeconds = seconds; }
  ~RetrySeconds() { cvLockRetrySeconds = saved_; }

 private:
  uint16_t saved_;
};

// One try at a range from a descriptor of its own, as another program would
// see it: 0 when it could have locked the range (released again), else 33.
int32_t ProbeFromOutside(const std::string& name, uint32_t offset, uint32_t length) {
  // Opening through cvfs gives the probe an open file of its own. A TcvDiskFile would join the
  // shared handle and so be the same lock owner as the object being probed.
  const cvfs::Handle h = cvfs::Open(name, cvfs::fmReadWrite);
  // -1 differs from both lock answers, so a failed open cannot pass for an expected 0 or 33.
  if (h == cvfs::kInvalidHandle) return -1;
  const int32_t code = cvfs::LockRegion(h, offset, length);
  if (code == 0) cvfs::UnlockRegion(h, offset, length);
  cvfs::Close(h);
  return code;
}

class DiskFileTest : public testing::Test {
 protected:
  std::string MakeFile(const std::string& name, size_t size, char fill = 'x') {
    const std::string path = dir_.File(name);
    cvtest::WriteFileBytes(path, std::vector<uint8_t>(size, uint8_t(fill)));
    return path;
  }
  int32_t Registered() const { return cvOpenFiles != nullptr ? cvOpenFiles->Count() : 0; }
  // A reader and a writer of the file, the reader opened first or second,
  // share one descriptor and each keeps its access: the reader reads the
  // first byte as the file holds it (was), the writer writes W over it, and
  // the reader reads that back.
  static void ExpectReaderAndWriterServed(const std::string& path, uint8_t writerMode, bool readerFirst, char was) {
    TcvDiskFile reader(path, cvfs::fmRead | cvfs::fmShareDenyNone);
    TcvDiskFile writer(path, writerMode);
    ASSERT_TRUE((readerFirst ? reader : writer).Open());
    ASSERT_TRUE((readerFirst ? writer : reader).Open());
    EXPECT_EQ(reader.Handle, writer.Handle);
    char c = 0;
    EXPECT_TRUE(reader.Read(0, &c, 1));
    EXPECT_EQ(c, was);
    EXPECT_TRUE(writer.Write(0, "W", 1));
    EXPECT_TRUE(reader.Read(0, &c, 1));
    EXPECT_EQ(c, 'W');
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

TEST_F(DiskFileTest, ConstructionNormalisesTheName) {
  const std::string path = MakeFile("people.dbf", 10);
  // No folder named sub exists, so the system would not find this path as written. Existed can be
  // true only because the name is first reduced as text, dropping "./" and "sub/..".
  TcvDiskFile f(dir_.Path() + "/./sub/../people.dbf", cvfs::fmReadWrite);
  EXPECT_EQ(f.ObjType, otDiskFile);
  EXPECT_EQ(f.Name, Upper(path));
  EXPECT_TRUE(f.Existed);
  EXPECT_TRUE(f.Closed);
  EXPECT_TRUE(f.AutoLock);
  EXPECT_EQ(f.Handle, cvfs::kInvalidHandle);
  EXPECT_FALSE(f.ReadOnly);
  EXPECT_EQ(f.Protocol, uint8_t(TcvLokProtocol::Default));
  EXPECT_EQ(f.LockBase, 0x40000000u);
  EXPECT_EQ(f.WholeFileLength, 0xFFFFFFFFu);

  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A bare name is completed with the working directory. The test relies on there being no
  // cards.dbf where it is run.
  TcvDiskFile bare("cards.dbf", cvfs::fmRead);
  EXPECT_EQ(bare.Name, Upper(std::string(cwd) + "/cards.dbf"));
  EXPECT_FALSE(bare.Existed);
  EXPECT_TRUE(bare.ReadOnly);
}

TEST_F(DiskFileTest, SharingFollowsTheSharingBits) {
  // Sharing depends on whether there are sharing bits, not on which ones: even fmShareExclusive
  // turns it on. ReadOnly follows the access bits here, as t.dbf is never created and no file
  // permission can play a part.
  const struct {
    uint8_t mode;
    bool sharing;
    bool readOnly;
  } cases[] = {
      {cvfs::fmRead, false, true},
      {cvfs::fmReadWrite, false, false},
      {cvfs::fmWrite | cvfs::fmShareExclusive, true, false},
      {cvfs::fmRead | cvfs::fmShareDenyWrite, true, true},
      {cvfs::fmReadWrite | cvfs::fmShareDenyNone, true, false},
  };
  for (const auto& c : cases) {
    TcvDiskFile f(dir_.File("t.dbf"), c.mode);
    EXPECT_EQ(f.Sharing, c.sharing) << int(c.mode);
    EXPECT_EQ(f.ReadOnly, c.readOnly) << int(c.mode);
  }
}

TEST_F(DiskFileTest, OpensTheFileUnderTheUpperCaseName) {
  const std::string path = MakeFile("people.dbf", 100, 'p');
  TcvDiskFile f(path, kShared);
  ASSERT_TRUE(f.Open());
  char buf[4];
  EXPECT_TRUE(f.Read(0, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "pppp");
  EXPECT_FALSE(f.Closed);
  EXPECT_TRUE(f.Sharing) << "the probe finds working locks";
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(DiskFileTest, OpenOfAMissingFileReports) {
  TcvDiskFile f(dir_.File("missing.dbf"), kShared);
  EXPECT_FALSE(f.Open());
  EXPECT_EQ(f.ErrorCode, 2);
  EXPECT_TRUE(f.Closed);
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Code, 2);
  EXPECT_EQ(errors_.Reports()[0].SubCode, scDiskOpen);
  EXPECT_EQ(errors_.Reports()[0].Info, f.Name);
}

TEST_F(DiskFileTest, TwoObjectsShareOneHandle) {
  const std::string path = MakeFile("people.dbf", 100);
  const int32_t before = Registered();
  // Held by pointer so that it can be destroyed while the second object is still open, which must
  // leave the shared descriptor alone.
  auto first = std::make_unique<TcvDiskFile>(path, kShared);
  TcvDiskFile second(Upper(path), kShared);
  ASSERT_TRUE(first->Open());
  ASSERT_TRUE(second.Open());
  EXPECT_EQ(first->Handle, second.Handle);
  EXPECT_EQ(Registered(), before + 2);
  // Copied because Close resets the object's Handle, and the number is needed afterwards to ask
  // the kernel about it.
  const cvfs::Handle h = second.Handle;

  EXPECT_TRUE(first->Write(0, "AB", 2));
  EXPECT_TRUE(first->Close());
  EXPECT_TRUE(first->Closed);
  EXPECT_EQ(first->Handle, cvfs::kInvalidHandle);
  EXPECT_TRUE(IsOpenDescriptor(h)) << "still open for the second object";
  char buf[2];
  EXPECT_TRUE(second.Read(0, buf, 2));
  EXPECT_EQ(std::string(buf, 2), "AB");
  first.reset();
  EXPECT_TRUE(IsOpenDescriptor(h));

  EXPECT_TRUE(second.Close());
  EXPECT_FALSE(IsOpenDescriptor(h));
  EXPECT_EQ(Registered(), before);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(DiskFileTest, LinksToOneFileShareOneHandle) {
  const std::string path = MakeFile("people.dbf", 10);
  std::filesystem::create_symlink(path, dir_.File("alias.dbf"));
  TcvDiskFile a(path, kShared);
  // The two names stay different, so a shared handle shows that files are matched by identity and
  // not by name.
  TcvDiskFile b(dir_.File("alias.dbf"), kShared);
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  EXPECT_EQ(a.Handle, b.Handle);
}

TEST_F(DiskFileTest, OpeningAnOpenObjectAgainChangesNothing) {
  const std::string path = MakeFile("people.dbf", 10);
  const int32_t before = Registered();
  TcvDiskFile f(path, kShared);
  ASSERT_TRUE(f.Open());
  const cvfs::Handle h = f.Handle;
  EXPECT_TRUE(f.Open());
  EXPECT_EQ(f.Handle, h);
  // An open object has one entry, so a repeated Open must not add another, and closing and
  // reopening must come back to the same count.
  EXPECT_EQ(Registered(), before + 1);
  EXPECT_TRUE(f.Close());
  EXPECT_TRUE(f.Close()) << "closing a closed file is fine";
  EXPECT_TRUE(f.Open()) << "and it opens again";
  EXPECT_EQ(Registered(), before + 1);
}

TEST_F(DiskFileTest, AWriterJoiningAReaderCanWrite) {
  const std::string path = MakeFile("people.dbf", 10);
  ExpectReaderAndWriterServed(path, kShared, true, 'x');
  EXPECT_TRUE(errors_.Reports().empty());
}

// Whoever joins a shared descriptor, the others keep the access they had:
// a write-only object must not take reading away from a reader, nor can a
// reader joining a write-only descriptor be left unable to read.
TEST_F(DiskFileTest, AWriteOnlyObjectKeepsTheSharedDescriptorReadable) {
  const std::string path = MakeFile("people.dbf", 10, 'r');
  ExpectReaderAndWriterServed(path, cvfs::fmWrite | cvfs::fmShareDenyNone, true, 'r');
  // The bytes as made again, for the other order.
  cvtest::WriteFileBytes(path, std::vector<uint8_t>(10, 'r'));
  ExpectReaderAndWriterServed(path, cvfs::fmWrite | cvfs::fmShareDenyNone, false, 'r');
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(DiskFileTest, CreateOfAFileHeldOpenFailsWith12) {
  const std::string path = MakeFile("people.dbf", 100, 'k');
  TcvDiskFile holder(path, kShared);
  ASSERT_TRUE(holder.Open());
  TcvDiskFile creator(path, kShared);
  EXPECT_FALSE(creator.Create());
  EXPECT_EQ(creator.ErrorCode, ecAlreadyOpen);
  EXPECT_TRUE(creator.Closed);
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Code, 12);
  EXPECT_EQ(errors_.Reports()[0].SubCode, scDiskCreate);
  EXPECT_EQ(errors_.Reports()[0].Info, creator.Name);
  // The refusal has to come before the file is emptied, so all 100 bytes must still be there.
  EXPECT_EQ(cvtest::ReadFileBytes(path), std::vector<uint8_t>(100, 'k'));

  errors_.Clear();
  EXPECT_FALSE(holder.Create()) << "nor may an open object create its own file anew";
  EXPECT_EQ(holder.ErrorCode, ecAlreadyOpen);
  EXPECT_EQ(cvtest::ReadFileBytes(path).size(), 100u);
}

TEST_F(DiskFileTest, CreateMakesAnEmptyOpenFile) {
  MakeFile("old.dbf", 50);
  TcvDiskFile fresh(dir_.File("new.dbf"), kShared);
  EXPECT_FALSE(fresh.Existed);
  ASSERT_TRUE(fresh.Create());
  EXPECT_FALSE(fresh.Closed);
  EXPECT_EQ(fresh.FileSize(), 0);
  EXPECT_TRUE(fresh.Write(0, "abc", 3));
  EXPECT_TRUE(fresh.Close());
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() + "/new.dbf")) << "a new file keeps the caller's spelling";
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/" + Upper("new.dbf")));

  TcvDiskFile again(dir_.File("old.dbf"), kShared);
  ASSERT_TRUE(again.Create());
  EXPECT_EQ(again.FileSize(), 0) << "an existing file is emptied";
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(DiskFileTest, ReadOnlyFileDowngradesTheMode) {
  const std::string path = MakeFile("people.dbf", 100);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The superuser may write a read-only file: the seam refuses it anyway.
  cvfs::DenyWriteForTests(path, true);
  TcvDiskFile f(path, kShared);
  EXPECT_TRUE(f.ReadOnly);
  EXPECT_EQ(f.Mode & 0x03, 0);
  EXPECT_TRUE(f.Sharing);
  ASSERT_TRUE(f.Open());
  EXPECT_TRUE(f.LockAll());
  EXPECT_FALSE(f.Truncate(10));
  EXPECT_EQ(f.ErrorCode, ecAccessDenied);
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].SubCode, scDiskTruncate);
  cvfs::DenyWriteForTests(path, false);
}

TEST_F(DiskFileTest, TruncateNeedsTheWholeFileWhenShared) {
  const std::string path = MakeFile("people.dbf", 100);
  TcvDiskFile f(path, kShared);
  ASSERT_TRUE(f.Open());
  EXPECT_FALSE(f.Truncate(10));
  EXPECT_EQ(f.ErrorCode, ecAccessDenied);
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Code, 5);
  EXPECT_EQ(errors_.Reports()[0].SubCode, scDiskTruncate);
  EXPECT_EQ(f.FileSize(), 100);

  ASSERT_TRUE(f.LockAll());
  EXPECT_TRUE(f.Locked);
  EXPECT_TRUE(f.WholeFileLocked);
  EXPECT_TRUE(f.Truncate(10));
  EXPECT_EQ(f.FileSize(), 10);
  EXPECT_TRUE(f.UnlockRange());
  EXPECT_FALSE(f.WholeFileLocked);

  TcvDiskFile solo(MakeFile("solo.dbf", 100), cvfs::fmReadWrite);
  ASSERT_TRUE(solo.Open());
  EXPECT_TRUE(solo.LockAll()) << "without sharing there is nothing to lock";
  EXPECT_FALSE(solo.Locked);
  char buf[40];
  ASSERT_TRUE(solo.Read(0, buf, 40));
  // The read of 40 bytes from offset 0 left the position at 40, so the file shrinks from 100 bytes
  // to 40.
  EXPECT_TRUE(solo.Truncate(-1)) << "-1 cuts at the position";
  EXPECT_EQ(solo.FileSize(), 40);
}

TEST_F(DiskFileTest, OneObjectHoldsOneRange) {
  const std::string path = MakeFile("people.dbf", 10);
  TcvDiskFile f(path, kShared);
  ASSERT_TRUE(f.Open());
  EXPECT_TRUE(f.LockRange(100, 1));
  // Asking again for exactly the range already held succeeds and takes nothing more. A different
  // range is refused until UnlockRange has given up the first.
  EXPECT_TRUE(f.LockRange(100, 1));
  EXPECT_EQ(f.ErrorCode, 0);
  EXPECT_FALSE(f.LockRange(200, 1));
  EXPECT_EQ(f.ErrorCode, ecLockViolation);
  EXPECT_TRUE(f.Locked) << "the first range stays";
  EXPECT_EQ(f.LockOffset, 100u);
  // Offset 100 lies past the end of this 10-byte file. Range locks need no data under them, which
  // is what allows lock offsets such as 0x7FFFFFFE.
  EXPECT_EQ(ProbeFromOutside(path, 100, 1), 33);
  EXPECT_TRUE(f.UnlockRange());
  EXPECT_FALSE(f.Locked);
  EXPECT_EQ(ProbeFromOutside(path, 100, 1), 0);
  EXPECT_TRUE(f.LockRange(200, 1));
  EXPECT_TRUE(errors_.Reports().empty()) << "lock refusals are the callers' to report";

  TcvDiskFile solo(path, cvfs::fmReadWrite);
  // Code 1, not 33, keeps "this file is not shared" apart from "someone else holds the range".
  EXPECT_FALSE(solo.LockRange(100, 1));
  EXPECT_EQ(solo.ErrorCode, 1);
}

TEST_F(DiskFileTest, ObjectsOfOneFileRefuseEachOthersRanges) {
  // The refusals below are expected, so no time is spent on retrying them.
  RetrySeconds quick(0);
  const std::string path = MakeFile("people.dbf", 10);
  TcvDiskFile a(path, kShared);
  TcvDiskFile b(path, kShared);
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  ASSERT_EQ(a.Handle, b.Handle);

  ASSERT_TRUE(a.LockRange(100, 10));
  // Byte 105 is inside a's range of 100 to 109, and 110 is the first byte beyond it. Both objects
  // lock through one descriptor, so the kernel would grant this; the refusal has to come from
  // comparing the objects' ranges.
  EXPECT_FALSE(b.LockRange(105, 1));
  EXPECT_EQ(b.ErrorCode, ecLockViolation);
  EXPECT_FALSE(b.LockAll());
  EXPECT_TRUE(b.LockRange(110, 1)) << "a disjoint range is fine";

  // The descriptor is one lock owner to the kernel: a's unlock must not take
  // b's byte with it, and b's range must not outlive b.
  EXPECT_TRUE(a.UnlockRange());
  EXPECT_EQ(ProbeFromOutside(path, 100, 10), 0);
  EXPECT_EQ(ProbeFromOutside(path, 110, 1), 33);
  // a takes a byte again so that closing b has a neighbour's lock to leave alone.
  EXPECT_TRUE(a.LockRange(105, 1));
  EXPECT_TRUE(b.Close());
  EXPECT_EQ(ProbeFromOutside(path, 110, 1), 0);
  EXPECT_EQ(ProbeFromOutside(path, 105, 1), 33);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(DiskFileTest, ClosingOneObjectReleasesItsRangeOnly) {
  const std::string path = MakeFile("people.dbf", 10);
  TcvDiskFile a(path, kShared);
  TcvDiskFile b(path, kShared);
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  // The two objects hold adjacent bytes, so a release that reached one byte too far would show in
  // the probe of 0x7FFFFFFE.
  ASSERT_TRUE(a.LockRange(0x7FFFFFFD, 1));
  ASSERT_TRUE(b.LockRange(0x7FFFFFFE, 1));
  EXPECT_TRUE(a.Close());
  EXPECT_FALSE(a.Locked);
  EXPECT_EQ(ProbeFromOutside(path, 0x7FFFFFFD, 1), 0);
  EXPECT_EQ(ProbeFromOutside(path, 0x7FFFFFFE, 1), 33);
  // c joins the descriptor that b keeps open. The kernel cannot tell c from a there, so this
  // checks that a's range is also forgotten inside the process.
  TcvDiskFile c(path, kShared);
  ASSERT_TRUE(c.Open());
  EXPECT_TRUE(c.LockRange(0x7FFFFFFD, 1)) << "the closed object's range is free in this process too";
}

// The object whose range the hook gives up at its next call, or null when there is nothing to
// release. It is not owned and must live until the wait is over.
TcvDiskFile* releaseOnPump = nullptr;
int pumped = 0;
// Clearing the pointer makes the release happen once, however often the wait pumps. The answer
// false says that no event is pending, so a loop that pumps until false ends here.
bool ReleasingPump() {
  ++pumped;
  if (releaseOnPump != nullptr) {
    releaseOnPump->UnlockRange();
    releaseOnPump = nullptr;
  }
  return false;
}

TEST_F(DiskFileTest, TheWaitRunsThePumpAndItsHandlersMayRelease) {
  RetrySeconds generous(2);
  const std::string path = MakeFile("people.dbf", 10);
  TcvDiskFile a(path, kShared);
  TcvDiskFile b(path, kShared);
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  ASSERT_TRUE(a.LockRange(500, 1));
  releaseOnPump = &a;
  pumped = 0;
  cvfs::PumpHook = ReleasingPump;
  EXPECT_TRUE(b.LockRange(500, 1));
  cvfs::PumpHook = nullptr;
  EXPECT_GE(pumped, 1);
  EXPECT_FALSE(a.Locked);
  EXPECT_TRUE(b.Locked);
}

TEST_F(DiskFileTest, ExtraRangesKeepTheObjectsOwnRange) {
  RetrySeconds quick(0);
  const std::string path = MakeFile("people.dbf", 10);
  TcvDiskFile a(path, kShared);
  TcvDiskFile b(path, kShared);
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  ASSERT_TRUE(a.LockAll());
  // The extra range, bytes 0 to 31, lies inside the whole-file lock that a already holds.
  // Unlocking it in the kernel would cut a hole in that lock, so the object has to keep these
  // bytes locked. Both calls answer an error code, with 0 for success, where LockRange answers a
  // bool.
  EXPECT_EQ(a.LockExtraRange(0, 32), 0);
  EXPECT_EQ(a.UnlockExtraRange(0, 32), 0);
  EXPECT_EQ(ProbeFromOutside(path, 0, 1), 33) << "the whole-file lock keeps its first bytes";
  EXPECT_EQ(b.LockExtraRange(0, 32), ecLockViolation);
  EXPECT_EQ(b.UnlockExtraRange(0, 32), 0) << "b holds nothing there and frees nothing";
  EXPECT_EQ(ProbeFromOutside(path, 0, 1), 33);
  EXPECT_TRUE(a.UnlockRange());
  EXPECT_EQ(ProbeFromOutside(path, 0, 1), 0);

  EXPECT_EQ(b.LockExtraRange(0, 32), 0);
  EXPECT_EQ(ProbeFromOutside(path, 31, 1), 33);
  EXPECT_TRUE(b.Close());
  EXPECT_EQ(ProbeFromOutside(path, 0, 32), 0) << "closing lets go of extra ranges too";
}

TEST_F(DiskFileTest, AShortReadFailsWithoutAReport) {
  const std::string path = MakeFile("people.dbf", 100);
  TcvDiskFile f(path, kShared);
  ASSERT_TRUE(f.Open());
  char buf[20];
  // Only bytes 90 to 99 exist, so 10 of the 20 arrive. BytesRead keeps that number, and the call
  // still counts in Reads.
  EXPECT_FALSE(f.Read(90, buf, 20));
  EXPECT_EQ(f.ErrorCode, ecShortRead);
  EXPECT_EQ(f.BytesRead, 10);
  EXPECT_EQ(f.Reads, 1);
  EXPECT_TRUE(errors_.Reports().empty());
}

// Only a lock conflict is worth waiting for: a full disk or an I/O error
// fails at once, with one attempt, however long the lock window is.
TEST_F(DiskFileTest, AFailedWriteIsNotRetried) {
  const std::string path = MakeFile("people.dbf", 10);
  RetrySeconds generous(2);
  struct Case {
    int32_t code;
    bool truncate;
  };
  for (const Case c : {Case{112, false}, Case{5, false}, Case{29, false}, Case{112, true}}) {
    errors_.Clear();
    TcvDiskFile f(path, cvfs::fmReadWrite);
    ASSERT_TRUE(f.Open());
    cvfs::FailWritesForTests(1, c.code, true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.truncate ? f.Truncate(4) : f.Write(0, "abcd", 4)) << c.code;
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(cvfs::WritesForTests(), 1) << c.code;
    cvfs::FailWritesForTests(0, 0);
    EXPECT_LT(spent, std::chrono::milliseconds(500)) << c.code;
    EXPECT_EQ(f.ErrorCode, c.code);
    ASSERT_EQ(errors_.Reports().size(), 1u) << c.code;
    EXPECT_EQ(errors_.Reports()[0].Code, c.code);
    EXPECT_EQ(errors_.Reports()[0].SubCode, c.truncate ? scDiskTruncate : scDiskWrite);
  }
  EXPECT_EQ(cvtest::ReadFileBytes(path).size(), 10u);
}

TEST_F(DiskFileTest, ReadAndWriteFollowThePosition) {
  const std::string path = MakeFile("people.dbf", 0);
  TcvDiskFile f(path, kShared);
  ASSERT_TRUE(f.Open());
  // An offset of -1 means the current position: "abc" fills bytes 0 to 2, "def" 3 to 5, and the
  // position ends at 6.
  EXPECT_TRUE(f.Write(-1, "abc", 3));
  EXPECT_TRUE(f.Write(-1, "def", 3));
  EXPECT_EQ(f.Position, 6);
  EXPECT_EQ(f.Writes, 2);
  EXPECT_TRUE(f.Written);
  EXPECT_TRUE(f.Flush());
  EXPECT_FALSE(f.Written);
  char buf[3];
  // An explicit offset moves the position too. Two bytes read at 1 leave it at 3, so the next read
  // gets 'd' and leaves it at 4.
  ASSERT_TRUE(f.Read(1, buf, 2));
  EXPECT_TRUE(f.Read(-1, buf + 2, 1));
  EXPECT_EQ(std::string(buf, 3), "bcd");
  EXPECT_EQ(f.Position, 4);
  EXPECT_EQ(f.FileSize(), 6);
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(cvtest::ReadFileBytes(path), std::vector<uint8_t>({'a', 'b', 'c', 'd', 'e', 'f'}));
}

TEST_F(DiskFileTest, OperationsOnAClosedFileReport) {
  TcvDiskFile f(dir_.File("never.dbf"), kShared);
  char buf[4];
  EXPECT_FALSE(f.Read(0, buf, 4));
  EXPECT_EQ(f.ErrorCode, ecInvalidHandle);
  EXPECT_EQ(f.Position, 0) << "a failed read leaves the position";
  EXPECT_FALSE(f.Write(0, buf, 4));
  EXPECT_EQ(f.FileSize(), -1);
  EXPECT_TRUE(f.Flush()) << "nothing written, nothing to flush";
  // Listed in the order of the calls above, which the loop relies on. Flush adds no entry, since
  // with Written false it has no need of the handle.
  const std::vector<int32_t> subCodes = {scDiskRead, scDiskWrite, scDiskFileSize};
  ASSERT_EQ(errors_.Reports().size(), subCodes.size());
  for (size_t i = 0; i < subCodes.size(); ++i) {
    EXPECT_EQ(errors_.Reports()[i].Code, ecInvalidHandle);
    EXPECT_EQ(errors_.Reports()[i].SubCode, subCodes[i]);
    EXPECT_EQ(errors_.Reports()[i].Info, f.Name);
  }
}

TEST_F(DiskFileTest, ReportIfErrorHonoursSuppression) {
  TcvDiskFile f(dir_.File("people.dbf"), kShared);
  EXPECT_TRUE(f.ReportIfError(0, scDiskRead));
  EXPECT_TRUE(errors_.Reports().empty());
  EXPECT_FALSE(f.ReportIfError(5, scDiskWrite));
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].Code, 5);
  EXPECT_EQ(errors_.Reports()[0].SubCode, scDiskWrite);
  EXPECT_EQ(errors_.Reports()[0].Info, f.Name);

  errors_.Clear();
  // A counter, raised and lowered in pairs. While it is above zero ReportIfError answers true even
  // for code 5, so its answer says that nothing was reported, not that the operation worked; for
  // that, look at the result of Read or Open and at ErrorCode.
  ++f.ErrorSuppression;
  EXPECT_TRUE(f.ReportIfError(5, scDiskWrite));
  char buf[4];
  EXPECT_FALSE(f.Read(0, buf, 4)) << "a suppressed failure is still a failure";
  EXPECT_EQ(f.ErrorCode, ecInvalidHandle);
  EXPECT_FALSE(f.Open());
  EXPECT_EQ(f.ErrorCode, 2);
  EXPECT_TRUE(errors_.Reports().empty());
  --f.ErrorSuppression;
}

// Owners redirect Error; the disk file reports through whatever they put there.
using OwnedFile = cvtest::RecordsErrors<TcvDiskFile>;

TEST_F(DiskFileTest, ErrorGoesThroughTheVirtualOperation) {
  OwnedFile f(dir_.File("missing.dbf"), kShared);
  EXPECT_FALSE(f.Open());
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_EQ(f.reports[0].Code, 2);
  EXPECT_EQ(f.reports[0].SubCode, scDiskOpen);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(DiskFileTest, LockOffsetsOfEachProtocol) {
  struct Case {
    TcvLokProtocol protocol;
    TcvLockRange recordOrdered, recordPhysical, append, table, memo, index;
  };
  // Record 1 (ordered) and record 3 of a table with H = 129, R = 50 (physical).
  const Case cases[] = {
      {TcvLokProtocol::Default,
       {0x7FFFFFFD, 1},
       {0x40000000 + 129 + 2 * 50, 1},
       {0x7FFFFFFE, 1},
       {0x40000000, 0x3FFFFFFF},
       {0x7FFFFFFD, 1},
       {0x7FFFFFFD, 1}},
      {TcvLokProtocol::FoxLock,
       {0x7FFFFFFD, 1},
       {0x40000000 + 129 + 2 * 50, 1},
       {0x7FFFFFFE, 1},
       {0x40000000, 0x3FFFFFFF},
       {0x7FFFFFFD, 1},
       {0x7FFFFFFD, 1}},
      {TcvLokProtocol::DB4Lock,
       {0xEFFFFFFD, 1},
       {0xEFFFFFFB, 1},
       {0xEFFFFFFF, 1},
       {0x40000000, 0xB0000000},
       {0xEFFFFFFE, 2},
       {0xEFFFFFFE, 2}},
      {TcvLokProtocol::ClipLock,
       {1000000001, 1},
       {1000000003, 1},
       {1000000000, 1},
       {1000000000, 1000000000},
       {1000000000, 1},
       {1000000000, 1}},
  };
  auto same = [](TcvLockRange a, TcvLockRange b) { return a.Offset == b.Offset && a.Length == b.Length; };
  TcvDiskFile f(dir_.File("people.dbf"), kShared);
  for (const Case& c : cases) {
    f.SetLockProtocol(uint8_t(c.protocol));
    const int p = int(c.protocol);
    EXPECT_TRUE(same(f.RecordLockRange(1, true, 129, 50), c.recordOrdered)) << p;
    EXPECT_TRUE(same(f.RecordLockRange(3, false, 129, 50), c.recordPhysical)) << p;
    EXPECT_TRUE(same(f.AppendLockRange(), c.append)) << p;
    EXPECT_TRUE(same(f.TableLockRange(), c.table)) << p;
    EXPECT_TRUE(same(f.MemoLockRange(), c.memo)) << p;
    EXPECT_TRUE(same(f.IndexLockRange(), c.index)) << p;
    EXPECT_TRUE(same(TcvDiskFile::FullTableLockRange(), {0, 0xFFFFFFFF})) << p;
    EXPECT_TRUE(same(TcvDiskFile::HeaderLockRange(), {0, 32})) << p;
  }

  f.SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
  EXPECT_EQ(f.RecordLockRange(1, false, 129, 50).Offset, 0xEFFFFFFDu);
  f.SetLockProtocol(uint8_t(TcvLokProtocol::ClipLock));
  EXPECT_EQ(f.RecordLockRange(1, false, 129, 50).Offset, 1000000001u);
  f.SetLockProtocol(uint8_t(TcvLokProtocol::Default));
  EXPECT_EQ(f.RecordLockRange(1, false, 129, 50).Offset, 0x40000081u);

  f.SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
  f.SetLockProtocol(7);
  EXPECT_EQ(f.Protocol, 7);
  EXPECT_EQ(f.LockTop, 0xEFFFFFFFu) << "an unknown protocol keeps the offsets in force";
  EXPECT_EQ(f.LockSpan, 0xB0000000u);
}

TEST_F(DiskFileTest, TheRegistryRefersAndOwnsNothing) {
  const std::string path = MakeFile("people.dbf", 10);
  TcvDiskFile f(path, kShared);
  ASSERT_TRUE(f.Open());
  ASSERT_NE(cvOpenFiles, nullptr);
  EXPECT_EQ(cvOpenFiles->ObjType, otOpenFileList);
  EXPECT_EQ(cvOpenFiles->Delta(), 16);
  // At least 32, as the shared list may have grown in other tests; a new list, further down,
  // starts at exactly 32.
  EXPECT_GE(cvOpenFiles->Limit(), 32);
  EXPECT_GE(cvOpenFiles->IndexOf(&f), 0);
  EXPECT_TRUE(f.Close());
  EXPECT_LT(cvOpenFiles->IndexOf(&f), 0);

  // A list of its own, destroyed while it still refers to an object.
  auto list = std::make_unique<TcvOpenFileList>();
  EXPECT_EQ(list->Limit(), 32);
  TcvDiskFile kept(path, kShared);
  list->Insert(&kept);
  // kept lives on the stack, so a list that deleted its entries would free memory it does not own.
  list.reset();
  EXPECT_EQ(kept.ObjType, otDiskFile);
}

// Cross-process locking. Children only use the engine and pipes, answer with
// their exit status and leave through _exit, never through the test runner.
// A classic fcntl write lock of one byte, as another program takes it.
bool ClassicLock(int fd, off_t offset) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  return fcntl(fd, F_SETLK, &fl) == 0;
}

// Runs body in a forked process, with its return value as the exit status. Bytes go from parent to
// child through down_ and back through up_, and each process may call only its own group of
// methods. The parent checks Started first and calls Join for the result. If either pipe or the
// fork fails, pid_ stays at -1.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) {
    if (pipe(down_) != 0 || pipe(up_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Each side closes the ends it does not use. Otherwise it would hold a write end of the pipe
      // it reads from, and would block for ever instead of seeing end of file when the other side
      // is gone.
      close(down_[1]);
      close(up_[0]);
      // Objects local to body are destroyed before it returns. _exit then skips exit handlers and
      // the output buffers copied by fork, which would otherwise be written twice.
      _exit(body(*this));
    }
    close(down_[0]);
    close(up_[1]);
  }
  ~Child() {
    close(down_[1]);
    close(up_[0]);
    // A test stopped by a failed assertion never reaches Join, so its child is ended and collected
    // here. After a join the process number may belong to another process and must not be
    // signalled.
    if (pid_ > 0 && !joined_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }

  // Parent side.
  void Tell(char c) { (void)!write(down_[1], &c, 1); }
  // Blocks until the child speaks, which is how a test waits for a lock to be in place. If the
  // child ends early, the '\0' makes the expected letter fail instead of hanging the test.
  char Hear() {
    char c = 0;
    return read(up_[0], &c, 1) == 1 ? c : '\0';
  }
  int Join() {
    int status = 0;
    joined_ = waitpid(pid_, &status, 0) == pid_;
    // A child ended by a signal has no exit status and gives -1, which no return value of a body
    // can produce, as statuses run from 0 to 255.
    return joined_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Child side.
  void Say(char c) { (void)!write(up_[1], &c, 1); }
  char Listen() {
    char c = 0;
    return read(down_[0], &c, 1) == 1 ? c : '\0';
  }

 private:
  int down_[2] = {-1, -1};
  int up_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool joined_ = false;
};

TEST_F(DiskFileTest, AnotherProgramsRecordLockIsRespected) {
  RetrySeconds oneSecond(1);
  const std::string path = MakeFile("people.dbf", 200);
  // Each step returns its own number, so Join shows which one failed. After unlocking, the child
  // stays alive until 'Q', which shows that UnlockRange freed the byte and not the end of the
  // process.
  Child child([&](Child& self) {
    TcvDiskFile f(path, kShared);
    if (!f.Open()) return 1;
    f.SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
    const TcvLockRange r = f.RecordLockRange(1, true, 129, 50);
    if (!f.LockRange(r.Offset, r.Length)) return 2;
    self.Say('L');
    if (self.Listen() != 'U') return 3;
    if (!f.UnlockRange()) return 4;
    self.Say('u');
    return self.Listen() == 'Q' ? 0 : 5;
  });
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Hear(), 'L');

  // Opened after the fork, so the two processes have separate open files. A descriptor inherited
  // by the child would share its locks with the parent.
  TcvDiskFile f(path, kShared);
  ASSERT_TRUE(f.Open());
  EXPECT_TRUE(f.Sharing);
  f.SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
  const TcvLockRange r = f.RecordLockRange(1, true, 129, 50);
  EXPECT_EQ(r.Offset, 0xEFFFFFFDu);
  EXPECT_FALSE(f.LockRange(r.Offset, r.Length));
  EXPECT_EQ(f.ErrorCode, ecLockViolation);
  EXPECT_TRUE(f.LockRange(r.Offset + 1, 1)) << "the neighbouring record is free";
  EXPECT_TRUE(f.UnlockRange());

  child.Tell('U');
  ASSERT_EQ(child.Hear(), 'u');
  EXPECT_TRUE(f.LockRange(r.Offset, r.Length));
  child.Tell('Q');
  EXPECT_EQ(child.Join(), 0);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(DiskFileTest, AClassicFcntlLockOfAnotherProgramIsRespected) {
  RetrySeconds oneSecond(1);
  const std::string path = MakeFile("people.dbf", 200);
  constexpr off_t kAppendByte = 0x7FFFFFFE;
  Child child([&](Child& self) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return 1;
    if (!ClassicLock(fd, kAppendByte)) return 2;
    self.Say('L');
    return self.Listen() == 'Q' ? 0 : 3;  // exiting drops the lock
  });
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Hear(), 'L');

  TcvDiskFile f(path, kShared);
  ASSERT_TRUE(f.Open());
  const TcvLockRange append = f.AppendLockRange();
  ASSERT_EQ(append.Offset, uint32_t(kAppendByte));
  EXPECT_FALSE(f.LockRange(append.Offset, append.Length));
  EXPECT_EQ(f.ErrorCode, ecLockViolation);
  {
    RetrySeconds quick(0);
    // The whole file includes the child's byte, so this must be refused too. The inner zero saves
    // a second full wait.
    EXPECT_FALSE(f.LockAll());
  }

  child.Tell('Q');
  // The child holds its byte until it has exited, so the join has to come before the next try.
  EXPECT_EQ(child.Join(), 0);
  EXPECT_TRUE(f.LockRange(append.Offset, append.Length));
}

TEST_F(DiskFileTest, AnotherProgramSeesOurLocks) {
  const std::string path = MakeFile("people.dbf", 200);
  TcvDiskFile f(path, kShared);
  ASSERT_TRUE(f.Open());
  // Record 1 in physical order is 0x40000000 + 129 = 0x40000081, the byte tried below; 0x40000082
  // is its free neighbour.
  const TcvLockRange record = f.RecordLockRange(1, false, 129, 50);
  ASSERT_TRUE(f.LockRange(record.Offset, record.Length));

  // Answers 'r' when its classic lock of `offset` is refused, 'g' when granted.
  auto tryFromChild = [&](off_t offset) {
    // Each try has a child of its own, since a granted classic lock ends with the process and
    // cannot affect the next try.
    Child child([&](Child& self) {
      const int fd = open(path.c_str(), O_RDWR);
      if (fd < 0) return 1;
      self.Say(ClassicLock(fd, offset) ? 'g' : 'r');
      return 0;
    });
    const char answer = child.Hear();
    EXPECT_EQ(child.Join(), 0);
    return answer;
  };
  EXPECT_EQ(tryFromChild(0x40000081), 'r');
  EXPECT_EQ(tryFromChild(0x40000082), 'g');
  EXPECT_TRUE(f.UnlockRange());
  EXPECT_EQ(tryFromChild(0x40000081), 'g');
}

}  // namespace
