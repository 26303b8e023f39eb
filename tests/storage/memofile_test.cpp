/*
 * Checks memo files of the dBase III, dBase IV and FoxPro layouts byte by byte. The fixture
 * creates or plants a file in a temporary folder, drives a memo object over it, and compares block
 * numbers, raw file bytes and recorded error reports. Text travels by two routes: the raw form
 * through MemoWrite and MemoRead, and the line form through MemoLoad, InsertLine and MemoSave,
 * which work on the object's buffer and CurrentBlock. Small builders assemble expected and damaged
 * images, and parameterised suites run many damaged files through one test body.
 */
#include "engine/storage/memofile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/base/object.h"
#include "tests/support/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// These are table version bytes; the memo layout follows from them. Version 0x30, which some tests
// pass directly, uses the FoxPro layout as well.
constexpr uint8_t kDBT3 = 0x83;
constexpr uint8_t kDBT4 = 0x8B;
constexpr uint8_t kFPT = 0xF5;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Repeat(char c, size_t n) { return Bytes(n, uint8_t(c)); }
// Clamps at the end of the data and gives nothing for a start beyond it, so a test may ask for
// more than there is: 1024 bytes from offset 512 of a 1024-byte file yield 512.
Bytes Slice(const Bytes& b, size_t at, size_t n) {
  if (at >= b.size()) return {};
  return Bytes(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + n)));
}
// Numbers in both DBT layouts are stored low byte first; those in FPT files are stored high byte
// first, hence the twin below.
Bytes LE32(uint32_t v) {
  Bytes b(4);
  cvbytes::PutU32LE(b.data(), v);
  return b;
}
Bytes BE32(uint32_t v) {
  Bytes b(4);
  cvbytes::PutU32BE(b.data(), v);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes Zeros(size_t n) { return Bytes(n, 0); }

// A dBase IV block header for a memo of n text bytes.
Bytes DBT4Header(uint32_t n) { return Cat({{0xFF, 0xFF, 0x08, 0x00}, LE32(n + 8)}); }
// The length here counts the text alone, while the dBase IV header counts its own 8 bytes too: for
// 100 bytes of text this stores 100 and the other 108.
Bytes FPTHeader(uint32_t type, uint32_t n) { return Cat({BE32(type), BE32(n)}); }

// Memo objects are locals of the test bodies, so they are gone before the folder and the recorder
// they rely on are torn down.
class MemoTest : public ::testing::Test {
 protected:
  std::string TablePath() const { return dir.File("PEOPLE.DBF"); }
  // Any version other than the two DBT ones maps to the FPT name. Versions 0x30 and 0xF5 therefore
  // share a path, and a test may write through one and read back through the other.
  std::string MemoPath(uint8_t version) const {
    return dir.File(version == kDBT3 || version == kDBT4 ? "PEOPLE.DBT" : "PEOPLE.FPT");
  }
  // Checks only that an object was made. A file that fails to open still gives one, with ObjType
  // left at otDiskFile, so tests that go on to use it check IsMemo themselves.
  std::unique_ptr<TcvMemoFile> Open(uint8_t version, uint8_t mode = cvfs::fmReadWrite, TcvDiskFile* owner = nullptr) {
    auto memo = cvmemo::MakeMemoFile(owner, mode, version, TablePath());
    EXPECT_NE(memo, nullptr);
    return memo;
  }
  // Replaces an earlier file at the same path, which lets loops over the versions start from a
  // fresh one, as dBase III and IV share a name. A block size of 0 takes the layout's default: 512
  // for dBase IV, 64 for FoxPro.
  std::unique_ptr<TcvMemoFile> Make(uint8_t version, uint32_t blockSize = 0) {
    EXPECT_TRUE(cvmemo::CreateMemoFile(MemoPath(version), version, "PEOPLE", blockSize));
    auto memo = Open(version);
    EXPECT_TRUE(IsMemo(*memo));
    return memo;
  }
  // Plants the bytes before opening, since the header is read and judged when the object is made.
  std::unique_ptr<TcvMemoFile> WithFile(uint8_t version, const Bytes& bytes) {
    cvtest::WriteFileBytes(MemoPath(version), bytes);
    return Open(version);
  }
  // ObjType takes one of these two values only after the header was accepted.
  static bool IsMemo(const TcvMemoFile& m) { return m.ObjType == otDBTMemo || m.ObjType == otFPTMemo; }
  Bytes File(uint8_t version) const { return cvtest::ReadFileBytes(MemoPath(version)); }

  // The size passed to MemoRead is capacity on the way in and bytes delivered on the way out, so
  // the string is trimmed to what really came.
  static std::string ReadAll(TcvMemoFile& m, uint32_t block) {
    uint32_t size = m.MemoSize(block);
    std::string s(size, '\0');
    EXPECT_TRUE(m.MemoRead(block, s.data(), size));
    s.resize(size);
    return s;
  }
  // The block number the field holds after the write (unchanged after a failure).
  static uint32_t Write(TcvMemoFile& m, uint32_t block, const Bytes& data) {
    m.MemoWrite(block, data.data(), uint32_t(data.size()));
    return block;
  }
  // Saves the buffer as the replacement of the memo it came from.
  static uint32_t Save(TcvMemoFile& m) {
    // MemoSave changes its argument, so it gets a copy of CurrentBlock. That number names the memo
    // to replace; with 0 the text is stored as a new memo.
    uint32_t block = m.CurrentBlock;
    m.MemoSave(block);
    return block;
  }

  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
};

// An owner that records what its memo object forwards.
class RecordingOwner : public cvtest::RecordsErrors<TcvDiskFile> {
 public:
  // The tests look only at the reports this owner collects and read nothing from the table it
  // names.
  RecordingOwner() : RecordsErrors("OWNER.DBF", cvfs::fmRead) {}
};

// --- names and new files -----------------------------------------------------

TEST(MemoFileName, FollowsTheTableVersion) {
  struct Case {
    const char* table;
    uint8_t version;
    const char* memo;
  } cases[] = {
      {"people", 0x83, "people.DBT"},
      {" \"people.dbf\" ", 0x8B, "people.dbt"},
      {"/data/Cards.dbf", 0xF5, "/data/Cards.fpt"},
      {"/data/v.x/cards", 0x30, "/data/v.x/cards.FPT"},
      {"/DATA/CARDECK.DBF", 0x8B, "/DATA/CARDECK.DBT"},
      {"people.dbf", 0x03, ""},
  };
  // A table name without an extension gets capitals, otherwise the memo's extension follows the
  // case of the table's. Blanks and quotes around the name are dropped, and version 0x03, which
  // has no memo file, gives an empty name.
  for (const Case& c : cases) EXPECT_EQ(cvmemo::FileName(c.table, c.version), c.memo) << c.table;
}

TEST_F(MemoTest, NewDBaseIIIFileIsHeaderAndEndMark) {
  ASSERT_TRUE(cvmemo::CreateMemoFile(MemoPath(kDBT3), kDBT3, "/some/where/PEOPLEWITHLONGNAME.DBF"));
  // The folder and extension are dropped and the name is cut to eight characters. The header fills
  // 4 + 4 + 8 + 496 = 512 bytes, and the lone end mark makes the file 513 bytes long.
  Bytes expected = Cat({LE32(1), Zeros(4), Text("PEOPLEWI"), Zeros(496), {0x1A}});
  EXPECT_EQ(File(kDBT3), expected);
}

TEST_F(MemoTest, NewDBaseIVFileIs24BytesAndGrowsToOneBlockOnOpen) {
  ASSERT_TRUE(cvmemo::CreateMemoFile(MemoPath(kDBT4), kDBT4, "PEOPLE"));
  // The name is padded to eight bytes, which puts the block size at offset 20 of the 24. Opening
  // for writing then fills the file up to one whole block, so that block 1 starts at 512.
  const Bytes header = Cat({LE32(1), Zeros(4), Text("PEOPLE"), Zeros(2), Zeros(2), {2, 1}, LE32(512)});
  EXPECT_EQ(File(kDBT4), header);
  auto memo = Open(kDBT4);
  ASSERT_TRUE(IsMemo(*memo));
  EXPECT_EQ(memo->BlockSize, 512u);
  EXPECT_EQ(File(kDBT4), Cat({header, Zeros(512 - 24)}));
  // The first memo goes to block 1.
  EXPECT_EQ(Write(*memo, 0, Text("x")), 1u);
}

TEST_F(MemoTest, NewFoxProFileHasNextFreeBlockAfterTheHeader) {
  ASSERT_TRUE(cvmemo::CreateMemoFile(MemoPath(kFPT), kFPT, "PEOPLE"));
  // The header is 512 bytes whatever the block size, so the first free block is 512 / 64 = 8 here
  // and 512 / 1 = 512 for the one-byte blocks below. The block size sits at offset 6.
  EXPECT_EQ(File(kFPT), Cat({BE32(8), Zeros(2), {0x00, 0x40}, Zeros(504)}));
  ASSERT_TRUE(cvmemo::CreateMemoFile(MemoPath(kFPT), 0x30, "PEOPLE", 1));
  EXPECT_EQ(File(kFPT), Cat({BE32(512), Zeros(2), {0x00, 0x01}, Zeros(504)}));
}

TEST_F(MemoTest, ObjectTypesMarkTheFlavours) {
  EXPECT_EQ(Make(kDBT3)->ObjType, otDBTMemo);
  EXPECT_EQ(Make(kDBT4)->ObjType, otDBTMemo);
  EXPECT_EQ(Make(kFPT)->ObjType, otFPTMemo);
  // A version without memos gives no object at all and no report, unlike a missing file, which
  // gives an object and a report.
  EXPECT_EQ(cvmemo::MakeMemoFile(nullptr, cvfs::fmRead, 0x03, TablePath()), nullptr);
  EXPECT_TRUE(errors.Reports().empty());
}

// --- error forwarding --------------------------------------------------------

TEST_F(MemoTest, MissingFileWithoutOwnerGoesToTheErrorProcedure) {
  auto memo = Open(kDBT4);
  // The factory still returns an object, and its type shows that opening failed. Without an owner
  // the single report reaches the global recorder.
  EXPECT_EQ(memo->ObjType, otDiskFile);
  ASSERT_EQ(errors.Reports().size(), 1u);
  EXPECT_EQ(errors.Reports()[0].Code, 2);
  EXPECT_EQ(errors.Reports()[0].SubCode, 6101);
  EXPECT_EQ(errors.Reports()[0].Info, memo->Name);
}

TEST_F(MemoTest, OwnerReceivesExactlyTheSameTriple) {
  // With an owner, reports go to it alone; the global recorder must still be empty at the end.
  RecordingOwner owner;
  auto missing = Open(kFPT, cvfs::fmReadWrite, &owner);
  EXPECT_EQ(missing->ObjType, otDiskFile);
  ASSERT_EQ(owner.reports.size(), 1u);
  EXPECT_EQ(owner.reports[0].Code, 2);
  EXPECT_EQ(owner.reports[0].SubCode, 6101);
  EXPECT_TRUE(owner.reports[0].HasInfo);
  EXPECT_EQ(owner.reports[0].Info, missing->Name);

  // A format report travels the same way.
  Bytes file = Cat({BE32(10), Zeros(2), {0, 64}, Zeros(504), FPTHeader(7, 3), Text("abc")});
  cvtest::WriteFileBytes(MemoPath(kFPT), file);
  auto memo = Open(kFPT, cvfs::fmReadWrite, &owner);
  ASSERT_TRUE(IsMemo(*memo));
  // Block 8 lies at 8 * 64 = 512, directly after the header. Its type 7 is unknown, so the memo
  // counts as empty and is reported.
  EXPECT_EQ(memo->MemoSize(8), 0u);
  ASSERT_EQ(owner.reports.size(), 2u);
  EXPECT_EQ(owner.reports[1].Code, 1005);
  EXPECT_EQ(owner.reports[1].SubCode, 6199);
  EXPECT_EQ(owner.reports[1].Info, memo->Name);
  EXPECT_TRUE(errors.Reports().empty());
}

// --- dBase III ---------------------------------------------------------------

TEST_F(MemoTest, DBaseIIIWriteEndsWithTwoMarksAndPadsTheBlock) {
  auto memo = Make(kDBT3);
  EXPECT_EQ(Write(*memo, 0, Repeat('A', 100)), 1u);
  const Bytes file = File(kDBT3);
  ASSERT_EQ(file.size(), 1024u);
  EXPECT_EQ(Slice(file, 0, 4), LE32(2));
  // The slice asks for more than remains and is clamped to the 512 bytes of block 1: 100 of text,
  // two marks and 410 zeros.
  EXPECT_EQ(Slice(file, 512, 1024), Cat({Repeat('A', 100), {0x1A, 0x1A}, Zeros(410)}));
  EXPECT_EQ(ReadAll(*memo, 1), std::string(100, 'A'));
}

// The blocks needed are the text plus two marks, rounded up: 510 + 2 = 512 takes one block, 511 +
// 2 = 513 takes two. The file is the header block plus those.
TEST_F(MemoTest, DBaseIIITrailerAtABlockBoundary) {
  struct Case {
    size_t length;
    uint32_t nextFree;  // after the write: 1 + blocks reserved
    size_t fileSize;
  } cases[] = {
      {510, 2, 1024},  // data and trailer end exactly at the block end
      {511, 3, 1536},  // the second mark runs into the next block
      {512, 3, 1536},  // both marks at the start of the second block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    auto memo = Make(kDBT3);
    EXPECT_EQ(Write(*memo, 0, Repeat('B', c.length)), 1u);
    const Bytes file = File(kDBT3);
    ASSERT_EQ(file.size(), c.fileSize);
    EXPECT_EQ(Slice(file, 0, 4), LE32(c.nextFree));
    EXPECT_EQ(Slice(file, 512, c.length), Repeat('B', c.length));
    EXPECT_EQ(Slice(file, 512 + c.length, 2), Bytes({0x1A, 0x1A}));
    // The rest of the last block must be zeros. For 510 bytes nothing remains, and both sides of
    // the comparison are empty.
    EXPECT_EQ(Slice(file, 514 + c.length, c.fileSize), Zeros(c.fileSize - 514 - c.length));
    EXPECT_EQ(memo->MemoSize(1), c.length);
  }
}

// A dBase III file has no free list, so a memo either fits the blocks it already has or moves to
// the next free block and leaves the old ones behind.
TEST_F(MemoTest, DBaseIIIShorterRewriteStaysLongerMovesToTheEnd) {
  auto memo = Make(kDBT3);
  ASSERT_EQ(Write(*memo, 0, Repeat('a', 1000)), 1u);  // blocks 1-2
  ASSERT_EQ(Write(*memo, 0, Repeat('z', 10)), 3u);    // block 3, another memo
  // A fresh object knows nothing of block 1 and still finds it big enough.
  memo = Open(kDBT3);
  // 900 + 2 bytes need two blocks, as many as the old 1000-byte memo had, so the number stays and
  // the header isn't advanced. The two zeros checked after the marks show that old text in the
  // tail is overwritten.
  EXPECT_EQ(Write(*memo, 1, Repeat('b', 900)), 1u);
  Bytes file = File(kDBT3);
  EXPECT_EQ(Slice(file, 0, 4), LE32(4));
  EXPECT_EQ(Slice(file, 512, 904), Cat({Repeat('b', 900), {0x1A, 0x1A}, Zeros(2)}));
  EXPECT_EQ(ReadAll(*memo, 3), std::string(10, 'z'));
  // Longer: to the end of the file; the old blocks are left as they are.
  EXPECT_EQ(Write(*memo, 1, Repeat('c', 1200)), 4u);
  // 1200 + 2 bytes need three blocks, 4 to 6, so the next free block becomes 7.
  file = File(kDBT3);
  EXPECT_EQ(Slice(file, 0, 4), LE32(7));
  EXPECT_EQ(file.size(), 7u * 512);
  EXPECT_EQ(Slice(file, 512, 900), Repeat('b', 900));
  EXPECT_EQ(ReadAll(*memo, 4), std::string(1200, 'c'));
  EXPECT_EQ(ReadAll(*memo, 3), std::string(10, 'z'));
}

TEST_F(MemoTest, DBaseIIIMemoEndedBySingleMarkIsNotOverrun) {
  // Another writer ended a 511-byte memo with one mark, filling block 1; block 2 is another memo.
  Bytes file = Cat({LE32(3), Zeros(508), Repeat('q', 511), {0x1A}, Text("next"), {0x1A, 0x1A}});
  // Pads the file to three whole blocks, header included, which agrees with the next free block of
  // 3.
  file.resize(3 * 512, 0);
  auto memo = WithFile(kDBT3, file);
  ASSERT_TRUE(IsMemo(*memo));
  // Loading makes block 1 the memo that Save will replace. The text is unchanged, yet 511 + 2
  // bytes no longer fit one block, and staying would overwrite the start of the neighbour.
  ASSERT_TRUE(memo->MemoLoad(1));
  // Rewriting it with the same length would need a second block for the two marks: it moves.
  EXPECT_EQ(Save(*memo), 3u);
  EXPECT_EQ(ReadAll(*memo, 2), "next");
}

// With nothing stored and nothing to store, the field keeps block 0 and the file isn't touched,
// not even its header.
TEST_F(MemoTest, ZeroBytesToAFieldWithoutMemoWritesNothing) {
  for (uint8_t v : {kDBT3, kDBT4, kFPT}) {
    auto memo = Make(v);
    const Bytes before = File(v);
    EXPECT_EQ(Write(*memo, 0, {}), 0u);
    EXPECT_EQ(File(v), before);
  }
}

// --- dBase IV ----------------------------------------------------------------

TEST_F(MemoTest, DBaseIVWriteHasBlockHeaderAndLength) {
  auto memo = Make(kDBT4);
  EXPECT_EQ(Write(*memo, 0, Repeat('M', 100)), 1u);
  const Bytes file = File(kDBT4);
  ASSERT_EQ(file.size(), 1024u);
  EXPECT_EQ(Slice(file, 0, 4), LE32(2));
  // The 8 header bytes share the block with the text: 8 + 100 + 404 = 512.
  EXPECT_EQ(Slice(file, 512, 512), Cat({DBT4Header(100), Repeat('M', 100), Zeros(404)}));
  EXPECT_EQ(ReadAll(*memo, 1), std::string(100, 'M'));
}

// In a dBase IV file the header's first number is the head of a list of free runs. The first block
// of a run holds the next run and the length in blocks, and the list ends with the number of the
// first block past the file's end.
TEST_F(MemoTest, DBaseIVRewriteFreesAndTakesBlocksAtTheEnd) {
  auto memo = Make(kDBT4);
  ASSERT_EQ(Write(*memo, 0, Repeat('M', 100)), 1u);
  // 608 bytes take 608 / 512 + 1 = 2 blocks. The freed block 1 is too short, so the memo goes to
  // blocks 2 and 3, and the file now ends at block 4.
  EXPECT_EQ(Write(*memo, 1, Repeat('N', 600)), 2u);
  Bytes file = File(kDBT4);
  ASSERT_EQ(file.size(), 2048u);
  // Block 1 is a free run of one block whose link ends the list at the file end.
  EXPECT_EQ(Slice(file, 0, 8), Cat({LE32(1), LE32(0)}));
  EXPECT_EQ(Slice(file, 512, 8), Cat({LE32(4), LE32(1)}));
  EXPECT_EQ(Slice(file, 1024, 1024), Cat({DBT4Header(600), Repeat('N', 600), Zeros(416)}));

  // A one-block memo fits the free run exactly and unlinks it.
  EXPECT_EQ(Write(*memo, 0, Repeat('O', 50)), 1u);
  file = File(kDBT4);
  // With the run used up, the head takes over that run's link, 4, which is the end of the file.
  EXPECT_EQ(Slice(file, 0, 4), LE32(4));
  EXPECT_EQ(Slice(file, 512, 58), Cat({DBT4Header(50), Repeat('O', 50)}));
  EXPECT_EQ(ReadAll(*memo, 2), std::string(600, 'N'));
}

TEST_F(MemoTest, DBaseIVLargerRunIsSplit) {
  auto memo = Make(kDBT4);
  ASSERT_EQ(Write(*memo, 0, Repeat('L', 1200)), 1u);  // (1208 / 512) + 1 = 3 blocks
  ASSERT_EQ(Write(*memo, 0, Repeat('K', 10)), 4u);
  // The old memo is freed before the new one looks for room, which is why it can land on its own
  // first block again.
  EXPECT_EQ(Write(*memo, 1, Repeat('s', 10)), 1u);  // frees 3 blocks, takes the first
  const Bytes file = File(kDBT4);
  // One of the three freed blocks is taken, so the list now starts at block 2, where the remainder
  // gets a run header of its own.
  EXPECT_EQ(Slice(file, 0, 4), LE32(2));
  EXPECT_EQ(Slice(file, 512, 18), Cat({DBT4Header(10), Repeat('s', 10)}));
  // The rest of the run: same link (the end of the list), two blocks.
  EXPECT_EQ(Slice(file, 1024, 8), Cat({LE32(5), LE32(2)}));
  // Two more one-block memos use the rest; the next goes to the end.
  EXPECT_EQ(Write(*memo, 0, Text("t")), 2u);
  EXPECT_EQ(Write(*memo, 0, Text("u")), 3u);
  EXPECT_EQ(Write(*memo, 0, Text("v")), 5u);
  EXPECT_EQ(ReadAll(*memo, 4), std::string(10, 'K'));
  EXPECT_EQ(ReadAll(*memo, 2), "t");
  EXPECT_EQ(ReadAll(*memo, 3), "u");
}

TEST_F(MemoTest, DBaseIVFreeListAfterSeveralRewrites) {
  auto memo = Make(kDBT4);
  uint32_t a = Write(*memo, 0, Repeat('a', 100));  // 1
  uint32_t b = Write(*memo, 0, Repeat('b', 100));  // 2
  uint32_t c = Write(*memo, 0, Repeat('c', 100));  // 3
  ASSERT_EQ(std::vector<uint32_t>({a, b, c}), std::vector<uint32_t>({1, 2, 3}));
  // 708 bytes need two blocks. Freed block 1 can't hold them, so they go to the end of the file,
  // and the end-of-list number kept in block 1 has to move with it.
  a = Write(*memo, a, Repeat('A', 700));  // frees 1; 2 blocks at 4
  EXPECT_EQ(a, 4u);
  c = Write(*memo, c, Repeat('C', 700));  // frees 3 (head), 1 behind it; 2 blocks at 6
  EXPECT_EQ(c, 6u);
  Bytes file = File(kDBT4);
  // A newly freed run goes to the front, giving 3, then 1, then 8. The link in block 1 was 6 after
  // the first rewrite; taking blocks 6 and 7 at the end advanced it to 8.
  EXPECT_EQ(Slice(file, 0, 4), LE32(3));
  EXPECT_EQ(Slice(file, 3 * 512, 8), Cat({LE32(1), LE32(1)}));
  EXPECT_EQ(Slice(file, 1 * 512, 8), Cat({LE32(8), LE32(1)}));
  // Two one-block memos take 3, then 1; the list then ends at the file end.
  EXPECT_EQ(Write(*memo, 0, Text("x")), 3u);
  EXPECT_EQ(Write(*memo, 0, Text("y")), 1u);
  EXPECT_EQ(Slice(File(kDBT4), 0, 4), LE32(8));
  // Reading the three live memos back proves that neither the freeing nor the reuse touched their
  // blocks.
  EXPECT_EQ(ReadAll(*memo, b), std::string(100, 'b'));
  EXPECT_EQ(ReadAll(*memo, a), std::string(700, 'A'));
  EXPECT_EQ(ReadAll(*memo, c), std::string(700, 'C'));
}

TEST_F(MemoTest, DBaseIVEmptySaveGivesTheBlocksBack) {
  auto memo = Make(kDBT4);
  ASSERT_EQ(Write(*memo, 0, Repeat('a', 100)), 1u);
  ASSERT_TRUE(memo->MemoLoad(1));
  memo->Clear();
  // The number has to be in place for Save, which hands CurrentBlock to MemoSave as the memo to
  // replace. With empty text that memo is freed and the field's number becomes 0.
  memo->CurrentBlock = 1;
  EXPECT_EQ(Save(*memo), 0u);
  const Bytes file = File(kDBT4);
  EXPECT_EQ(Slice(file, 0, 8), Cat({LE32(1), LE32(0)}));
  EXPECT_EQ(Slice(file, 512, 8), Cat({LE32(2), LE32(1)}));
}

// --- FoxPro ------------------------------------------------------------------

TEST_F(MemoTest, FoxProMemoOf56BytesOccupiesTwoBlocks) {
  // The count is (56 + 8) / 64 + 1 = 2 although the bytes fill one block exactly, so the next free
  // block goes from 8 to 10. The raw form leaves the spare second block unwritten, and the file
  // ends at 576.
  auto memo = Make(kFPT);
  EXPECT_EQ(Write(*memo, 0, Repeat('F', 56)), 8u);
  const Bytes file = File(kFPT);
  ASSERT_EQ(file.size(), 576u);
  EXPECT_EQ(Slice(file, 0, 4), BE32(10));
  EXPECT_EQ(Slice(file, 512, 64), Cat({FPTHeader(1, 56), Repeat('F', 56)}));
  EXPECT_EQ(Write(*memo, 0, Repeat('G', 3)), 10u);
  // Block 10 lies at 10 * 64 = 640, past the reserved but unwritten block 9.
  EXPECT_EQ(Slice(File(kFPT), 640, 64), Cat({FPTHeader(1, 3), Text("GGG"), Zeros(53)}));
  EXPECT_EQ(ReadAll(*memo, 8), std::string(56, 'F'));
}

TEST_F(MemoTest, FoxProShorterRewriteStaysLongerMovesToTheEnd) {
  auto memo = Make(kFPT);
  ASSERT_EQ(Write(*memo, 0, Repeat('a', 100)), 8u);  // (108 / 64) + 1 = 2 blocks
  // A new object remembers nothing of the first write, so the room available has to come from the
  // memo's own header in the file.
  memo = Open(kFPT);
  EXPECT_EQ(Write(*memo, 8, Repeat('b', 50)), 8u);
  Bytes file = File(kFPT);
  EXPECT_EQ(Slice(file, 0, 4), BE32(10));
  EXPECT_EQ(Slice(file, 512, 64), Cat({FPTHeader(1, 50), Repeat('b', 50), Zeros(6)}));
  // 208 / 64 + 1 = 4 blocks exceed what block 8 has, so the memo takes 10 to 13 and the next free
  // block becomes 14.
  EXPECT_EQ(Write(*memo, 8, Repeat('c', 200)), 10u);
  EXPECT_EQ(Slice(File(kFPT), 0, 4), BE32(14));
  EXPECT_EQ(ReadAll(*memo, 10), std::string(200, 'c'));
}

TEST_F(MemoTest, FoxProBlockSizeZeroMeansOneByteBlocks) {
  auto memo = WithFile(0x30, Cat({BE32(512), Zeros(2), {0, 0}, Zeros(504)}));
  ASSERT_TRUE(IsMemo(*memo));
  EXPECT_EQ(memo->BlockSize, 1u);
  // With one-byte blocks the number is a byte offset, and 512 is the first one after the header.
  // The memo takes 11 bytes and reserves 11 / 1 + 1 = 12, so the file ends at 523 while the next
  // memo starts at 524.
  EXPECT_EQ(Write(*memo, 0, Text("abc")), 512u);
  const Bytes file = File(kFPT);
  EXPECT_EQ(file.size(), 523u);
  EXPECT_EQ(Slice(file, 0, 4), BE32(524));
  EXPECT_EQ(Slice(file, 512, 11), Cat({FPTHeader(1, 3), Text("abc")}));
  EXPECT_EQ(ReadAll(*memo, 512), "abc");
  EXPECT_EQ(Write(*memo, 0, Text("de")), 524u);
  EXPECT_EQ(ReadAll(*memo, 524), "de");
}

TEST_F(MemoTest, LargeMemosMoveInPieces) {
  for (uint8_t v : {kDBT4, kFPT}) {
    auto memo = Make(v);
    Bytes data(200000);
    // The first term alone repeats every 256 bytes, so a piece placed a multiple of 256 off would
    // look right. The slowly growing second term breaks that repetition.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
    const uint32_t block = Write(*memo, 0, data);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(memo->MemoSize(block), data.size());
    Bytes back(data.size());
    uint32_t size = uint32_t(back.size());
    ASSERT_TRUE(memo->MemoRead(block, back.data(), size));
    EXPECT_EQ(size, data.size());
    EXPECT_EQ(back, data);
    // Partial read.
    size = 10;
    ASSERT_TRUE(memo->MemoRead(block, back.data(), size));
    EXPECT_EQ(size, 10u);
  }
}

// Memo lengths around the line form's limit and block edges, in every flavour:
// the raw form gives every byte back, the line form holds 65519 at most and says so.
TEST_F(MemoTest, RawAccessHoldsMemosPastTheLineFormLimit) {
  for (uint8_t v : {kDBT3, kDBT4, kFPT}) {
    for (uint32_t n : {511u, 512u, 65518u, 65519u, 65520u, 70000u}) {
      SCOPED_TRACE(std::to_string(v) + " " + std::to_string(n));
      errors.Clear();
      auto memo = Make(v);
      Bytes data(n);
      // Short lines, so that the line form needs no soft returns.
      for (size_t i = 0; i < n; ++i) data[i] = i % 100 == 98 ? '\r' : i % 100 == 99 ? '\n' : uint8_t('a' + i % 26);
      const uint32_t block = Write(*memo, 0, data);
      ASSERT_NE(block, 0u);
      EXPECT_EQ(memo->MemoSize(block), n);
      // The raw form has no length limit here and must not report anything; the report counted
      // further down comes from loading the line form.
      EXPECT_EQ(ReadAll(*memo, block), std::string(data.begin(), data.end()));
      EXPECT_TRUE(errors.Reports().empty());
      ASSERT_TRUE(memo->MemoLoad(block));
      // The line form needs the block header, the text and one spare byte within 65519. Without a
      // block header, 65518 bytes just fit and 65519 do not; with an 8-byte header even 65518 is
      // too long.
      const bool fits = memo->BlockHeaderSize() + n + 1 <= cvmemo::kMaxLength;
      EXPECT_EQ(memo->TextLength >= n, fits);
      EXPECT_LE(memo->BlockHeaderSize() + memo->TextLength, cvmemo::kMaxLength);
      // Loading a memo that is too long still succeeds, but the text is cut and one report with
      // code 230 says so.
      ASSERT_EQ(errors.Reports().size(), fits ? 0u : 1u);
      if (!fits) {
        EXPECT_EQ(errors.Reports()[0].Code, 230);
      }
    }
  }
}

TEST_F(MemoTest, DBaseIIIMemoOf70000BytesIsByteExact) {
  auto memo = Make(kDBT3);
  const Bytes data = Repeat('m', 70000);
  ASSERT_EQ(Write(*memo, 0, data), 1u);
  // ceiling(70002 / 512) = 137 blocks: data, two end marks, NULs to the block end.
  const Bytes expected =
      Cat({LE32(138), Zeros(4), Text("PEOPLE"), Zeros(498), data, {0x1A, 0x1A}, Zeros(137 * 512 - 70002)});
  EXPECT_EQ(File(kDBT3), expected);
  // Its end mark tells how many blocks it holds, so a shorter memo takes them
  // in place and a longer one moves to the end.
  auto again = Open(kDBT3);
  ASSERT_EQ(Write(*again, 1, Repeat('s', 69000)), 1u);
  EXPECT_EQ(File(kDBT3).size(), expected.size());
  EXPECT_EQ(ReadAll(*again, 1), std::string(69000, 's'));
  auto third = Open(kDBT3);
  // 70200 + 2 bytes need 138 blocks, more than even the original 137, so the memo goes to the next
  // free block, which the rewrite in place had left at 138.
  EXPECT_EQ(Write(*third, 1, Repeat('l', 70200)), 138u);
}

TEST_F(MemoTest, EndMarkInDataIsRefusedByDBaseIIIOnly) {
  // The literal is split because the letters of the second word would otherwise be read as further
  // hex digits of the escape. The explicit length covers 6 + 1 + 5 characters.
  const Bytes data =
      Text(std::string("before\x1A"
                       "after",
                       12));
  for (uint8_t v : {kDBT3, kDBT4, kFPT}) {
    SCOPED_TRACE(int(v));
    errors.Clear();
    auto memo = Make(v);
    // A dBase III memo ends at its first 0x1A, so storing one inside the text would cut it short
    // on reading. The refusal has to come before any byte is written; the other layouts store a
    // length and accept the byte.
    const Bytes fileWas = File(v);
    const uint32_t block = Write(*memo, 0, data);
    if (v != kDBT3) {
      ASSERT_NE(block, 0u);
      EXPECT_EQ(ReadAll(*memo, block), std::string(data.begin(), data.end()));
      EXPECT_TRUE(errors.Reports().empty());
      continue;
    }
    EXPECT_EQ(block, 0u);
    EXPECT_EQ(File(v), fileWas);
    ASSERT_EQ(errors.Reports().size(), 1u);
    EXPECT_EQ(errors.Reports()[0].Code, ecBadFieldValue);
    EXPECT_EQ(errors.Reports()[0].SubCode, scMemoEndMark);
    EXPECT_NE(errors.Reports()[0].Info.find("0x1A"), std::string::npos);
    // The line form refuses it as well and keeps the memo it replaces.
    const uint32_t kept = Write(*memo, 0, Text("old"));
    ASSERT_NE(kept, 0u);
    // Adding the mark to a loaded memo puts a good stored memo at stake. The refused save must
    // leave both its number and its text as they were.
    ASSERT_TRUE(memo->MemoLoad(kept));
    ASSERT_TRUE(memo->InsertLine(0, "\x1A", cvmemo::kLineEndNone));
    uint32_t saved = kept;
    EXPECT_FALSE(memo->MemoSave(saved));
    EXPECT_EQ(saved, kept);
    EXPECT_EQ(ReadAll(*memo, kept), "old");
    EXPECT_EQ(errors.Reports().size(), 2u);
  }
  // The same rule can be asked by version and text, without a memo object.
  EXPECT_FALSE(cvmemo::Holds(kDBT3, "a\x1A"));
  EXPECT_TRUE(cvmemo::Holds(kDBT3, "a\r\n\t "));
  EXPECT_TRUE(cvmemo::Holds(kDBT4, "a\x1A"));
  EXPECT_TRUE(cvmemo::Holds(kFPT, "a\x1A"));
}

// --- line form ---------------------------------------------------------------

TEST_F(MemoTest, LongLineWithoutSpacesIsCutAtTheWrapWidth) {
  auto memo = Make(kDBT3);
  // The wrap belongs to loading: the stored memo is 300 unbroken letters, and only the loaded text
  // gains the soft return, 0x8D and a line feed, after 255 characters.
  const uint32_t block = Write(*memo, 0, Repeat('w', 300));
  ASSERT_TRUE(memo->MemoLoad(block));
  EXPECT_EQ(memo->LineCount(), 2);
  EXPECT_EQ(memo->Line(1), std::string(255, 'w'));
  EXPECT_EQ(memo->Line(2), std::string(45, 'w'));
  EXPECT_EQ(memo->Text(), std::string(255, 'w') + "\x8D\n" + std::string(45, 'w'));
}

// The break character stays at the end of its line and must itself be within the first 255. A
// blank in position 255 qualifies, one in position 256 does not, and the line is then cut hard. A
// run of 600 letters becomes 255 + 255 + 90.
TEST_F(MemoTest, WrapBreaksAfterTheLastSpaceOrHyphen) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {std::string(200, 'a') + " " + std::string(100, 'b'), {std::string(200, 'a') + " ", std::string(100, 'b')}},
      {std::string(250, 'a') + "-" + std::string(100, 'b'), {std::string(250, 'a') + "-", std::string(100, 'b')}},
      // The break must lie among the first 255 characters.
      {std::string(255, 'a') + " " + std::string(10, 'b'), {std::string(255, 'a'), " " + std::string(10, 'b')}},
      // Each piece is checked again, and short lines stay as they are.
      {"short\r\n" + std::string(600, 'c') + "\r\nend",
       {"short", std::string(255, 'c'), std::string(255, 'c'), std::string(90, 'c'), "end"}},
      {std::string(254, 'd') + " e", {std::string(254, 'd') + " ", "e"}},
  };
  for (const Case& c : cases) {
    auto memo = Make(kDBT4);
    const uint32_t block = Write(*memo, 0, Text(c.text));
    ASSERT_TRUE(memo->MemoLoad(block));
    std::vector<std::string> lines;
    for (int32_t i = 1; i <= memo->LineCount(); ++i) lines.push_back(memo->Line(i));
    EXPECT_EQ(lines, c.lines) << c.text.substr(0, 20);
  }
}

TEST_F(MemoTest, NulBytesLoadAsTildes) {
  auto memo = Make(kFPT);
  // The raw write stores the zero bytes as they are, and loading puts a tilde in place of each,
  // the last one included.
  const uint32_t block = Write(*memo, 0, Bytes({'a', 0, 'b', 0}));
  ASSERT_TRUE(memo->MemoLoad(block));
  EXPECT_EQ(memo->Text(), "a~b~");
}

TEST_F(MemoTest, LineEnds) {
  // A line ends at a carriage return or a soft 0x8D, each with or without a line feed; a line feed
  // alone is ordinary text. An ending at the very end of the text opens no further empty line, but
  // empty lines before text are kept.
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\r\ntwo", {"one", "two"}},
      {"one\r\n", {"one"}},
      {"one\rtwo\r", {"one", "two"}},
      {"\r\n\r\nx", {"", "", "x"}},
      {"soft\x8D\nhard\r\n", {"soft", "hard"}},
      {"a\x8D"
       "b",
       {"a", "b"}},
      {"lf\nonly", {"lf\nonly"}},
  };
  for (const Case& c : cases) {
    auto memo = Make(kDBT3);
    memo->Clear();
    ASSERT_TRUE(memo->InsertLine(0, c.text, cvmemo::kLineEndNone));
    std::vector<std::string> lines;
    for (int32_t i = 1; i <= memo->LineCount(); ++i) lines.push_back(memo->Line(i));
    EXPECT_EQ(lines, c.lines) << c.text;
    // Lines are numbered from 1, and a number outside the text gives an empty string, not a
    // report.
    EXPECT_EQ(memo->Line(0), "");
    EXPECT_EQ(memo->Line(memo->LineCount() + 1), "");
  }
}

TEST_F(MemoTest, InsertLinePositions) {
  auto memo = Make(kDBT4);
  EXPECT_TRUE(memo->InsertLine(0, "one", cvmemo::kLineEndCRLF));
  EXPECT_TRUE(memo->InsertLine(-1, "three", cvmemo::kLineEndCRLF));
  EXPECT_TRUE(memo->InsertLine(2, "two", cvmemo::kLineEndCRLF));
  EXPECT_TRUE(memo->InsertLine(9, "four", cvmemo::kLineEndSoft));
  EXPECT_TRUE(memo->InsertLine(1, "zero", cvmemo::kLineEndNone));
  EXPECT_EQ(memo->Text(), "zeroone\r\ntwo\r\nthree\r\nfour\x8D\n");
  // Positions below -1 are refused with a report, and the text keeps its four lines.
  EXPECT_FALSE(memo->InsertLine(-2, "bad", cvmemo::kLineEndCRLF));
  ASSERT_EQ(errors.Reports().size(), 1u);
  EXPECT_EQ(errors.Reports()[0].Code, 230);
  EXPECT_EQ(errors.Reports()[0].SubCode, 6103);
  EXPECT_EQ(memo->LineCount(), 4);
}

TEST_F(MemoTest, TextCannotGrowPast65519Bytes) {
  for (uint8_t v : {kDBT3, kDBT4}) {
    errors.Clear();
    auto memo = Make(v);
    // The room left for text is the limit less the block header and one spare byte, so it differs
    // between the two versions.
    const uint32_t room = cvmemo::kMaxLength - memo->BlockHeaderSize() - 1;
    EXPECT_TRUE(memo->InsertLine(0, std::string(room - 1, 'x'), cvmemo::kLineEndNone));
    // One byte is still free and two are offered. The refusal must take neither, because the
    // single byte added afterwards has to fill the room exactly.
    EXPECT_FALSE(memo->InsertLine(0, "yz", cvmemo::kLineEndNone));
    ASSERT_EQ(errors.Reports().size(), 1u);
    EXPECT_EQ(errors.Reports()[0].Code, 230);
    EXPECT_EQ(errors.Reports()[0].SubCode, 6104);
    EXPECT_TRUE(memo->InsertLine(0, "y", cvmemo::kLineEndNone));
    EXPECT_EQ(memo->TextLength, room);
    // The buffer is kept at a whole number of blocks, whatever the length of the text.
    EXPECT_EQ(memo->Buffer.size() % memo->BlockSize, 0u);
    // The full text still gets its trailer and reads back whole.
    const uint32_t block = Save(*memo);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(memo->MemoSize(block), room);
    if (v == kDBT3) {
      const Bytes file = File(v);
      EXPECT_EQ(Slice(file, size_t(block) * 512 + room, 2), Bytes({0x1A, 0x1A}));
    }
  }
}

// Each stored image fills one block with the 8 bytes of text: 8 + 2 + 502 and 8 + 8 + 496 make
// 512, and 8 + 8 + 48 makes 64. The offset is 512 in every row, as block 1 of 512 bytes or block 8
// of 64.
TEST_F(MemoTest, SaveInLineFormIsByteExact) {
  struct Case {
    uint8_t version;
    size_t offset;
    Bytes stored;
    size_t fileSize;
  } cases[] = {
      {kDBT3, 512, Cat({Text("abc\r\ndef"), {0x1A, 0x1A}, Zeros(502)}), 1024},
      {kDBT4, 512, Cat({DBT4Header(8), Text("abc\r\ndef"), Zeros(496)}), 1024},
      {kFPT, 512, Cat({FPTHeader(1, 8), Text("abc\r\ndef"), Zeros(48)}), 576},
  };
  for (const Case& c : cases) {
    auto memo = Make(c.version);
    ASSERT_TRUE(memo->InsertLine(0, "abc", cvmemo::kLineEndCRLF));
    ASSERT_TRUE(memo->InsertLine(0, "def", cvmemo::kLineEndNone));
    const uint32_t block = Save(*memo);
    EXPECT_EQ(size_t(block) * memo->BlockSize, c.offset);
    const Bytes file = File(c.version);
    EXPECT_EQ(file.size(), c.fileSize);
    EXPECT_EQ(Slice(file, c.offset, c.stored.size()), c.stored);
    // The buffer holds the text again, without the trailer.
    EXPECT_EQ(memo->Text(), "abc\r\ndef");
    // The object now stands on the memo it saved, so another save would replace that memo instead
    // of adding a second one.
    EXPECT_EQ(memo->CurrentBlock, block);
  }
}

// The same 56 bytes left a 576-byte file in the raw form. The line form writes both reserved
// blocks, zero-filled, and the file reaches 640.
TEST_F(MemoTest, FoxProSaveWritesWholeReservedBlocks) {
  auto memo = Make(kFPT);
  ASSERT_TRUE(memo->InsertLine(0, std::string(56, 'f'), cvmemo::kLineEndNone));
  EXPECT_EQ(Save(*memo), 8u);
  const Bytes file = File(kFPT);
  EXPECT_EQ(file.size(), 640u);
  EXPECT_EQ(Slice(file, 512, 128), Cat({FPTHeader(1, 56), Repeat('f', 56), Zeros(64)}));
}

// The 304 bytes load as two lines, 255 and 49 characters, with a soft return between them. Saving
// must take it out again, or the memo would grow by two bytes on each round trip.
TEST_F(MemoTest, SaveRemovesSoftReturnsAndKeepsNoStaleBytes) {
  auto memo = Make(kDBT3);
  const Bytes original = Cat({Repeat('w', 300), Text(" end")});
  const uint32_t block = Write(*memo, 0, original);
  ASSERT_TRUE(memo->MemoLoad(block));
  ASSERT_EQ(memo->LineCount(), 2);
  EXPECT_EQ(Save(*memo), block);  // still fits its block
  const Bytes file = File(kDBT3);
  // The text and its marks take 306 bytes and the rest of the block must be zero. Text moved up
  // when the soft return was removed must leave no leftovers there.
  EXPECT_EQ(Slice(file, 512, 512), Cat({original, {0x1A, 0x1A}, Zeros(512 - 306)}));
  EXPECT_EQ(memo->Text(), std::string(original.begin(), original.end()));
}

TEST_F(MemoTest, SaveAndRewriteInEachFlavour) {
  for (uint8_t v : {kDBT3, kDBT4, kFPT}) {
    auto memo = Make(v);
    ASSERT_TRUE(memo->InsertLine(0, "first version", cvmemo::kLineEndCRLF));
    const uint32_t b1 = Save(*memo);
    // The second save starts from a loaded memo and outgrows it, which covers the path where the
    // text has to find new room in each layout.
    ASSERT_NE(b1, 0u);
    ASSERT_TRUE(memo->MemoLoad(b1));
    ASSERT_TRUE(memo->InsertLine(0, std::string(2000, 'x'), cvmemo::kLineEndCRLF));
    const uint32_t b2 = Save(*memo);
    ASSERT_NE(b2, 0u);
    ASSERT_TRUE(memo->MemoLoad(b2));
    std::string expected = "first version\r\n" + std::string(2000, 'x') + "\r\n";
    // The raw read sees no soft returns, although the object holds the memo wrapped at this
    // moment, and it leaves the loaded lines in place for the count below.
    EXPECT_EQ(ReadAll(*memo, b2), expected) << int(v);
    EXPECT_EQ(memo->LineCount(), 9);  // 1 + 2000 characters wrapped into 8 lines
  }
}

TEST_F(MemoTest, LoadOfBlockZeroClears) {
  auto memo = Make(kDBT4);
  // Puts text in the buffer first, so the failed load can be seen to clear it and not just to find
  // it empty.
  ASSERT_TRUE(memo->InsertLine(0, "x", cvmemo::kLineEndNone));
  EXPECT_FALSE(memo->MemoLoad(0));
  EXPECT_EQ(memo->LineCount(), 0);
  EXPECT_EQ(memo->CurrentBlock, 0u);
  EXPECT_TRUE(memo->Buffer.empty());
}

// --- the memo lock -----------------------------------------------------------

TEST_F(MemoTest, WritesTakeAndReleaseTheMemoLock) {
  ASSERT_TRUE(cvmemo::CreateMemoFile(MemoPath(kDBT4), kDBT4, "PEOPLE"));
  auto memo = Open(kDBT4, cvfs::fmReadWrite | cvfs::fmShareDenyNone);
  ASSERT_TRUE(IsMemo(*memo));
  // Opening with fmShareDenyNone turns sharing on, and it is in this mode that writes have to take
  // the lock.
  ASSERT_TRUE(memo->Sharing);
  EXPECT_EQ(Write(*memo, 0, Text("shared")), 1u);
  EXPECT_FALSE(memo->Locked);
  EXPECT_TRUE(memo->InsertLine(0, "more", cvmemo::kLineEndNone));
  // The raw write left CurrentBlock at 1, so this save replaces that memo. Its lock has to be
  // released again as well.
  EXPECT_EQ(Save(*memo), 1u);  // replaces the memo just written
  EXPECT_FALSE(memo->Locked);
}

TEST_F(MemoTest, RefusedMemoLockWritesNothingAndKeepsTheBlock) {
  ASSERT_TRUE(cvmemo::CreateMemoFile(MemoPath(kFPT), kFPT, "PEOPLE"));
  const uint8_t mode = cvfs::fmReadWrite | cvfs::fmShareDenyNone;
  auto holder = Open(kFPT, mode);
  // Two separately opened objects are needed, because a lock belongs to the open file and one
  // object would not be refused its own range.
  auto memo = Open(kFPT, mode);
  ASSERT_TRUE(IsMemo(*holder) && IsMemo(*memo));
  const TcvLockRange range = holder->MemoLockRange();
  EXPECT_EQ(range.Offset, 0x7FFFFFFDu);
  ASSERT_TRUE(holder->LockRange(range.Offset, range.Length));
  const Bytes before = File(kFPT);
  const uint16_t retry = cvLockRetrySeconds;
  // No retry time makes the refusal immediate. The setting is global, so the old value is saved
  // and put back after the two attempts.
  cvLockRetrySeconds = 0;
  // 77 and 42 name no memo here; they only show that a refused write hands the caller's number
  // back unchanged, in the raw form and in the line form. Each attempt gives one report.
  EXPECT_EQ(Write(*memo, 77, Text("blocked")), 77u);
  ASSERT_TRUE(memo->InsertLine(0, "blocked", cvmemo::kLineEndNone));
  memo->CurrentBlock = 42;
  EXPECT_EQ(Save(*memo), 42u);
  cvLockRetrySeconds = retry;
  EXPECT_EQ(File(kFPT), before);
  ASSERT_EQ(errors.Reports().size(), 2u);
  EXPECT_EQ(errors.Reports()[0].Code, 33);
  EXPECT_EQ(errors.Reports()[0].SubCode, 1112);
  holder->UnlockRange();
}

// Every program sharing the file has to lock the same bytes, so the range follows the protocol set
// on the object, and a change takes effect at the next call.
TEST_F(MemoTest, LockRangeFollowsTheProtocol) {
  auto memo = Make(kDBT4);
  memo->SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
  EXPECT_EQ(memo->MemoLockRange().Offset, 0xEFFFFFFEu);
  EXPECT_EQ(memo->MemoLockRange().Length, 2u);
  memo->SetLockProtocol(uint8_t(TcvLokProtocol::ClipLock));
  EXPECT_EQ(memo->MemoLockRange().Offset, 1000000000u);
}

// --- damaged files -----------------------------------------------------------

struct DamagedRead {
  const char* name;
  uint8_t version;
  Bytes file;
  // May lie past the end of the file, which reads as an empty memo without a report.
  uint32_t block;
  uint32_t size;               // MemoSize
  std::string text;            // what MemoRead gives (the first bytes when long)
  // The test makes three calls, MemoSize, MemoRead and MemoLoad, and a damaged memo is reported by
  // each, hence three times 1005. A memo that is merely too long gives one 230, from MemoLoad.
  std::vector<int32_t> codes;  // reports, in order
};

// The header's next free block is one more than the number of blocks given, and each of those is
// padded to 512 bytes, or cut to it.
Bytes DBT3File(std::initializer_list<Bytes> blocks) {
  Bytes f = Cat({LE32(uint32_t(blocks.size() + 1)), Zeros(508)});
  for (const Bytes& b : blocks) {
    Bytes block = b;
    block.resize(512, 0);
    f.insert(f.end(), block.begin(), block.end());
  }
  return f;
}
// The first block is padded to the block size so that the body starts at block 1. A size of 0 is
// stored as it is, but the body goes to offset 512, where the reader should look for it.
Bytes DBT4File(uint32_t blockSize, const Bytes& body) {
  Bytes f = Cat({LE32(2), Zeros(4), Text("T"), Zeros(7), Zeros(2), {2, 1}, LE32(blockSize)});
  f.resize(blockSize == 0 ? 512 : blockSize, 0);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}
// The body starts right after the 512-byte header: block 8 with 64-byte blocks, block 512 when the
// size is stored as 0. The next free block is a fixed 100 that reading doesn't depend on.
Bytes FPTFile(uint16_t blockSize, const Bytes& body) {
  Bytes f = Cat({BE32(100), Zeros(2), {uint8_t(blockSize >> 8), uint8_t(blockSize)}, Zeros(504)});
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

class DamagedReadTest : public MemoTest, public ::testing::WithParamInterface<DamagedRead> {};

TEST_P(DamagedReadTest, ReadsCleanly) {
  const DamagedRead& c = GetParam();
  auto memo = WithFile(c.version, c.file);
  ASSERT_TRUE(IsMemo(*memo));
  EXPECT_EQ(memo->MemoSize(c.block), c.size);
  std::string back(c.size, '\0');
  // Offers 100 bytes more than the memo should have, so a read that ran past its end would show up
  // in the returned size.
  uint32_t size = c.size + 100;
  back.resize(size);
  EXPECT_TRUE(memo->MemoRead(c.block, back.data(), size));
  EXPECT_EQ(size, c.size);
  EXPECT_EQ(back.substr(0, c.text.size()), c.text);
  // The line form stops as cleanly.
  EXPECT_EQ(memo->MemoLoad(c.block), c.block != 0);
  // Loading must succeed for any block but 0, damaged ones included, and then hold no more than
  // the line form allows.
  EXPECT_LE(memo->TextLength, cvmemo::kMaxLength);
  std::vector<int32_t> codes;
  for (const auto& r : errors.Reports()) codes.push_back(r.Code);
  EXPECT_EQ(codes, c.codes);
}

// The rows separate three outcomes: a block outside the file is silently empty, a header inside
// the file that can't be right is reported and read as empty, and a sound memo that is too long is
// cut in the line form only. Block 0xFFFFFFFF times 512 doesn't fit 32 bits. FoxPro types 0, 1 and
// 2 are readable, type 3 is not. The last argument names each case after its row.
INSTANTIATE_TEST_SUITE_P(
    Memo, DamagedReadTest,
    ::testing::Values(
        DamagedRead{"dbt3_past_end", kDBT3, DBT3File({Text("a\x1A\x1A")}), 9, 0, "", {}},
        DamagedRead{"dbt3_block_max", kDBT3, DBT3File({Text("a\x1A")}), 0xFFFFFFFF, 0, "", {}},
        DamagedRead{"dbt3_no_end_mark", kDBT3, Cat({LE32(2), Zeros(508), Text("tail")}), 1, 4, "tail", {}},
        // Without an end mark the memo runs to the end of the file; the line
        // form holds 65518 bytes of it and says so.
        DamagedRead{
            "dbt3_no_end_mark_long", kDBT3, Cat({LE32(2), Zeros(508), Repeat('x', 70000)}), 1, 70000, "xxxx", {230}},
        DamagedRead{"dbt4_past_end", kDBT4, DBT4File(512, Cat({DBT4Header(1), Text("a")})), 5, 0, "", {}},
        DamagedRead{"dbt4_not_a_memo", kDBT4, DBT4File(512, Text("garbage!")), 1, 0, "", {1005, 1005, 1005}},
        DamagedRead{"dbt4_length_below_header",
                    kDBT4,
                    DBT4File(512, Cat({{0xFF, 0xFF, 8, 0}, LE32(3), Text("abc")})),
                    1,
                    0,
                    "",
                    {1005, 1005, 1005}},
        // A length past the end of the file is damage, not a memo to read to the end.
        DamagedRead{"dbt4_length_beyond_file",
                    kDBT4,
                    DBT4File(512, Cat({{0xFF, 0xFF, 8, 0}, LE32(0x7FFFFFFF), Text("abcdef")})),
                    1,
                    0,
                    "",
                    {1005, 1005, 1005}},
        DamagedRead{"dbt4_length_over_65519",
                    kDBT4,
                    DBT4File(512, Cat({DBT4Header(70000), Repeat('y', 70000)})),
                    1,
                    70000,
                    "yyy",
                    {230}},
        DamagedRead{
            "dbt4_header_cut_by_file_end", kDBT4, DBT4File(512, Bytes({0xFF, 0xFF, 8})), 1, 0, "", {1005, 1005, 1005}},
        DamagedRead{"dbt4_block_size_0", kDBT4, DBT4File(0, Cat({DBT4Header(2), Text("hi")})), 1, 2, "hi", {}},
        DamagedRead{"fpt_past_end", kFPT, FPTFile(64, Cat({FPTHeader(1, 1), Text("a")})), 99, 0, "", {}},
        DamagedRead{
            "fpt_unknown_type", kFPT, FPTFile(64, Cat({FPTHeader(3, 1), Text("a")})), 8, 0, "", {1005, 1005, 1005}},
        DamagedRead{"fpt_object", kFPT, FPTFile(64, Cat({FPTHeader(2, 3), Text("ole")})), 8, 3, "ole", {}},
        DamagedRead{"fpt_type_0", kFPT, FPTFile(64, Cat({FPTHeader(0, 3), Text("bin")})), 8, 3, "bin", {}},
        DamagedRead{"fpt_length_beyond_file",
                    kFPT,
                    FPTFile(64, Cat({FPTHeader(1, 0xFFFFFFFF), Text("xyz")})),
                    8,
                    0,
                    "",
                    {1005, 1005, 1005}},
        DamagedRead{"fpt_block_size_0", 0x30, FPTFile(0, Cat({FPTHeader(1, 2), Text("ok")})), 512, 2, "ok", {}},
        DamagedRead{
            "fpt_header_cut_by_file_end", kFPT, FPTFile(64, Bytes({0, 0, 0, 1, 0})), 8, 0, "", {1005, 1005, 1005}}),
    [](const ::testing::TestParamInfo<DamagedRead>& info) { return std::string(info.param.name); });

struct DamagedOpen {
  const char* name;
  uint8_t version;
  Bytes file;
};

class DamagedOpenTest : public MemoTest, public ::testing::WithParamInterface<DamagedOpen> {};

// A header that can't be used fails the opening itself: one report, and the object stays a plain
// otDiskFile, so no memo call is tried on it.
TEST_P(DamagedOpenTest, FailsWithReport) {
  const DamagedOpen& c = GetParam();
  auto memo = WithFile(c.version, c.file);
  EXPECT_EQ(memo->ObjType, otDiskFile);
  ASSERT_EQ(errors.Reports().size(), 1u);
  EXPECT_EQ(errors.Reports()[0].Code, 1005);
  EXPECT_EQ(errors.Reports()[0].SubCode, 6199);
}

// The 4 + 16 bytes put the value at offset 20, where the block size is kept: one far too small,
// one far too large. The third file ends before the FoxPro header is complete.
INSTANTIATE_TEST_SUITE_P(
    Memo, DamagedOpenTest,
    ::testing::Values(DamagedOpen{"dbt4_block_size_7", kDBT4, Cat({LE32(1), Zeros(16), LE32(7)})},
                      DamagedOpen{"dbt4_block_size_huge", kDBT4, Cat({LE32(1), Zeros(16), LE32(0x40000000)})},
                      DamagedOpen{"fpt_header_short", kFPT, Bytes({0, 0, 0, 8})}),
    [](const ::testing::TestParamInfo<DamagedOpen>& info) { return std::string(info.param.name); });

// Writes into damaged files: where the memo goes, and what the bookkeeping says after.
struct DamagedWrite {
  const char* name;
  uint8_t version;
  Bytes file;
  size_t length;   // bytes written as a new memo
  uint32_t block;  // where it goes
  // Offset 0 is the header's own number; any other value is the link in the last usable free run.
  size_t linkAt;   // where the link that must change is kept
  Bytes link;      // its bytes after the write
};

class DamagedWriteTest : public MemoTest, public ::testing::WithParamInterface<DamagedWrite> {};

TEST_P(DamagedWriteTest, NoBlockIsHandedOutTwice) {
  const DamagedWrite& c = GetParam();
  auto memo = WithFile(c.version, c.file);
  ASSERT_TRUE(IsMemo(*memo));
  const Bytes before = c.file;
  const Bytes data = Repeat('n', c.length);
  EXPECT_EQ(Write(*memo, 0, data), c.block);
  const Bytes after = File(c.version);
  EXPECT_EQ(Slice(after, c.linkAt, c.link.size()), c.link);
  // Nothing that was in the file before the new memo's block was overwritten,
  // except the link.
  const size_t memoAt = size_t(c.block) * memo->BlockSize;
  // Compares only what the old file held in front of the new memo. For a memo placed in block 1
  // that is just the header block.
  for (size_t i = 0; i < std::min(before.size(), memoAt); ++i) {
    if (i >= c.linkAt && i < c.linkAt + c.link.size()) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
  EXPECT_EQ(ReadAll(*memo, c.block), std::string(c.length, 'n'));
  // A second memo neither loops nor lands on the first.
  const uint32_t second = Write(*memo, 0, data);
  EXPECT_NE(second, 0u);
  // The second memo must start after the blocks of the first or lie before it. For 600 bytes at
  // block 3 that is 608 / 512 + 1 = 2 blocks, so 5 or later.
  EXPECT_TRUE(second >= c.block + (c.length + 8) / memo->BlockSize + 1 || second < c.block);
  EXPECT_EQ(ReadAll(*memo, c.block), std::string(c.length, 'n'));
  EXPECT_TRUE(errors.Reports().empty());
}

// The two numbers are the next run and the count of blocks in this one, as the list keeps them on
// disk; the values aren't checked, so damaged runs can be made too.
Bytes FreeRun(uint32_t next, uint32_t count) {
  Bytes b = Cat({LE32(next), LE32(count)});
  b.resize(512, 0);
  return b;
}
// Unlike DBT4File this one lets the caller choose the list head, and it lays the given blocks out
// from block 1, so the file ends at one more than their number.
Bytes DBT4WithList(uint32_t head, std::initializer_list<Bytes> blocks) {
  Bytes f = Cat({LE32(head), Zeros(4), Text("T"), Zeros(7), Zeros(2), {2, 1}, LE32(512)});
  f.resize(512, 0);
  for (const Bytes& b : blocks) {
    Bytes block = b;
    block.resize(512, 0);
    f.insert(f.end(), block.begin(), block.end());
  }
  return f;
}
Bytes Memo4(const std::string& text) { return Cat({DBT4Header(uint32_t(text.size())), Text(text)}); }

// A list entry that loops, overlaps, leaves the file or lands on a memo ends the walk, and the
// memo goes to the end of the file. In the first row the file ends at block 3 and 608 bytes need
// two blocks, so the link in block 2, at offset 1024, becomes 5. In the overlap row 1108 bytes
// need three blocks from 4, so that link becomes 7. In the dBase III and FoxPro rows the stored
// next free block is passed over when it points into the header or at data.
INSTANTIATE_TEST_SUITE_P(
    Memo, DamagedWriteTest,
    ::testing::Values(
        // 1 -> 2 -> 1 ...: two runs of one block each, a two-block memo does not fit.
        DamagedWrite{"dbt4_list_loops", kDBT4, DBT4WithList(1, {FreeRun(2, 1), FreeRun(1, 1)}), 600, 3, 1024, LE32(5)},
        // The loop is cut even when a run fits.
        DamagedWrite{"dbt4_list_loops_fit", kDBT4, DBT4WithList(1, {FreeRun(2, 1), FreeRun(1, 1)}), 10, 1, 0, LE32(2)},
        DamagedWrite{"dbt4_list_outside_file", kDBT4, DBT4WithList(1000, {Memo4("keep")}), 10, 2, 0, LE32(3)},
        DamagedWrite{"dbt4_list_head_zero", kDBT4, DBT4WithList(0, {Memo4("keep")}), 10, 2, 0, LE32(3)},
        DamagedWrite{"dbt4_list_points_at_memo", kDBT4, DBT4WithList(1, {Memo4("keep")}), 10, 2, 0, LE32(3)},
        DamagedWrite{"dbt4_run_beyond_file", kDBT4, DBT4WithList(1, {FreeRun(2, 100)}), 10, 2, 0, LE32(3)},
        DamagedWrite{"dbt4_run_of_zero_blocks", kDBT4, DBT4WithList(1, {FreeRun(2, 0)}), 10, 2, 0, LE32(3)},
        // 2 (one block) -> 1 (three blocks, overlapping 2): the second run is not used.
        DamagedWrite{"dbt4_runs_overlap", kDBT4, DBT4WithList(2, {FreeRun(4, 3), FreeRun(1, 1), Zeros(512)}), 1100, 4,
                     1024, LE32(7)},
        DamagedWrite{"dbt3_next_free_zero", kDBT3, Cat({LE32(0), Zeros(508), Text("keep\x1A\x1A"), Zeros(506)}), 10, 2,
                     0, LE32(3)},
        DamagedWrite{"dbt3_next_free_behind", kDBT3, Cat({LE32(1), Zeros(508), Text("keep\x1A\x1A"), Zeros(506)}), 10,
                     2, 0, LE32(3)},
        // The next free block holds data: another writer's memo the header does not count.
        DamagedWrite{"dbt3_next_free_on_data", kDBT3,
                     Cat({LE32(2), Zeros(508), Text("keep\x1A\x1A"), Zeros(506), Text("tail\x1A")}), 10, 3, 0, LE32(4)},
        DamagedWrite{"fpt_next_free_on_data", kFPT,
                     Cat({BE32(8), Zeros(2), {0, 64}, Zeros(504), FPTHeader(1, 4), Text("keep")}), 10, 9, 0, BE32(10)},
        DamagedWrite{"fpt_next_free_in_header", kFPT,
                     Cat({BE32(1), Zeros(2), {0, 64}, Zeros(504), FPTHeader(1, 4), Text("keep"), Zeros(52)}), 10, 9, 0,
                     BE32(10)}),
    [](const ::testing::TestParamInfo<DamagedWrite>& info) { return std::string(info.param.name); });

TEST_F(MemoTest, NextFreeBlockBeyondFourGigabytesIsRefused) {
  auto memo = WithFile(kDBT3, Cat({LE32(0x7FFFFFF0), Zeros(508)}));
  ASSERT_TRUE(IsMemo(*memo));
  // Block 0x7FFFFFF0 times 512 is close to a terabyte, far beyond four gigabytes. The write is
  // refused before the file grows, the field keeps its 5, and the code is 112, the number for a
  // full disk.
  EXPECT_EQ(Write(*memo, 5, Text("x")), 5u);
  ASSERT_EQ(errors.Reports().size(), 1u);
  EXPECT_EQ(errors.Reports()[0].Code, 112);
  EXPECT_EQ(errors.Reports()[0].SubCode, 1102);
  EXPECT_EQ(File(kDBT3).size(), 512u);
}

TEST_F(MemoTest, FreeingSomethingThatIsNoMemoChangesNothing) {
  // Block 1 is already a free run; freeing it again would link it twice.
  auto memo = WithFile(kDBT4, DBT4WithList(1, {FreeRun(3, 1), Memo4("keep")}));
  ASSERT_TRUE(IsMemo(*memo));
  const Bytes before = File(kDBT4);
  // FreeBlocks works on the memo CurrentBlock names, so the test sets it directly. A block without
  // a memo header must not be linked.
  memo->CurrentBlock = 1;
  memo->FreeBlocks();
  EXPECT_EQ(File(kDBT4), before);
  // The file has three blocks, header included, so block 7 lies outside it.
  memo->CurrentBlock = 7;
  memo->FreeBlocks();
  EXPECT_EQ(File(kDBT4), before);
}

TEST_F(MemoTest, FreeRunCoveringAMemoDoesNotHandItOut) {
  // The run at 1 claims three blocks, but block 2 holds a memo.
  auto memo = WithFile(kDBT4, DBT4WithList(1, {FreeRun(4, 3), Memo4("keep"), Zeros(512)}));
  ASSERT_TRUE(IsMemo(*memo));
  // One block would do, yet the run isn't trusted for even its first block. The memo goes to the
  // end of the file, block 4, and the link kept in block 1 moves on to 5.
  EXPECT_EQ(Write(*memo, 0, Text("new memo")), 4u);
  EXPECT_EQ(ReadAll(*memo, 2), "keep");
  EXPECT_EQ(ReadAll(*memo, 4), "new memo");
  EXPECT_EQ(Slice(File(kDBT4), 512, 4), LE32(5));  // the run stays on the list, passed over
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_F(MemoTest, FreeingAMemoWithTooLargeALengthStopsAtTheNextMemo) {
  // Block 1's length says ten blocks; block 2 is another record's memo.
  const Bytes damaged = Cat({{0xFF, 0xFF, 0x08, 0x00}, LE32(5000), Text("old")});
  auto memo = WithFile(kDBT4, DBT4WithList(4, {damaged, Memo4("keep"), Zeros(512)}));
  ASSERT_TRUE(IsMemo(*memo));
  // A length of 5000 means 5000 / 512 + 1 = 10 blocks, but freeing stops in front of block 2. The
  // single freed block takes the new memo.
  EXPECT_EQ(Write(*memo, 1, Text("new memo")), 1u);
  EXPECT_EQ(ReadAll(*memo, 2), "keep");
  EXPECT_EQ(ReadAll(*memo, 1), "new memo");
  // 1008 bytes need two blocks. Had block 2 been freed with block 1, this memo could have landed
  // on it; it has to go to the end of the file, block 4.
  EXPECT_EQ(Write(*memo, 0, Repeat('x', 1000)), 4u);
  EXPECT_EQ(ReadAll(*memo, 2), "keep");
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_F(MemoTest, ReadOnlyDBaseIVFileIsNotPadded) {
  ASSERT_TRUE(cvmemo::CreateMemoFile(MemoPath(kDBT4), kDBT4, "PEOPLE"));
  auto memo = Open(kDBT4, cvfs::fmRead);
  ASSERT_TRUE(IsMemo(*memo));
  // Filling the file up to a whole block is a write, so a file opened for reading keeps its 24
  // bytes. Block 1 then lies past the end and reads as empty without a report.
  EXPECT_EQ(File(kDBT4).size(), 24u);
  EXPECT_EQ(memo->MemoSize(1), 0u);
  EXPECT_TRUE(errors.Reports().empty());
}

}  // namespace
