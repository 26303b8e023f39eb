// CDX files: the bytes of new files, leaf layouts and builds; inserts that
// split leaves and interior nodes; tag creation and deletion; key forms;
// damaged files.
#include "engine/index/cdxfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/index/cdxkeys.h"
#include "engine/table/tablehandler.h"
#include "tests/index/model_support.h"
#include "tests/index/support.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

using cvbytes::GetU16LE;
using cvbytes::GetU32LE;
using cvbytes::PutU16LE;
using cvbytes::PutU32LE;
using cvindextest::KeyTable;
using cvindextest::MakeKey;

namespace {

// Mode with which the tests open an index file that already exists; kCreateMode builds it first.
constexpr uint8_t kShared = 0x42;

// Gives each test its own directory holding CARDECK.DBF. Opening an index as "CARDECK" leads to
// CARDECK.CDX beside that table, which is the path CdxPath returns. The width chosen for NAME
// becomes the key length of a tag on it, and so decides how many entries fit a node and when nodes
// split.
class CDXTest : public testing::Test {
 protected:
  // CARDECK.DBF with NAME C(nameWidth), AMOUNT N(10,2), BORN D.
  std::unique_ptr<KeyTable> MakeTable(int records = 0, int nameWidth = 30) {
    auto t = cvindextest::OpenCardTable(dir_.File("CARDECK.DBF"), nameWidth, 10);
    // No index is attached to the table yet, so these records reach a tag only through CreateTag.
    // Records appended after an index was pushed onto table.indexes go through the insert path
    // instead.
    for (int i = 1; i <= records; ++i) AppendRecord(*t, i);
    return t;
  }
  static void AppendRecord(KeyTable& t, int i) { cvindextest::AppendCard(t, i, i); }
  std::string CdxPath() const { return dir_.File("CARDECK.CDX"); }

  // Records of the tag from the top, and the same read from the bottom.
  static std::vector<int32_t> Walk(TcvIndexTag& tag) {
    // KeyRead keeps a position in the tag: RecFirst or RecLast sets it, RecNext or RecPrevious
    // moves it, and 0 means the end. The limit of 100000 entries ends the loops if a broken
    // sibling chain runs in a circle.
    std::vector<int32_t> forward, backward;
    for (int32_t r = tag.KeyRead(RecFirst); r != 0 && forward.size() < 100000; r = tag.KeyRead(RecNext))
      forward.push_back(r);
    // Inserting at the front turns the backward read round, so the two lists are equal only if
    // both directions meet the same records in the same order.
    for (int32_t r = tag.KeyRead(RecLast); r != 0 && backward.size() < 100000; r = tag.KeyRead(RecPrevious))
      backward.insert(backward.begin(), r);
    EXPECT_EQ(forward, backward);
    return forward;
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

// The empty leaf of a new tag or directory with 10-byte keys.
void ExpectEmptyLeaf(const uint8_t* p, uint16_t attributes) {
  // A 512-byte node has a 24-byte head, so an empty leaf has 488 bytes free. Both neighbours are
  // 0xFFFFFFFF, meaning none. Attribute bit 1 marks the root and bit 2 a leaf, so the only node of
  // a tree carries 3.
  std::vector<uint8_t> expect(512, 0);
  PutU16LE(&expect[0], attributes);
  PutU32LE(&expect[4], 0xFFFFFFFF);
  PutU32LE(&expect[8], 0xFFFFFFFF);
  PutU16LE(&expect[12], 488);
  // The widths describe one packed entry: 16 bits of record number, 4 of duplicate count and 4 of
  // trailing count make 24 bits, the 3 bytes stored at offset 23. The masks at 14, 18 and 19 must
  // match these widths.
  PutU32LE(&expect[14], 0xFFFF);
  expect[18] = expect[19] = 15;
  expect[20] = 16;
  expect[21] = expect[22] = 4;
  expect[23] = 3;
  EXPECT_EQ(std::vector<uint8_t>(p, p + 512), expect);
}

TEST_F(CDXTest, NewFileBytes) {
  auto table = MakeTable();
  EXPECT_FALSE(table->HasProductionIndex);
  {
    TcvCDXFile cdx(table.get(), "CARDECK", cvindex::kCreateMode);
    ASSERT_TRUE(cdx.Opened);
    EXPECT_EQ(cdx.ObjType, otCDXFile);
    EXPECT_TRUE(cdx.RecNoOrdered);
    EXPECT_EQ(cdx.TagCount(), 0);
    EXPECT_EQ(cdx.FileName, "CARDECK.CDX");
    EXPECT_EQ(cvNewTagCollation, 1);
  }
  // Creating the index whose base name equals the table's sets this flag; an index of another name
  // leaves it false, as the next test shows.
  EXPECT_TRUE(table->HasProductionIndex);
  const auto b = cvtest::ReadFileBytes(CdxPath());
  // A 1024-byte directory header followed by one empty 512-byte leaf, to which the header's first
  // field points.
  ASSERT_EQ(b.size(), 1536u);
  std::vector<uint8_t> header(1024, 0);
  PutU32LE(&header[0], 1024);
  // The directory's keys are 10 bytes wide here because the base name CARDECK has only 7
  // characters; a longer base name widens them.
  PutU16LE(&header[12], 10);
  header[14] = 0xE0;
  header[15] = 1;
  PutU16LE(&header[506], 1);
  PutU16LE(&header[510], 1);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 1024), header);
  ExpectEmptyLeaf(&b[1024], 3);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(CDXTest, LongBaseNameSetsTheDirectoryKeyLength) {
  auto table = MakeTable();
  {
    TcvCDXFile cdx(table.get(), "AVERYLONGNAME", cvindex::kCreateMode);
    ASSERT_TRUE(cdx.Opened);
    // The 13 characters of AVERYLONGNAME exceed the usual 10, so the directory key grows to 13 and
    // the same number is stored in the header.
    EXPECT_EQ(cdx.TagDirectory->KeyLength, 13);
  }
  EXPECT_FALSE(table->HasProductionIndex);
  const auto b = cvtest::ReadFileBytes(dir_.File("AVERYLONGNAME.CDX"));
  ASSERT_EQ(b.size(), 1536u);
  EXPECT_EQ(GetU16LE(&b[12]), 13);
}

// A file cut short (after a crash) is damage, never a new file: it is
// refused and left as it is, whether opened or asked to be created.
TEST_F(CDXTest, AShortFileIsDamagedNotNew) {
  auto table = MakeTable();
  // All three sizes are below the 1536 bytes of the smallest complete file. 512 is a whole page,
  // so being a multiple of the page size is not enough to be accepted.
  for (const size_t size : {size_t(0), size_t(300), size_t(512)}) {
    const std::vector<uint8_t> cut(size, 0x55);
    cvtest::WriteFileBytes(CdxPath(), cut);
    for (const uint16_t mode : {uint16_t(kShared), cvindex::kCreateMode}) {
      TcvCDXFile cdx(table.get(), "CARDECK", mode);
      EXPECT_FALSE(cdx.Opened) << size;
      EXPECT_TRUE(cdx.BadIndex) << size;
    }
    // The bytes must be unchanged after both modes. If kCreateMode wrote a new file over the short
    // one, what was left of the old index would be lost.
    EXPECT_EQ(cvtest::ReadFileBytes(CdxPath()), cut);
  }
  errors_.Clear();
}

// The two counts each get enough bits to hold the key length, and the record number takes what
// remains of the word. The word starts at 3 bytes and grows until the record count fits. With
// 30-byte keys the counts take 5 bits each, leaving 24 - 10 = 14; 16383 records fit, while 16384
// need a fourth byte and get 32 - 10 = 22 bits.
TEST(CDXLayout, WidthsFollowKeyLengthAndRecords) {
  struct Case {
    int32_t keyLength;
    int64_t records;
    int infoBytes, recBits, countBits;
    int32_t mask;
  };
  const Case cases[] = {
      {10, 0, 3, 16, 4, 0xFFFF},       {10, 65535, 3, 16, 4, 0xFFFF},
      {10, 65536, 4, 24, 4, 0xFFFFFF}, {240, 255, 3, 8, 8, 0xFF},
      {240, 256, 4, 16, 8, 0xFFFF},    {8, 100, 3, 16, 4, 0xFFFF},
      {7, 100, 3, 18, 3, 0x3FFFF},     {30, 16383, 3, 14, 5, 0x3FFF},
      {30, 16384, 4, 22, 5, 0x3FFFFF}, {10, 2147483647, 5, 31, 4, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keyLength << " " << c.records);
    // The last case shows the upper limit: 5 bytes would leave 40 - 8 = 32 bits, but the width
    // stops at 31 so that the mask stays positive in an int32_t.
    const cvcdx::LeafLayout l = cvcdx::ComputeLayout(c.keyLength, c.records);
    EXPECT_EQ(l.InfoBytes, c.infoBytes);
    EXPECT_EQ(l.RecNoBits, c.recBits);
    EXPECT_EQ(l.DupBits, c.countBits);
    EXPECT_EQ(l.TrailBits, c.countBits);
    EXPECT_EQ(l.RecNoMask, c.mask);
    EXPECT_EQ(l.DupMask, (1 << c.countBits) - 1);
  }
}

TEST_F(CDXTest, SmallBuildBytes) {
  auto table = MakeTable(3);
  {
    TcvCDXFile cdx(table.get(), "CARDECK", cvindex::kCreateMode);
    ASSERT_TRUE(cdx.Opened);
    ASSERT_TRUE(cdx.CreateTag("name", "NAME", "", true, false));
  }
  const auto b = cvtest::ReadFileBytes(CdxPath());
  // Directory header 1024, directory leaf 512, tag header 1024 and one leaf of 512 bytes: 3072 in
  // all, in that order.
  ASSERT_EQ(b.size(), 3072u);
  // Directory root: the entry "NAME" -> 1536 (t = 6, so the word is 0x6000).
  std::vector<uint8_t> dir(512, 0);
  PutU16LE(&dir[0], 3);
  PutU16LE(&dir[2], 1);
  PutU32LE(&dir[4], 0xFFFFFFFF);
  PutU32LE(&dir[8], 0xFFFFFFFF);
  // The one entry uses 3 bytes of packed counts and the 4 letters of NAME.
  PutU16LE(&dir[12], 488 - 7);
  PutU32LE(&dir[14], 0xFFFF);
  dir[18] = dir[19] = 15;
  dir[20] = 16;
  dir[21] = dir[22] = 4;
  dir[23] = 3;
  // Read as a little-endian word this is 0x600600. The low 16 bits are 0x0600 = 1536, the offset
  // of the tag header, stored where other leaves keep a record number. The next 4 bits are 0
  // duplicates, and the top 4 are the 6 trailing blanks of a 10-byte key.
  const uint8_t dirInfo[] = {0x00, 0x06, 0x60};
  std::memcpy(&dir[24], dirInfo, 3);
  // Packed entries grow from the head of the node and key bytes from its end backwards, so the
  // first key occupies the last 4 bytes of the 512.
  std::memcpy(&dir[24 + 484], "NAME", 4);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 1024, b.begin() + 1536), dir);
  // Tag header at 1536.
  std::vector<uint8_t> header(1024, 0);
  // The root leaf comes directly after this header: 1536 + 1024 = 2560.
  PutU32LE(&header[0], 2560);
  PutU16LE(&header[12], 30);
  header[14] = 0x60;
  header[15] = 1;
  PutU16LE(&header[504], 5);
  PutU16LE(&header[506], 1);
  PutU16LE(&header[510], 5);
  std::memcpy(&header[512], "NAME", 4);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 1536, b.begin() + 2560), header);
  // The leaf: 30-byte keys give 5-bit counts and 14-bit record numbers.
  std::vector<uint8_t> leaf(512, 0);
  PutU16LE(&leaf[0], 3);
  PutU16LE(&leaf[2], 3);
  PutU32LE(&leaf[4], 0xFFFFFFFF);
  PutU32LE(&leaf[8], 0xFFFFFFFF);
  // Three entries take 9 bytes of packed counts. The key bytes take 8: six for NAME01, then one
  // each for the two keys that differ from their predecessor in the last digit.
  PutU16LE(&leaf[12], 488 - 9 - 4 - 4);
  PutU32LE(&leaf[14], 0x3FFF);
  leaf[18] = leaf[19] = 0x1F;
  leaf[20] = 14;
  leaf[21] = leaf[22] = 5;
  leaf[23] = 3;
  // t = 24 in the top 5 bits of the word, d = 5 below it.
  const uint8_t info[] = {0x01, 0x00, 0xC0, 0x02, 0x40, 0xC1, 0x03, 0x40, 0xC1};
  std::memcpy(&leaf[24], info, sizeof info);
  std::memcpy(&leaf[24 + 482], "NAME01", 6);
  // Later keys are stored below earlier ones, so the digits read 3, 2 ahead of NAME01 in the file.
  leaf[24 + 481] = '2';
  leaf[24 + 480] = '3';
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 2560, b.end()), leaf);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(CDXTest, TagsReopenInNameOrder) {
  auto table = MakeTable(20);
  {
    TcvCDXFile cdx(table.get(), "CARDECK", cvindex::kCreateMode);
    ASSERT_TRUE(cdx.CreateTag("ZETA", "NAME", "", true, false));
    ASSERT_TRUE(cdx.CreateTag("AMT", "AMOUNT", "", false, false));
    ASSERT_TRUE(cdx.CreateTag("born", "BORN", "", true, true));
    // Within the object that created them the tags stand in order of creation. After a reopen they
    // come in the order of the directory's keys, so code must not keep a tag's position across the
    // two.
    EXPECT_EQ(cdx.TagAt(0)->TagName, "ZETA");
  }
  TcvCDXFile cdx(table.get(), "CARDECK", kShared);
  ASSERT_TRUE(cdx.Opened);
  ASSERT_EQ(cdx.TagCount(), 3);
  EXPECT_EQ(cdx.TagAt(0)->TagName, "AMT");
  EXPECT_EQ(cdx.TagAt(1)->TagName, "BORN");
  EXPECT_EQ(cdx.TagAt(2)->TagName, "ZETA");
  TcvIndexTag& amt = *cdx.TagAt(0);
  EXPECT_EQ(amt.KeyType, 'N');
  EXPECT_EQ(amt.KeyLength, 8);
  // A tag created with ascending false shows its direction in Reverse; Descending stays false.
  EXPECT_TRUE(amt.Reverse);
  EXPECT_FALSE(amt.Descending);
  // Descending: the highest amount first (20 * 1.25 = 25.00 is record 20).
  auto order = Walk(amt);
  ASSERT_EQ(order.size(), 20u);
  EXPECT_EQ(order.front(), 20);
  // The last record holds the lowest amount, -19 * 1.25 = -23.75, the same value the display check
  // below turns back into text.
  EXPECT_EQ(order.back(), 19);
  EXPECT_EQ(amt.KeyDisplayText(*MakeKey(cvcdx::ValueToForm(-23.75))), "-23.75");
  // A unique date tag: the records without a date share the key 0, which sorts first.
  TcvIndexTag& born = *cdx.TagAt(1);
  EXPECT_EQ(born.KeyType, 'D');
  EXPECT_TRUE(born.Unique);
  order = Walk(born);
  // Unique keeps one record per key, so the records without a date shrink to a single entry, held
  // by record 3.
  ASSERT_EQ(order.size(), 15u);  // 14 dates and one entry for "no date"
  EXPECT_EQ(order.front(), 3);
  EXPECT_EQ(order[1], 1);
  EXPECT_EQ(Walk(*cdx.TagAt(2)).size(), 20u);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST(CDXKeys, NumberForms) {
  // The form is a big-endian double with the sign bit set for values from zero up and all bits
  // flipped for negative ones, trailing zero bytes dropped. Zero is thus the single byte 0x80, and
  // empty text or text that is no number counts as zero.
  EXPECT_EQ(cvcdx::NumberTextToForm("0"), std::string(1, char(0x80)));
  EXPECT_EQ(cvcdx::NumberTextToForm(""), std::string(1, char(0x80)));
  EXPECT_EQ(cvcdx::NumberTextToForm("abc"), std::string(1, char(0x80)));
  // Negative zero has to become plain zero. Flipping its bits would give 0x7F followed by 0xFF
  // bytes, a different key that sorts before 0.
  EXPECT_EQ(cvcdx::NumberTextToForm("-0.00"), std::string(1, char(0x80)));
  // 2.0 is 0x4000000000000000: with the sign mark 0xC0, the rest dropped.
  EXPECT_EQ(cvcdx::NumberTextToForm("   2.00"), std::string(1, char(0xC0)));
  // -1.5 is 0xBFF8000000000000, complemented.
  EXPECT_EQ(cvcdx::NumberTextToForm("-1.5"), std::string("\x40\x07\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  const std::string a = cvcdx::NumberTextToForm("-1.5"), b = cvcdx::NumberTextToForm("0"),
                    c = cvcdx::NumberTextToForm("2");
  // std::string compares its characters as unsigned bytes, so this checks that plain byte order of
  // the forms is numeric order.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(cvcdx::FormToValue(a), -1.5);
  // The form of 2 was shortened to one byte, so FormToValue has to supply the dropped zero bytes
  // itself.
  EXPECT_EQ(cvcdx::FormToValue(c), 2.0);
}

TEST(CDXKeys, LeafRoundTrip) {
  std::vector<uint8_t> node(512, 0);
  // 70000 records do not fit the 16 bits a 3-byte word leaves beside two 4-bit counts, so the word
  // takes 4 bytes. The record numbers near 70000 used below would be cut off by a 16-bit field.
  const cvcdx::LeafLayout layout = cvcdx::ComputeLayout(12, 70000);
  cvcdx::LeafEncoder enc(node.data(), layout, 12);
  // The keys must come in ascending order for prefix sharing. They cover an empty key, a key that
  // extends the one before, one that shares only part of it (ABC after ABBA) and one that fills
  // all 12 bytes.
  const std::vector<std::string> keys = {"", "A", "AB", "ABBA", "ABC", "B", "B\x01", "ZZZZZZZZZZZZ"};
  for (size_t i = 0; i < keys.size(); ++i)
    ASSERT_TRUE(enc.Add(int32_t(69990 + i), reinterpret_cast<const uint8_t*>(keys[i].data()), keys[i].size()));
  enc.Finish();
  EXPECT_EQ(GetU16LE(&node[2]), keys.size());
  std::vector<std::string> back;
  std::vector<int32_t> recs;
  ASSERT_TRUE(
      cvcdx::DecodeLeaf(node.data(), uint32_t(keys.size()), 12, true, [&](int32_t r, const uint8_t* k, size_t n) {
        back.emplace_back(reinterpret_cast<const char*>(k), n);
        recs.push_back(r);
        return true;
      }));
  EXPECT_EQ(back, keys);
  EXPECT_EQ(recs.front(), 69990);
  EXPECT_EQ(recs.back(), 69997);
  // A count that runs the key bytes into the info fields is refused.
  EXPECT_FALSE(cvcdx::DecodeLeaf(node.data(), 120, 12, true, [](int32_t, const uint8_t*, size_t) { return true; }));
}

// Appends with the file open: leaves and, with long keys, interior nodes split.
TEST_F(CDXTest, InsertsSplitAndStayInOrder) {
  // Names reach at most 1 + 3 + 89 = 93 characters, so the 100-byte field never cuts one and the
  // model's strings match the keys.
  auto table = MakeTable(0, 100);
  auto cdx = std::make_unique<TcvCDXFile>(table.get(), "CARDECK", cvindex::kCreateMode);
  ASSERT_TRUE(cdx->CreateTag("NAME", "NAME", "", true, false));
  ASSERT_TRUE(cdx->CreateTag("AMOUNT", "AMOUNT", "", true, false));
  // The tags are built empty and the file is opened again, so every entry below arrives by
  // insertion into a reopened file and none through the builder.
  cdx.reset();
  cdx = std::make_unique<TcvCDXFile>(table.get(), "CARDECK", kShared);
  ASSERT_TRUE(cdx->Opened);
  // Append keeps up the indexes on this list. It holds a bare pointer, so it is cleared before the
  // index object is destroyed.
  table->indexes.push_back(cdx.get());
  std::mt19937 rng(7);
  std::vector<std::string> names;
  const int n = 300;
  for (int i = 1; i <= n; ++i) {
    table->BlankRecord();
    std::string name = "K" + std::to_string(rng() % 1000);
    name += std::string(size_t(rng() % 90), 'x');
    names.push_back(name);
    table->PutTextByName("NAME", name);
    // Quarters from -250 to 249.75 are exact both in two decimals and in binary, which is why the
    // values can later be compared for equality.
    table->PutNumberByName("AMOUNT", (long double)(int(rng() % 2000) - 1000) / 4);
    ASSERT_TRUE(table->Append());
  }
  table->indexes.clear();
  cdx.reset();
  TcvCDXFile reopened(table.get(), "CARDECK", kShared);
  ASSERT_TRUE(reopened.Opened);
  TcvIndexTag& tag = *reopened.FindTag("NAME");
  std::vector<int32_t> expect(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) expect[size_t(i)] = i + 1;
  // The list starts in record order and the sort is stable, so equal names stay in record order,
  // as the tag must keep them.
  std::stable_sort(expect.begin(), expect.end(),
                   [&](int32_t a, int32_t b) { return names[size_t(a - 1)] < names[size_t(b - 1)]; });
  EXPECT_EQ(Walk(tag), expect);
  // Seeking a key lands on its lowest record.
  const std::string& some = names[41];
  const int32_t lowest =
      *std::find_if(expect.begin(), expect.end(), [&](int32_t r) { return names[size_t(r - 1)] == some; });
  EXPECT_EQ(tag.KeyFind(*MakeKey(some)), lowest);
  // The numbers agree with their values.
  TcvIndexTag& amount = *reopened.FindTag("AMOUNT");
  double previous = -1e300;
  size_t count = 0;
  for (int32_t r = amount.KeyRead(RecFirst); r != 0; r = amount.KeyRead(RecNext), ++count) {
    ASSERT_TRUE(table->GoTo(r));
    const double v = cvcdx::FormToValue(amount.CurKey.View());
    EXPECT_EQ(v, double(table->GetNumberByName("AMOUNT")));
    EXPECT_GE(v, previous);
    previous = v;
  }
  EXPECT_EQ(count, size_t(n));
  // A fresh build gives the same order.
  reopened.Reindex();
  EXPECT_EQ(Walk(*reopened.FindTag("NAME")), expect);
  EXPECT_TRUE(errors_.Reports().empty());
}

// Keys of 240 bytes: two entries per interior node, a leaf holds one or two.
TEST_F(CDXTest, LongestKeysSplitWithinTheNode) {
  auto table = MakeTable(0, 240);
  TcvCDXFile cdx(table.get(), "CARDECK", cvindex::kCreateMode);
  ASSERT_TRUE(cdx.CreateTag("NAME", "NAME", "", true, false));
  EXPECT_EQ(cdx.TagAt(0)->KeyLength, 240);
  // An interior entry is the key plus 4 bytes of record number and 4 of child offset. With 12
  // bytes of node head that gives (512 - 12) / 248 = 2 entries, the tightest split there is.
  EXPECT_EQ(cdx.TagAt(0)->MaxKeys, 2);
  table->indexes.push_back(&cdx);
  std::mt19937 rng(3);
  std::vector<std::pair<std::string, int32_t>> expect;
  for (int i = 1; i <= 60; ++i) {
    table->BlankRecord();
    std::string name;
    for (int k = 0; k < 240; ++k) name.push_back(char('A' + rng() % 26));
    // Lengths run from 100 to 240, so nodes must split by the room the keys take and not by a
    // fixed number of entries. The letters contain no blanks, so nothing is lost at the end of a
    // key.
    name.resize(size_t(100 + rng() % 141));
    table->PutTextByName("NAME", name);
    ASSERT_TRUE(table->Append());
    expect.emplace_back(name, i);
  }
  table->indexes.clear();
  // Pairs sort by name, then by record number, the same rule for ties as in the tag.
  std::sort(expect.begin(), expect.end());
  std::vector<int32_t> records;
  for (const auto& e : expect) records.push_back(e.second);
  EXPECT_EQ(Walk(*cdx.TagAt(0)), records);
  cdx.Reindex();
  EXPECT_EQ(Walk(*cdx.TagAt(0)), records);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(CDXTest, BuilderMakesSeveralLevels) {
  auto table = MakeTable(0, 60);
  for (int i = 1; i <= 400; ++i) {
    table->BlankRecord();
    char name[64];
    // 7919 and 1000 have no common factor, so the 400 numbers all differ and the unique tag keeps
    // every record too. Record 1, for example, becomes 00919 and one q.
    std::snprintf(name, sizeof name, "%05d%s", (i * 7919) % 1000, std::string(size_t(i % 50), 'q').c_str());
    table->PutTextByName("NAME", name);
    ASSERT_TRUE(table->Append());
  }
  {
    TcvCDXFile cdx(table.get(), "CARDECK", cvindex::kCreateMode);
    ASSERT_TRUE(cdx.CreateTag("NAME", "NAME", "", true, false));
    ASSERT_TRUE(cdx.CreateTag("UNAME", "NAME", "", true, true));
  }
  TcvCDXFile cdx(table.get(), "CARDECK", kShared);
  ASSERT_TRUE(cdx.Opened);
  for (const char* name : {"NAME", "UNAME"}) {
    TcvIndexTag& tag = *cdx.FindTag(name);
    const auto order = Walk(tag);
    EXPECT_EQ(order.size(), std::string(name) == "NAME" ? 400u : 400u);
    std::string previous;
    for (int32_t r : order) {
      ASSERT_TRUE(table->GoTo(r));
      std::string text = table->GetText(1);
      EXPECT_LE(previous, text);
      previous = text;
    }
  }
  // The leaves are chained left to right with the same entries.
  const auto b = cvtest::ReadFileBytes(CdxPath());
  TcvIndexTag& tag = *cdx.FindTag("NAME");
  int32_t page = tag.RootPage;
  int depth = 0;
  // Goes down along the first child until a node has the leaf bit 2. An interior entry starts
  // after the 12-byte node head with the key and a 4-byte record number; the child offset after
  // them is big-endian, unlike the node's own header fields. The depth limit ends the descent if
  // the tree is malformed.
  while ((GetU16LE(&b[size_t(page)]) & 2) == 0 && depth++ < 10)
    page = int32_t(cvbytes::GetU32BE(&b[size_t(page) + 12 + size_t(tag.KeyLength) + 4]));
  EXPECT_GE(depth, 2);
  EXPECT_EQ(GetU32LE(&b[size_t(page) + 4]), 0xFFFFFFFFu);
  size_t entries = 0;
  // Follows the right neighbour at offset 8 until it is -1. The sum of the counts at offset 2
  // shows that no leaf is left out of the chain or linked twice.
  for (int guard = 0; page != -1 && guard < 1000; ++guard) {
    entries += GetU16LE(&b[size_t(page) + 2]);
    page = int32_t(GetU32LE(&b[size_t(page) + 8]));
  }
  EXPECT_EQ(entries, 400u);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(CDXTest, DeletingTheLastTagLeavesAnEmptyDirectory) {
  auto table = MakeTable(30);
  TcvCDXFile cdx(table.get(), "CARDECK", cvindex::kCreateMode);
  ASSERT_TRUE(cdx.CreateTag("NAME", "NAME", "", true, false));
  ASSERT_TRUE(cdx.CreateTag("AMT", "AMOUNT", "", true, false));
  // Tag names are matched without regard to case. The second call finds nothing and returns false.
  EXPECT_TRUE(cdx.DeleteTag("name"));
  EXPECT_FALSE(cdx.DeleteTag("name"));
  {
    TcvCDXFile again(table.get(), "CARDECK", kShared);
    ASSERT_EQ(again.TagCount(), 1);
    EXPECT_EQ(again.TagAt(0)->TagName, "AMT");
  }
  EXPECT_TRUE(cdx.DeleteTag("AMT"));
  // Removing the last tag brings the file back to the 1536 bytes of a new one, so neither the old
  // tag headers nor their nodes remain.
  EXPECT_EQ(cvtest::ReadFileBytes(CdxPath()).size(), 1536u);
  TcvCDXFile again(table.get(), "CARDECK", kShared);
  EXPECT_TRUE(again.Opened);
  EXPECT_EQ(again.TagCount(), 0);
}

TEST_F(CDXTest, ReplacingATagAndRefusals) {
  auto table = MakeTable(5);
  TcvCDXFile cdx(table.get(), "CARDECK", cvindex::kCreateMode);
  ASSERT_TRUE(cdx.CreateTag("T", "NAME", "", true, false));
  // A name differing only in case replaces the existing tag, so the count stays 1 and the key type
  // changes from text to number.
  ASSERT_TRUE(cdx.CreateTag("t", "AMOUNT", "", true, false));
  EXPECT_EQ(cdx.TagCount(), 1);
  EXPECT_EQ(cdx.TagAt(0)->KeyType, 'N');
  errors_.Clear();
  // An empty name, a name of 16 characters and an expression naming no field are each refused. The
  // existing tag must survive this both in the open object and in the file, hence the second open
  // at the end.
  EXPECT_FALSE(cdx.CreateTag("", "NAME", "", true, false));
  EXPECT_FALSE(cdx.CreateTag("NAMELONGERTHAN10", "NAME", "", true, false));
  EXPECT_FALSE(cdx.CreateTag("BAD", "NOFIELD", "", true, false));
  EXPECT_EQ(cdx.TagCount(), 1);
  ASSERT_GE(errors_.Reports().size(), 2u);
  EXPECT_EQ(errors_.Reports()[0].Code, ecTagFieldEmpty);
  TcvCDXFile again(table.get(), "CARDECK", kShared);
  EXPECT_TRUE(again.Opened);
  EXPECT_EQ(again.TagCount(), 1);
}

TEST_F(CDXTest, GeneralCollationIsReportedAndKeptInByteOrder) {
  auto table = MakeTable(4);
  {
    TcvCDXFile cdx(table.get(), "CARDECK", cvindex::kCreateMode);
    // This is a global that CreateTag reads, so it affects tags created anywhere in the process
    // until it is set back. Opening the file again below puts it back to 1.
    cvNewTagCollation = 2;
    ASSERT_TRUE(cdx.CreateTag("NAME", "NAME", "", true, false));
    // A GENERAL key is twice as wide as the field: 60 bytes for the 30 of NAME.
    EXPECT_EQ(cdx.TagAt(0)->KeyLength, 60);
  }
  const auto b = cvtest::ReadFileBytes(CdxPath());
  EXPECT_EQ(b[1536 + 15], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[1536 + 494])), "GENERAL");
  EXPECT_TRUE(errors_.Reports().empty());
  TcvCDXFile cdx(table.get(), "CARDECK", kShared);
  ASSERT_TRUE(cdx.Opened);
  EXPECT_EQ(cvNewTagCollation, 1);
  // Creating the tag reported nothing; the report comes from opening the file that contains it.
  // The file still opens and can be read.
  ASSERT_FALSE(errors_.Reports().empty());
  EXPECT_EQ(errors_.Reports()[0].Code, ecGeneralCollateInvalid);
  EXPECT_EQ(errors_.Reports()[0].Info, "General Collate Invalid");
  EXPECT_EQ((Walk(*cdx.TagAt(0)) == std::vector<int32_t>{1, 2, 3, 4}), true);
}

TEST_F(CDXTest, ChangeCounter) {
  auto table = MakeTable(2);
  {
    TcvCDXFile cdx(table.get(), "CARDECK", cvindex::kCreateMode);
    ASSERT_TRUE(cdx.CreateTag("NAME", "NAME", "", true, false));
  }
  TcvCDXFile cdx(table.get(), "CARDECK", kShared);
  // This second object notes the change counter as it is before the appends and serves as the
  // other user of the file.
  TcvCDXFile other(table.get(), "CARDECK", kShared);
  EXPECT_FALSE(other.IndexChanged());
  table->indexes.push_back(&cdx);
  AppendRecord(*table, 3);
  AppendRecord(*table, 4);
  table->indexes.clear();
  // The object that made the changes has followed the counter itself, so only the other one sees a
  // change.
  EXPECT_FALSE(cdx.IndexChanged());
  EXPECT_TRUE(other.IndexChanged());
  const auto b = cvtest::ReadFileBytes(CdxPath());
  // The counter in the directory header goes up by one for each appended record: building the tag
  // left it at 0, two appends make it 2.
  EXPECT_EQ(GetU32LE(&b[8]), 2u);
  EXPECT_EQ(cdx.TagDirectory->ChangeCount, 2);
  EXPECT_EQ(Walk(*cdx.TagAt(0)), (std::vector<int32_t>{1, 2, 3, 4}));
}

// ------------------------------------------------------------- Model through the table handler

// Tags made by CreateIndex and kept up by the table handler while records are
// appended, changed, deleted and recalled at random; after every batch the
// index file is closed, opened again and every tag compared with the model.
// Equal keys stand in record order; a missing date comes first.
struct CdxPlan {
  const char* tag;
  cvmodeltest::TagPlan plan;
};

constexpr cvmodeltest::Ties kByRecord = cvmodeltest::Ties::RecordNumber;
constexpr cvmodeltest::Filter kAll = cvmodeltest::Filter::None;
using cvmodeltest::Kind;
// The position in this table links a tag to its model: SetUp adds the models in the same order,
// and CheckTag uses one index for both. Together the plans cover both directions, unique keys and
// a filter.
const CdxPlan kCdxPlans[] = {
    {"NAME", {Kind::Name, false, false, kAll, kByRecord, false}},
    {"NAMED", {Kind::Name, true, false, kAll, kByRecord, false}},
    {"AMT", {Kind::Amount, false, false, kAll, kByRecord, false}},
    {"AMTD", {Kind::Amount, true, false, kAll, kByRecord, false}},
    {"BORN", {Kind::Born, false, false, kAll, kByRecord, false}},
    {"UNAME", {Kind::Name, false, true, kAll, kByRecord, false}},
    {"UAMTD", {Kind::Amount, true, true, kAll, kByRecord, false}},
    {"LIVE", {Kind::Name, false, false, cvmodeltest::Filter::Active, kByRecord, false}},
};

cvmodeltest::RecShape CdxShape() {
  cvmodeltest::RecShape s;
  s.nameMin = 1;
  s.nameSpan = 4;
  s.letters = 4;
  s.padSpan = 50;
  s.centsHalf = 2000;
  s.zeroOneIn = 0;
  s.noDayOneIn = 4;
  s.daySpan = 300;
  s.activeOneIn = 2;
  s.activeOnZero = true;
  return s;
}

class CDXModelTest : public cvmodeltest::ModelHarness {
 protected:
  using Rec = cvmodeltest::Rec;
  // The fixed seed makes every run perform the same updates, so a failure can be repeated.
  CDXModelTest() : ModelHarness(20261222, CdxShape(), "AMOUNT") { storeEveryField_ = true; }
  TcvDBFFile* Table() override { return t_.get(); }

  void SetUp() override {
    cvindextest::WriteEmptyTable(
        path_, {{"NAME", 'C', 60, 0}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}});
    t_ = std::make_unique<TcvTableHandler>(path_, 2);
    ASSERT_EQ(t_->ObjType, otTableHandler);
    ASSERT_TRUE(t_->OpenTable());
    t_->UseDeleted = true;
    for (const CdxPlan& c : kCdxPlans) {
      const cvmodeltest::TagPlan& p = c.plan;
      const char* key = p.kind == Kind::Name ? "NAME" : p.kind == Kind::Amount ? "AMOUNT" : "BORN";
      // The last two arguments are numbers with opposite senses: 0 asks for a unique tag and 1 for
      // an ordinary one, while 1 asks for descending order.
      t_->CreateIndex("CARDECK.CDX", c.tag, key, p.filter == cvmodeltest::Filter::Active ? "ACTIVE" : "",
                      p.unique ? 0 : 1, p.descending ? 1 : 0);
    }
    // Index files are numbered from 1 in the order they are opened, so this one is IndexFileAt(1)
    // in the checks below.
    ASSERT_EQ(t_->OpenIndexFile("CARDECK.CDX"), 0);
    for (const CdxPlan& c : kCdxPlans) AddModel(c.plan);
  }

  // Every field is written, changed or not.
  void ChangeOneField() {
    // Record numbers start at 1. The table must not be empty, since the remainder would divide by
    // zero; the test loop appends while there are no records.
    const int32_t recNo = 1 + int32_t(rng_() % unsigned(RecordCount()));
    const Rec fresh = RandomRec();
    switch (rng_() % 4) {
      case 0: return Change(recNo, [&](Rec& r) { r.name = fresh.name; });
      case 1: return Change(recNo, [&](Rec& r) { r.cents = fresh.cents; });
      case 2: return Change(recNo, [&](Rec& r) { r.day = fresh.day; });
      // The flag is flipped and not drawn, so this step always moves the record into or out of the
      // LIVE tag, whose filter is ACTIVE.
      default: return Change(recNo, [&](Rec& r) { r.active = !r.active; });
    }
  }

  void DeleteOrRecall() {
    const int32_t recNo = 1 + int32_t(rng_() % unsigned(RecordCount()));
    ASSERT_TRUE(t_->GoTo(recNo));
    // The model and the table must agree on the mark before it is flipped; otherwise the two would
    // go on swapping in opposite states.
    ASSERT_EQ(t_->IsDeleted(), recs_[size_t(recNo)].deleted);
    Change(recNo, [&](Rec& r) { r.deleted = !r.deleted; });
  }

  void CheckTag(size_t p) override {
    SCOPED_TRACE(kCdxPlans[p].tag);
    TcvIndexTag* tag = t_->IndexFileAt(1)->FindTag(kCdxPlans[p].tag);
    ASSERT_NE(tag, nullptr);
    CheckWalk(tag, models_[p], kCdxPlans[p].tag);
  }

  void Verify() {
    // Closing and opening again makes the checks read what was written to the file and not nodes
    // held in memory.
    t_->CloseIndexFiles();
    ASSERT_EQ(t_->OpenIndexFile("CARDECK.CDX"), 0);
    TcvIndexFile* file = t_->IndexFileAt(1);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->TagCount(), int32_t(std::size(kCdxPlans)));
    CheckAll();
    // A fatal assertion leaves only the function it stands in, so each caller has to ask whether
    // one failed before it goes on.
    if (HasFatalFailure()) return;
    // A name seek lands on the lowest record of that name.
    if (RecordCount() > 0) {
      const std::string& name = recs_[1 + rng_() % unsigned(RecordCount())].name;
      int32_t lowest = 0;
      // Scans from record 1 and stops at the first match. Records marked deleted count as well,
      // because the NAME tag keeps them.
      for (int32_t i = 1; i <= RecordCount() && lowest == 0; ++i)
        if (recs_[size_t(i)].name == name) lowest = i;
      EXPECT_EQ(file->FindTag("NAME")->KeyFind(*MakeKey(name)), lowest);
    }
  }

  std::string path_ = dir_.File("CARDECK.DBF");
  std::unique_ptr<TcvTableHandler> t_;
};

TEST_F(CDXModelTest, RandomUpdatesAgreeWithTheModel) {
  for (int batch = 0; batch < 8; ++batch) {
    for (int i = 0; i < 60; ++i) {
      // The first step has to append. After that half of the steps append, four in ten change a
      // field and one in ten deletes or recalls.
      const uint32_t what = RecordCount() == 0 ? 0 : rng_() % 10;
      if (what < 5)
        Append(RandomRec());
      else if (what < 9)
        ChangeOneField();
      else
        DeleteOrRecall();
      ASSERT_FALSE(HasFatalFailure());
    }
    Verify();
    ASSERT_FALSE(HasFatalFailure()) << "batch " << batch;
  }
  // A rebuild of every tag agrees as well; unique tags now hold the first record of each key.
  RebuildModels();
  t_->RebuildAllIndexes();
  Verify();
  ASSERT_FALSE(HasFatalFailure());
  // Slot 0 of the model's list stands for no record, so a size above 151 means at least 151
  // records.
  EXPECT_GT(recs_.size(), 151u);
  // The trees have grown interior levels.
  TcvIndexTag* name = t_->IndexFileAt(1)->FindTag("NAME");
  name->KeyRead(RecFirst);
  const auto bytes = cvtest::ReadFileBytes(dir_.File("CARDECK.CDX"));
  ASSERT_LT(size_t(name->RootPage), bytes.size());
  // The root no longer has the leaf bit, which proves that the updates went through interior nodes
  // and not just one leaf.
  EXPECT_EQ(GetU16LE(&bytes[size_t(name->RootPage)]) & 2, 0);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST(CDXBuild, RecordsMarkedDeletedAreIndexed) {
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  const std::string path = dir.File("T.DBF");
  cvindextest::WriteEmptyTable(path, {{"NAME", 'C', 8, 0}});
  TcvTableHandler t(path, 2);
  ASSERT_TRUE(t.OpenTable());
  for (const char* name : {"C", "B", "A"}) {
    t.BlankRecord();
    t.PutTextByName("NAME", name);
    ASSERT_TRUE(t.Append());
  }
  ASSERT_TRUE(t.GoTo(2));
  ASSERT_TRUE(t.DeleteRecord());
  // Even with deleted records hidden in the table handler, the build takes them: record 2 stays
  // between A (record 3) and C (record 1).
  t.UseDeleted = false;
  t.CreateIndex("T.CDX", "NAME", "NAME", "", 1, 0);
  ASSERT_EQ(t.OpenIndexFile("T.CDX"), 0);
  TcvIndexTag* tag = t.IndexFileAt(1)->FindTag("NAME");
  ASSERT_NE(tag, nullptr);
  std::vector<int32_t> seen;
  for (int32_t r = tag->KeyRead(RecFirst); r != 0; r = tag->KeyRead(RecNext)) seen.push_back(r);
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 2, 1}));
  EXPECT_TRUE(errors.Reports().empty());
}

// ------------------------------------------------------------- The tool

TEST(CDXTool, IndexTagsKeysAndCheck) {
  cvtest::TempDir dir;
  const std::string table = dir.File("people.dbf");
  using cvtest::RunCvdbf;
  // The added row is a lower-case smith. Under UPPER(NAME) it gets the same key as SMITH in record
  // 1 and has to follow it, being record 4.
  ASSERT_TRUE(cvtest::CreatePeople(table, "foxpro2", "smith,-12.25,2001-05-05\n"));
  const std::string cdx = dir.File("PEOPLE.CDX");
  auto r = RunCvdbf({"index", table, "--file", cdx, "--tag", "name", "--key", "UPPER(NAME)"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = RunCvdbf({"index", table, "--file", cdx, "--tag", "AMT", "--key", "AMOUNT", "--descending"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = RunCvdbf({"index", table, "--file", cdx, "--tag", "BORN", "--key", "BORN"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = RunCvdbf({"tags", cdx, "--table", table});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("tags: 3\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("AMT\tAMOUNT\t\tN\t8\tno\t"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("NAME\tUPPER(NAME)\t\tC\t12\tno\tno\t"), std::string::npos) << r.Out;
  r = RunCvdbf({"keys", cdx, "--tag", "name"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "2\tADAMS\n3\tBAKER\n1\tSMITH\n4\tSMITH\n");
  r = RunCvdbf({"keys", cdx, "--tag", "AMT", "--table", table});
  // Highest amount first, as --descending asks, with the negative values last.
  EXPECT_EQ(r.Out, "1\t12.5\n3\t0\n2\t-3\n4\t-12.25\n");
  r = RunCvdbf({"keys", cdx, "--tag", "BORN", "--table", table});
  // Record 2 has no date; its key sorts before every real date and prints as empty text.
  EXPECT_EQ(r.Out, "2\t\n3\t1999-12-31\n1\t2000-01-01\n4\t2001-05-05\n");
  r = RunCvdbf({"check", table, "--index", cdx});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
}

// ------------------------------------------------------------- Damaged files

class CDXDamageTest : public CDXTest {
 protected:
  // Builds a healthy file whose bytes the tests then damage. 120 names of up to 33 characters are
  // enough to give the tag an interior root over several leaves. The table stays open in table_,
  // because OpenAndWalk opens the damaged copies against it.
  std::vector<uint8_t> GoodFile() {
    table_ = MakeTable(0, 40);
    for (int i = 1; i <= 120; ++i) {
      table_->BlankRecord();
      table_->PutTextByName("NAME", "N" + std::to_string(i * 37 % 1000) + std::string(size_t(i % 30), 'z'));
      EXPECT_TRUE(table_->Append());
    }
    {
      TcvCDXFile cdx(table_.get(), "CARDECK", cvindex::kCreateMode);
      EXPECT_TRUE(cdx.CreateTag("NAME", "NAME", "", true, false));
    }
    return cvtest::ReadFileBytes(CdxPath());
  }
  // Returns -1 if the file is refused on opening, otherwise the number of entries read in both
  // directions. The healthy file would give 240.
  int OpenAndWalk(const std::vector<uint8_t>& bytes) {
    cvtest::WriteFileBytes(CdxPath(), bytes);
    TcvCDXFile cdx(table_.get(), "CARDECK", kShared);
    if (!cdx.Opened) return -1;
    int seen = 0;
    for (int32_t i = 0; i < cdx.TagCount(); ++i) {
      TcvIndexTag* tag = cdx.TagAt(i);
      // Damage may link nodes in a circle, so the reads are limited. The second limit is higher
      // because the counter carries on, which leaves the backward read at least 10000 steps of its
      // own.
      for (int32_t r = tag->KeyRead(RecFirst); r != 0 && seen < 10000; r = tag->KeyRead(RecNext)) ++seen;
      for (int32_t r = tag->KeyRead(RecLast); r != 0 && seen < 20000; r = tag->KeyRead(RecPrevious)) ++seen;
      // Record 10 is N370 followed by ten z, so this seek aims between real keys and has to go
      // down through the damaged nodes.
      tag->KeyFind(*MakeKey("N370"));
    }
    return seen;
  }
  // The tag's root (interior) and its first child (a leaf).
  void Locate(const std::vector<uint8_t>& b, size_t& root, size_t& leaf) {
    // The first tag header follows the directory's header and leaf at 1024 + 512 = 1536, and its
    // first field is the root's offset.
    root = GetU32LE(&b[1536]);
    ASSERT_EQ(GetU16LE(&b[root]) & 2, 0);
    // The first child offset lies after the 12-byte head, the 40-byte key and the 4-byte record
    // number of the first entry.
    leaf = cvbytes::GetU32BE(&b[root + 12 + 40 + 4]);
  }
  bool Reported() const {
    for (const auto& r : errors_.Reports())
      if (r.Code == ecBadIndexFile) return true;
    return false;
  }
  std::unique_ptr<KeyTable> table_;
};

TEST_F(CDXDamageTest, LeafFieldsOutOfRange) {
  const auto good = GoodFile();
  size_t root = 0, leaf = 0;
  Locate(good, root, leaf);
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  // Each case changes one byte of the leaf's head: offset 3 is the high byte of the entry count,
  // 20 to 23 are the widths, and the mask at 18 no longer fits its width.
  const Case cases[] = {
      {"count", 3, 0x7F},    {"record bits", 20, 40}, {"duplicate bits", 21, 12},   {"trailing bits", 22, 15},
      {"info bytes", 23, 0}, {"info bytes", 23, 9},   {"duplicate mask", 18, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = good;
    b[leaf + c.offset] = c.value;
    errors_.Clear();
    // The headers are intact, so the file must open; the damage has to be found and reported when
    // the leaf is read.
    EXPECT_GE(OpenAndWalk(b), 0);
    EXPECT_TRUE(Reported());
  }
  // No trailing counts: the stored key bytes run past the key area.
  auto b = good;
  const uint8_t info = b[leaf + 23];
  // The trailing count sits in the top bits of the little-endian word, hence in its last byte.
  // With it at 0, a short key claims nearly its full 40 bytes, and together the keys need more
  // room than the node has.
  for (size_t i = 0; i < GetU16LE(&b[leaf + 2]); ++i) b[leaf + 24 + i * info + info - 1] = 0;
  errors_.Clear();
  EXPECT_GE(OpenAndWalk(b), 0);
  EXPECT_TRUE(Reported());
}

TEST_F(CDXDamageTest, ChildrenOutsideTheFileAndLoops) {
  const auto good = GoodFile();
  size_t root = 0, leaf = 0;
  Locate(good, root, leaf);
  // In turn: past the end of the file, not on a page boundary, the directory header, the root
  // itself as its own child, and a page boundary just below the largest int32_t.
  const uint32_t children[] = {uint32_t(good.size() + 512), 1000, 0, uint32_t(root), 0x7FFFFE00u};
  for (uint32_t child : children) {
    SCOPED_TRACE(child);
    auto b = good;
    cvbytes::PutU32BE(&b[root + 12 + 40 + 4], child);
    errors_.Clear();
    EXPECT_GE(OpenAndWalk(b), 0);
    EXPECT_TRUE(Reported());
  }
  // An interior count beyond the node.
  auto b = good;
  // A node of 40-byte keys has room for (512 - 12) / 48 = 10 entries, so a count of 200 would read
  // far past its end.
  PutU16LE(&b[root + 2], 200);
  errors_.Clear();
  EXPECT_GE(OpenAndWalk(b), 0);
  EXPECT_TRUE(Reported());
}

TEST_F(CDXDamageTest, BadHeadersAreRefused) {
  const auto good = GoodFile();
  struct Case {
    size_t offset;
    uint32_t value;
    int size;
  };
  // Offsets below 1536 damage the directory header, the others the tag's. They cover root offsets
  // that are zero, off a page boundary or beyond the file, key lengths above 240, and an empty key
  // expression.
  const Case cases[] = {
      {0, 0, 4}, {0, 1025, 4}, {0, 0x100000, 4}, {12, 241, 2}, {1536, 0, 4}, {1536 + 12, 500, 2}, {1536 + 512, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    auto b = good;
    if (c.size == 4)
      PutU32LE(&b[c.offset], c.value);
    else if (c.size == 2)
      PutU16LE(&b[c.offset], uint16_t(c.value));
    else
      b[c.offset] = uint8_t(c.value);
    cvtest::WriteFileBytes(CdxPath(), b);
    TcvCDXFile cdx(table_.get(), "CARDECK", kShared);
    // Damage in a header stops the file from opening at all, unlike damage in a node, which is
    // reported while reading.
    EXPECT_FALSE(cdx.Opened);
    EXPECT_TRUE(cdx.BadIndex);
  }
}

TEST_F(CDXDamageTest, RandomCorruptionNeverCrashes) {
  const auto good = GoodFile();
  std::mt19937 rng(11);
  for (int round = 0; round < 150; ++round) {
    auto b = good;
    const int flips = 1 + int(rng() % 12);
    // The directory header is spared, so the damage falls on the directory leaf, the tag header
    // and the tree.
    for (int i = 0; i < flips; ++i) b[1024 + rng() % (b.size() - 1024)] = uint8_t(rng());
    errors_.Clear();
    // The result is not checked, since either refusal or a partial walk may follow. The test
    // passes if every round comes back without a crash or an endless loop.
    OpenAndWalk(b);
  }
  SUCCEED();
}

}  // namespace
