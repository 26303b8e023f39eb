// NTX files: the bytes of new files and small builds, key forms, splits,
// the update counter, Zap and Reindex, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/index/ntxfile.h"
#include "engine/storage/dates.h"
#include "engine/table/tablehandler.h"
#include "tests/index/independent_walker.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

using cvbytes::GetU16LE;
using cvbytes::GetU32LE;
using cvbytes::PutU16LE;
using cvbytes::PutU32LE;
using cvtabletest::FieldSpec;
using cvtabletest::Record;
using cvtabletest::WriteNumberedKeys;
using cvtabletest::WriteTable;

namespace {

constexpr uint8_t kReadWrite = 0x02;
constexpr uint8_t kShared = 0x42;

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10}, {"AMT", 'N', 8, 2}, {"BORN", 'D', 8}};

// Cuts one 1024-byte page out of the file image. A page that is not wholly there gives an empty
// vector, so a file that came out too short fails the comparison and nothing is read past its end.
std::vector<uint8_t> Page(const std::vector<uint8_t>& file, size_t offset) {
  if (offset + 1024 > file.size()) return {};
  return std::vector<uint8_t>(file.begin() + long(offset), file.begin() + long(offset + 1024));
}

// A page as the writer lays it out, with items (left, record, key); of an
// item past the count only the left page is written.
struct Item {
  // File offset of the child page whose keys sort before this item's key; 0 on a leaf. The item
  // after the last counted one carries the rightmost child here.
  uint32_t left;
  uint32_t recNo;
  std::string key;
};
// Builds a page from the layout rules alone, to be compared byte for byte. It holds the count
// word, a table of item offsets, then the items of left page, record number and blank-padded key.
// Bytes that nothing is written to stay zero, so leftovers in a page show up as differences.
std::vector<uint8_t> ExpectedPage(int keyLength, int count, const std::vector<Item>& items) {
  const int entry = keyLength + 8;
  // An item costs its own bytes plus a two-byte offset, and the capacity is rounded down to an
  // even number. With 100-character keys an item has 108 bytes: 1020 / 110 is 9, less one is 8,
  // half is 4, so 8 keys. Keys of 10 characters give 50.
  const int maxKeys = 2 * ((1020 / (entry + 2) - 1) / 2);
  std::vector<uint8_t> b(1024, 0);
  PutU16LE(&b[0], uint16_t(count));
  // There is one offset more than there are keys, because an interior page with n keys has n + 1
  // children. The items start behind the table: at byte 20 for 8 keys, at byte 104 for 50.
  for (int i = 1; i <= maxKeys + 1; ++i) PutU16LE(&b[size_t(2 * i)], uint16_t((i - 1) * entry + (maxKeys + 2) * 2));
  for (size_t i = 0; i < items.size(); ++i) {
    uint8_t* e = &b[size_t(i) * size_t(entry) + size_t(maxKeys + 2) * 2];
    PutU32LE(e, items[i].left);
    // The item past the count has no key of its own: its record number and key bytes are expected
    // to be zero, not blanks.
    if (int(i) >= count) continue;
    PutU32LE(e + 4, items[i].recNo);
    std::memset(e + 8, ' ', size_t(keyLength));
    std::memcpy(e + 8, items[i].key.data(), items[i].key.size());
  }
  return b;
}

// Builds the header page. It works out item size and capacity by the same arithmetic as
// ExpectedPage, so both describe one file when given the same key length. The key expression must
// end before the unique flag at byte 278, and bytes that are not set are expected to be zero.
std::vector<uint8_t> ExpectedHeader(uint16_t signature, uint16_t counter, uint32_t root, int keyLength, int decimals,
                                    const std::string& key, bool unique, const std::string& forText = "") {
  const int entry = keyLength + 8;
  const int half = (1020 / (entry + 2) - 1) / 2;
  std::vector<uint8_t> b(1024, 0);
  PutU16LE(&b[0], signature);
  PutU16LE(&b[2], counter);
  PutU32LE(&b[4], root);
  PutU16LE(&b[12], uint16_t(entry));
  PutU16LE(&b[14], uint16_t(keyLength));
  PutU16LE(&b[16], uint16_t(decimals));
  PutU16LE(&b[18], uint16_t(2 * half));
  // Half the capacity is stored beside the capacity itself: 4 and 8 for keys of 100 characters.
  PutU16LE(&b[20], uint16_t(half));
  std::memcpy(&b[22], key.data(), key.size());
  b[278] = unique ? 1 : 0;
  std::memcpy(&b[282], forText.data(), forText.size());
  return b;
}

class NtxTest : public ::testing::Test {
 protected:
  // Each row gives its values as text in the order of kFields. Record numbers follow the row order
  // from 1, and the expected pages and walks below count on that.
  void Write(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::string> records;
    for (const auto& r : rows) records.push_back(Record(kFields, r));
    WriteTable(dir_.File("T.DBF"), kFields, records);
  }
  // Opens a new handler on T.DBF, which must have been written before. The checks are EXPECT, not
  // ASSERT, because an ASSERT returns without a value and cannot stand in a function that returns
  // one.
  std::unique_ptr<TcvTableHandler> Handler(uint8_t mode = kReadWrite) {
    auto t = std::make_unique<TcvTableHandler>(dir_.File("T.DBF"), mode);
    EXPECT_EQ(t->ObjType, otTableHandler);
    EXPECT_TRUE(t->OpenTable());
    return t;
  }
  // K.NTX over K C(100) of the records K1, K2 ... K<count>; the table open.
  std::unique_ptr<TcvTableHandler> IndexOfKeys(int count) {
    const std::vector<FieldSpec> fields = {{"K", 'C', 100}};
    std::vector<std::string> records;
    // The numbers are not padded, so key order equals record order only up to K9: K10 would sort
    // between K1 and K2. Tests that need more keys write them with a leading zero.
    for (int i = 1; i <= count; ++i) records.push_back(Record(fields, {"K" + std::to_string(i)}));
    WriteTable(dir_.File("T.DBF"), fields, records);
    auto t = Handler();
    t->CreateIndex("K.NTX", "", "K", "", 1, 0);
    return t;
  }
  std::vector<uint8_t> Bytes(const std::string& name) { return cvtest::ReadFileBytes(dir_.File(name)); }
  // (record, key) of a walk from the top.
  static std::vector<std::pair<int32_t, std::string>> Walk(TcvIndexTag& tag) {
    std::vector<std::pair<int32_t, std::string>> seen;
    // The walk stops at record 0, which KeyRead gives at the end. The bound on the length makes it
    // finish even if damaged pages lead round in a circle.
    for (int32_t r = tag.KeyRead(RecFirst); r != 0 && seen.size() < 100000; r = tag.KeyRead(RecNext))
      seen.emplace_back(r, std::string(tag.CurKey.View()));
    return seen;
  }
  static std::vector<int32_t> Records(TcvIndexTag& tag) {
    std::vector<int32_t> r;
    for (const auto& e : Walk(tag)) r.push_back(e.first);
    return r;
  }
  // The same walk from the other end. A test reverses its expected list and compares again, since
  // stepping back climbs and descends the tree by other turns than stepping forward.
  static std::vector<int32_t> RecordsBackward(TcvIndexTag& tag) {
    std::vector<int32_t> seen;
    for (int32_t r = tag.KeyRead(RecLast); r != 0 && seen.size() < 100000; r = tag.KeyRead(RecPrevious))
      seen.push_back(r);
    return seen;
  }

  cvtest::TempDir dir_;
  // Collects the reports made while a test runs. Tests of sound files end by expecting none; the
  // damage tests look for ecBadIndexFile among them.
  cvtest::ErrorRecorder errors_;
};

TEST_F(NtxTest, AnEmptyTableGetsAHeaderAndAnEmptyRoot) {
  Write({});
  auto t = Handler();
  t->CreateIndex("NAMES.NTX", "", "NAME", "", 1, 0);
  const auto b = Bytes("NAMES.NTX");
  ASSERT_EQ(b.size(), 2048u);
  EXPECT_EQ(Page(b, 0), ExpectedHeader(6, 1, 1024, 10, 0, "NAME", false));
  // An empty root is a page of zeros throughout: not even the table of item offsets is there,
  // unlike in ExpectedPage with a count of 0.
  EXPECT_EQ(Page(b, 1024), std::vector<uint8_t>(1024, 0));
  EXPECT_TRUE(errors_.Reports().empty());

  TcvNTXFile f(nullptr, dir_.File("NAMES.NTX"), kReadWrite);
  ASSERT_TRUE(f.Opened);
  EXPECT_EQ(f.ObjType, otNTXFile);
  ASSERT_EQ(f.TagCount(), 1);
  EXPECT_EQ(f.TagAt(0)->TagName, "NAMES");
  EXPECT_EQ(f.TagAt(0)->FormatName, "NTX");
  // From the key length of 10: an item has 18 bytes, 1020 / 20 is 51, less one is 50, which is
  // already even.
  EXPECT_EQ(f.TagAt(0)->MaxKeys, 50);
  EXPECT_EQ(f.TagAt(0)->KeyRead(RecFirst), 0);
  // With no entry to stand on, the tag is at both ends at once.
  EXPECT_TRUE(f.TagAt(0)->AtBOF && f.TagAt(0)->AtEOF);
  EXPECT_FALSE(f.DeleteTag("NAMES"));
}

TEST_F(NtxTest, ASmallBuildIsOneLeaf) {
  Write({{"BOB", "1", "20240115"}, {"ALICE", "2", ""}, {"CAROL", "3", "19991231"}});
  auto t = Handler();
  // The fifth argument is 0 here and 1 in the other tests; 0 gives the header its unique flag.
  t->CreateIndex("N.NTX", "", "NAME", "", 0, 0);
  const auto b = Bytes("N.NTX");
  ASSERT_EQ(b.size(), 2048u);
  EXPECT_EQ(Page(b, 0), ExpectedHeader(6, 1, 1024, 10, 0, "NAME", true));
  EXPECT_EQ(Page(b, 1024), ExpectedPage(10, 3, {{0, 2, "ALICE"}, {0, 1, "BOB"}, {0, 3, "CAROL"}}));
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(NtxTest, NumberAndDateKeysAreStoredAsDigits) {
  Write({{"A", "12.5", "20240115"}, {"B", "-3", ""}, {"C", "-12.5", "19991231"}, {"D", "0", "20000101"}});
  auto t = Handler();
  // The keys come from four rows whose order differs from the order by value, so records 3, 2, 4,
  // 1 can only come from sorting. A negative number has each digit d replaced by the character
  // with code 0x5C less that of d: '0' becomes ',' and '9' becomes '#'. These all sort below '0',
  // and a larger amount gives a smaller text, so negatives come first and in the right order.
  t->CreateIndex("AMT.NTX", "", "AMT", "", 1, 0);
  t->CreateIndex("BORN.NTX", "", "BORN", "", 1, 0);
  auto amt = Bytes("AMT.NTX");
  // N(8,2): eight characters and the decimals once more.
  EXPECT_EQ(Page(amt, 0), ExpectedHeader(6, 1, 1024, 11, 2, "AMT", false));
  EXPECT_EQ(Page(amt, 1024), ExpectedPage(11, 4,
                                          {{0, 3, ",,,,,,+*.',"},  // -12.50: digits turned round
                                           {0, 2, ",,,,,,,).,,"},  // -3.00
                                           {0, 4, "00000000.00"},
                                           {0, 1, "00000012.50"}}));
  auto born = Bytes("BORN.NTX");
  EXPECT_EQ(Page(born, 0), ExpectedHeader(6, 1, 1024, 8, 0, "BORN", false));
  // Record 2 has no date, and its key is eight blanks. A blank sorts below the digits, so it comes
  // first.
  EXPECT_EQ(Page(born, 1024),
            ExpectedPage(8, 4, {{0, 2, ""}, {0, 3, "19991231"}, {0, 4, "20000101"}, {0, 1, "20240115"}}));

  EXPECT_EQ(t->OpenIndexFile("AMT.NTX"), 0);
  EXPECT_EQ(t->OpenIndexFile("BORN.NTX"), 0);
  TcvIndexTag* a = t->IndexFileAt(1)->TagAt(0);
  TcvIndexTag* d = t->IndexFileAt(2)->TagAt(0);
  EXPECT_EQ(a->KeyType, 'N');
  // The header has no field for the type of the key. Reopened, the date index counts as text, and
  // its eight digits in year, month, day order still sort by day.
  EXPECT_EQ(d->KeyType, 'C');
  // The key object belongs to a temporary unique_ptr, which lives to the end of the full
  // expression and so through the call that uses the key.
  EXPECT_EQ(a->KeyDisplayText(*[] {
    auto k = std::make_unique<TcvIndexKey>();
    k->SetKeyText(",,,,,,+*.',");
    return k;
  }()),
            "-12.50");
  TcvIndexKey seek;
  // The seek text is the number as a user would write it, not the stored form 00000012.50; KeyFind
  // has to bring it to that form before it compares.
  seek.SetKeyText("12.5");
  // -1 is no record number, so the key alone has to lead to the entry.
  seek.Ref = -1;
  EXPECT_EQ(a->KeyFind(seek), 1);
  seek.SetKeyText("-3");
  EXPECT_EQ(a->KeyFind(seek), 2);
  seek.SetKeyText("19991231");
  EXPECT_EQ(d->KeyFind(seek), 3);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(NtxTest, TheGeneralCollationUpperCasesTextKeys) {
  Write({{"bob", "1", ""}, {"ALICE", "2", ""}, {"Bo", "3", ""}});
  auto t = Handler();
  t->CreateIndex("G.NTX", "", "NAME", "", 1, 7);
  // Plain byte order would give the same sequence for ALICE, Bo and bob. Only the stored bytes, BO
  // and BOB in capitals, show that the collation took part.
  EXPECT_EQ(Page(Bytes("G.NTX"), 1024), ExpectedPage(10, 3, {{0, 2, "ALICE"}, {0, 3, "BO"}, {0, 1, "BOB"}}));
}

TEST_F(NtxTest, KeyFormsOfNumbers) {
  EXPECT_EQ(cvntx::NumberForm("   12.50", 11, 2), "00000012.50");
  // Empty text and text that is no number both take the form of zero instead of failing.
  EXPECT_EQ(cvntx::NumberForm("", 5, 0), "00000");
  EXPECT_EQ(cvntx::NumberForm("abc", 5, 0), "00000");
  // The amount rounds to zero at two decimals and then takes the plain form of zero. In turned
  // digits it would sort in front of 0 as a different key.
  EXPECT_EQ(cvntx::NumberForm("-0.001", 6, 2), "000.00");
  EXPECT_EQ(cvntx::NumberForm("-499", 13, 2), ",,,,,,,(##.,,");
  // The two comparisons with -499 and -1 check the order among negatives; the third checks that
  // even the smallest negative stays below zero.
  EXPECT_LT(cvntx::NumberForm("-500", 13, 2), cvntx::NumberForm("-499", 13, 2));
  EXPECT_LT(cvntx::NumberForm("-1", 13, 2), cvntx::NumberForm("-0.01", 13, 2));
  EXPECT_LT(cvntx::NumberForm("-0.01", 13, 2), cvntx::NumberForm("0", 13, 2));
  EXPECT_EQ(cvntx::FormToNumberText("00000012.50"), "12.50");
  EXPECT_EQ(cvntx::FormToNumberText(",,,,,,,(##.,,"), "-499.00");
  // The text is a day number, and the form is year, month and day in digits. Empty text and a
  // negative day both give eight zeros.
  EXPECT_EQ(cvntx::DateForm("2451545"), "20000101");
  EXPECT_EQ(cvntx::DateForm(""), "00000000");
  EXPECT_EQ(cvntx::DateForm("-5"), "00000000");
}

TEST_F(NtxTest, ABuildFillsLeavesAndPassesKeysUp) {
  // Keys of 100 characters: eight to a page.
  const std::vector<FieldSpec> fields = {{"K", 'C', 100}};
  std::vector<std::string> records;
  // The rows are written from K20 down to K01, so key k belongs to record 21 - k: K01 is record
  // 20. An index that merely kept the record order would fail.
  for (int i = 20; i >= 1; --i)
    records.push_back(Record(fields, {"K" + std::string(i < 10 ? "0" : "") + std::to_string(i)}));
  WriteTable(dir_.File("T.DBF"), fields, records);
  auto t = Handler();
  t->CreateIndex("K.NTX", "", "K", "", 1, 0);
  const auto b = Bytes("K.NTX");
  ASSERT_EQ(b.size(), 5u * 1024);
  auto rec = [](int k) { return uint32_t(21 - k); };
  auto key = [](int k) { return "K" + std::string(k < 10 ? "0" : "") + std::to_string(k); };
  std::vector<Item> leaf1, leaf2;
  for (int k = 1; k <= 8; ++k) leaf1.push_back({0, rec(k), key(k)});
  // The leaves take K01 to K08 and K10 to K17. K09 and K18, which arrive when a leaf is full, go
  // up to stand between the pages.
  for (int k = 10; k <= 17; ++k) leaf2.push_back({0, rec(k), key(k)});
  EXPECT_EQ(Page(b, 0), ExpectedHeader(6, 1, 4096, 100, 0, "K", false));
  EXPECT_EQ(Page(b, 1024), ExpectedPage(100, 8, leaf1));
  EXPECT_EQ(Page(b, 2048), ExpectedPage(100, 8, leaf2));
  EXPECT_EQ(Page(b, 3072), ExpectedPage(100, 2, {{0, rec(19), key(19)}, {0, rec(20), key(20)}}));
  // The root is written last, behind its leaves. Its two keys separate three children, and the
  // third, 3072, stands in the item past the count.
  EXPECT_EQ(Page(b, 4096), ExpectedPage(100, 2, {{1024, rec(9), key(9)}, {2048, rec(18), key(18)}, {3072, 0, ""}}));

  TcvNTXFile f(nullptr, dir_.File("K.NTX"), kReadWrite);
  ASSERT_TRUE(f.Opened);
  std::vector<int32_t> expected;
  for (int k = 1; k <= 20; ++k) expected.push_back(int32_t(rec(k)));
  EXPECT_EQ(Records(*f.TagAt(0)), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(RecordsBackward(*f.TagAt(0)), expected);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(NtxTest, ALeafFilledByTheLastKeyButOneSharesItsKeys) {
  // Nine keys, eight to a page: the ninth follows a full leaf. It does not
  // stay alone above an empty leaf; the full leaf gives half its keys.
  auto t = IndexOfKeys(9);
  const auto b = Bytes("K.NTX");
  ASSERT_EQ(b.size(), 4u * 1024);
  EXPECT_EQ(Page(b, 0), ExpectedHeader(6, 1, 3072, 100, 0, "K", false));
  // Nine keys end as 4 + 1 + 4: of the full leaf's eight, K5 goes up in place of K9, and K6 to K8
  // move over to join K9 in the second leaf.
  EXPECT_EQ(Page(b, 1024), ExpectedPage(100, 4, {{0, 1, "K1"}, {0, 2, "K2"}, {0, 3, "K3"}, {0, 4, "K4"}}));
  EXPECT_EQ(Page(b, 2048), ExpectedPage(100, 4, {{0, 6, "K6"}, {0, 7, "K7"}, {0, 8, "K8"}, {0, 9, "K9"}}));
  EXPECT_EQ(Page(b, 3072), ExpectedPage(100, 1, {{1024, 5, "K5"}, {2048, 0, ""}}));
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(NtxTest, ABuildLeavesNoPageWithoutKeys) {
  // Key counts at which a level fills up just before the build ends. Eight
  // keys to a page: a lone last leaf key (9, 81), an interior page over one
  // child only (75, 651), a top level over one page (75). Two keys to a page
  // (keys of 200 characters), every count up to 40.
  struct Case {
    int keyLength;
    std::vector<int> counts;
  };
  std::vector<int> upTo40;
  for (int n = 1; n <= 40; ++n) upTo40.push_back(n);
  // With eight keys to a page, one leaf holds 8, two full levels 9 * 8 + 8 = 80 and three 9 * 80 +
  // 8 = 728, so 9, 81 and 729 each begin a new level. With two keys to a page the limits are 2, 8
  // and 26, so counts up to 40 reach a fourth level.
  const Case cases[] = {{100, {8, 9, 17, 72, 75, 80, 81, 651, 652, 729}}, {200, upTo40}};
  for (const Case& c : cases) {
    for (int n : c.counts) {
      SCOPED_TRACE(std::to_string(c.keyLength) + " " + std::to_string(n));
      WriteNumberedKeys(dir_.File("T.DBF"), c.keyLength, n);
      auto t = Handler();
      t->CreateIndex("K.NTX", "", "K", "", 1, 0);
      // The walker works from the raw bytes, apart from the engine's own reading code. The engine
      // then reads the same file below, so a mistake shared by its writer and reader would still
      // be noticed.
      const cvwalker::Walk w = cvwalker::WalkNtx(Bytes("K.NTX"));
      EXPECT_TRUE(w.Sound()) << w.problems.size() << " problems, the first: " << (w.Sound() ? "" : w.problems[0]);
      std::vector<uint32_t> seen;
      for (const auto& e : w.entries) seen.push_back(e.recNo);
      std::vector<uint32_t> expected(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) expected[size_t(i)] = uint32_t(i + 1);
      EXPECT_EQ(seen, expected);
      TcvNTXFile f(nullptr, dir_.File("K.NTX"), kReadWrite);
      ASSERT_TRUE(f.Opened);
      EXPECT_EQ(Records(*f.TagAt(0)), std::vector<int32_t>(expected.begin(), expected.end()));
    }
  }
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(NtxTest, InsertingIntoAFullLeafSplitsIt) {
  auto t = IndexOfKeys(8);
  ASSERT_EQ(Bytes("K.NTX").size(), 2048u);
  ASSERT_EQ(t->OpenIndexFile("K.NTX"), 0);
  t->BlankRecord();
  // K0 sorts before K1, so the ninth key belongs in the one leaf, which is full with eight.
  t->PutText(1, "K0");
  ASSERT_TRUE(t->Append());
  // The index is closed before its bytes are read back, so the comparison sees the finished file.
  t->CloseIndexFiles();
  const auto b = Bytes("K.NTX");
  // The first half moved to a new page at the end; its last key went into the new root.
  ASSERT_EQ(b.size(), 4u * 1024);
  EXPECT_EQ(GetU32LE(&b[4]), 3072u);
  // K4 went up; its item stays zero, as every item past the count.
  EXPECT_EQ(Page(b, 2048), ExpectedPage(100, 4, {{0, 9, "K0"}, {0, 1, "K1"}, {0, 2, "K2"}, {0, 3, "K3"}}));
  EXPECT_EQ(Page(b, 1024), ExpectedPage(100, 4, {{0, 5, "K5"}, {0, 6, "K6"}, {0, 7, "K7"}, {0, 8, "K8"}}));
  EXPECT_EQ(Page(b, 3072), ExpectedPage(100, 1, {{2048, 4, "K4"}, {1024, 0, ""}}));
  TcvNTXFile f(nullptr, dir_.File("K.NTX"), kReadWrite);
  EXPECT_EQ(Records(*f.TagAt(0)), (std::vector<int32_t>{9, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(NtxTest, EmptyingTheRightmostLeafKeepsTheKeyInFrontOfIt) {
  const std::vector<FieldSpec> fields = {{"K", 'C', 100}};
  std::vector<std::string> records;
  for (int i = 1; i <= 20; ++i)
    records.push_back(Record(fields, {"K" + std::string(i < 10 ? "0" : "") + std::to_string(i)}));
  WriteTable(dir_.File("T.DBF"), fields, records);
  auto t = Handler();
  t->CreateIndex("K.NTX", "", "K", "", 1, 0);
  ASSERT_EQ(t->OpenIndexFile("K.NTX"), 0);
  // K19 and K20 fill the rightmost leaf; K18 stands in the root in front of it.
  for (int32_t r : {19, 20}) {
    ASSERT_TRUE(t->GoTo(r));
    t->PutText(1, "A" + std::to_string(r));
    ASSERT_TRUE(t->WriteRecord(r));
  }
  t->CloseIndexFiles();
  TcvNTXFile f(nullptr, dir_.File("K.NTX"), kReadWrite);
  std::vector<int32_t> expected = {19, 20};
  for (int32_t r = 1; r <= 18; ++r) expected.push_back(r);
  EXPECT_EQ(Records(*f.TagAt(0)), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(RecordsBackward(*f.TagAt(0)), expected);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(NtxTest, DeletingAnInteriorKeyMovesALeafKeyUp) {
  const std::vector<FieldSpec> fields = {{"K", 'C', 100}};
  std::vector<std::string> records;
  for (int i = 1; i <= 20; ++i)
    records.push_back(Record(fields, {"K" + std::string(i < 10 ? "0" : "") + std::to_string(i)}));
  WriteTable(dir_.File("T.DBF"), fields, records);
  auto t = Handler();
  t->CreateIndex("K.NTX", "", "K", "", 1, 0);
  ASSERT_EQ(t->OpenIndexFile("K.NTX"), 0);
  ASSERT_TRUE(t->GoTo(9));  // K09 stands in the root
  // Z sorts behind K20 and goes into the last leaf, which has room. No page splits, so the root is
  // still at 4096 when it is looked at below.
  t->PutText(1, "Z");
  ASSERT_TRUE(t->WriteRecord(9));
  t->CloseIndexFiles();
  const auto b = Bytes("K.NTX");
  // The first item is found through its offset word, as its place in the page need not be the
  // first slot. Its record number is 4 bytes in, behind the left page.
  const size_t root = 4096 + GetU16LE(&b[4096 + 2]);
  EXPECT_EQ(GetU32LE(&b[root + 4]), 8u);  // K08 went up from its leaf
  // The first leaf had eight keys and gave its largest, K08, to the root: the one key that can
  // part it from the next leaf without disturbing the order.
  EXPECT_EQ(GetU16LE(&b[1024]), 7);
  TcvNTXFile f(nullptr, dir_.File("K.NTX"), kReadWrite);
  std::vector<int32_t> expected;
  for (int32_t r = 1; r <= 20; ++r)
    if (r != 9) expected.push_back(r);
  expected.push_back(9);
  EXPECT_EQ(Records(*f.TagAt(0)), expected);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(NtxTest, ForConditionIsWrittenAndReadAtOffset282) {
  Write({{"A", "1", ""}, {"B", "2", ""}});
  auto t = Handler();
  t->CreateIndex("F.NTX", "", "NAME", ".NOT.DELETED()", 1, 1);
  const auto b = Bytes("F.NTX");
  // The signature here is 7, where the indexes without a FOR text above have 6.
  auto header = ExpectedHeader(7, 1, 1024, 10, 0, "NAME", false, ".NOT.DELETED()");
  header[279] = 1;  // defined descending: written only
  EXPECT_EQ(Page(b, 0), header);
  ASSERT_EQ(t->OpenIndexFile("F.NTX"), 0);
  TcvIndexTag* tag = t->IndexFileAt(1)->TagAt(0);
  EXPECT_TRUE(tag->HasFor);
  EXPECT_EQ(tag->ForExpr, ".NOT.DELETED()");
  EXPECT_FALSE(tag->Descending);
  EXPECT_EQ(Records(*tag), (std::vector<int32_t>{1, 2}));
  t->GoTo(1);
  ASSERT_TRUE(t->DeleteRecord());
  // Deleting the record makes the FOR condition false for it, so its entry leaves the open index
  // at once, without a rebuild.
  EXPECT_EQ(Records(*tag), (std::vector<int32_t>{2}));
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(NtxTest, TheTagIsNamedAfterTheFile) {
  Write({{"A", "1", ""}});
  {
    auto t = Handler();
    // The tag name OTHER does not come back when the file is opened: the name is taken from the
    // file name in capitals, and FindTag accepts it in small letters too.
    t->CreateIndex("names.ntx", "OTHER", "NAME", "", 1, 0);
  }
  std::filesystem::create_directories(dir_.File("sub"));
  cvtest::WriteFileBytes(dir_.File("sub/names.ntx"), Bytes("names.ntx"));
  TcvNTXFile f(nullptr, dir_.File("sub/names.ntx"), kReadWrite);
  ASSERT_TRUE(f.Opened);
  EXPECT_EQ(f.TagAt(0)->TagName, "NAMES");
  EXPECT_NE(f.FindTag("names"), nullptr);
}

TEST_F(NtxTest, UpdatesRaiseTheCounterAndZapEmpties) {
  Write({{"A", "1", ""}, {"B", "2", ""}});
  auto t = Handler(kShared);
  t->CreateIndex("N.NTX", "", "NAME", "", 1, 0);
  ASSERT_EQ(t->OpenIndexFile("N.NTX"), 0);
  auto* f = static_cast<TcvNTXFile*>(t->IndexFileAt(1));
  // IndexChanged tells whether someone else has altered the file. The handler's own update raises
  // the word on disk and UpdateCounter together, so it does not count as a change.
  EXPECT_FALSE(f->IndexChanged());
  t->GoTo(1);
  t->PutText(1, "C");
  ASSERT_TRUE(t->WriteRecord(1));
  EXPECT_EQ(GetU16LE(&Bytes("N.NTX")[2]), 2);
  EXPECT_EQ(f->UpdateCounter, 2);
  EXPECT_FALSE(f->IndexChanged());
  // Another program raises it.
  uint8_t word[2];
  PutU16LE(word, 32767);
  // This writes the counter word in the file directly and leaves UpdateCounter at 2; the
  // difference is what IndexChanged notices.
  ASSERT_TRUE(f->WriteBytes(2, word, 2));
  EXPECT_TRUE(f->IndexChanged());
  t->BlankRecord();
  t->PutText(1, "D");
  ASSERT_TRUE(t->Append());
  EXPECT_EQ(GetU16LE(&Bytes("N.NTX")[2]), 1);  // after 32767 it starts again
  // Record 1 now has the key C, so the order is B, C, D: records 2, 1, 3.
  EXPECT_EQ(Records(*f->TagAt(0)), (std::vector<int32_t>{2, 1, 3}));

  // Zap empties the index but not the table: the file shrinks to a header with counter 1 and a
  // zero root page, and Reindex can then bring back all three entries from the records.
  f->Zap();
  auto b = Bytes("N.NTX");
  ASSERT_EQ(b.size(), 2048u);
  EXPECT_EQ(Page(b, 0), ExpectedHeader(6, 1, 1024, 10, 0, "NAME", false));
  EXPECT_EQ(Page(b, 1024), std::vector<uint8_t>(1024, 0));
  EXPECT_EQ(f->TagAt(0)->KeyRead(RecFirst), 0);
  f->Reindex();
  EXPECT_EQ(Records(*f->TagAt(0)), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(Bytes("N.NTX").size(), 2048u);
  EXPECT_TRUE(errors_.Reports().empty());
}

// ---------------------------------------------------------------- Damage

class NtxDamageTest : public NtxTest {
 protected:
  // A three-level file: 20 keys of 100 characters; root at 4096 over leaves 1024, 2048, 3072.
  void SetUp() override {
    const std::vector<FieldSpec> fields = {{"K", 'C', 100}};
    std::vector<std::string> records;
    for (int i = 1; i <= 20; ++i)
      records.push_back(Record(fields, {"K" + std::string(i < 10 ? "0" : "") + std::to_string(i)}));
    WriteTable(dir_.File("T.DBF"), fields, records);
    auto t = Handler();
    t->CreateIndex("K.NTX", "", "K", "", 1, 0);
    // The sound file is kept in memory. Each test changes a few bytes of this copy, and only
    // WalkDamaged or the test itself writes it out.
    bytes_ = Bytes("K.NTX");
    ASSERT_EQ(bytes_.size(), 5u * 1024);
  }
  // Walks the damaged file: it must end, and the damage must be reported.
  size_t WalkDamaged() {
    cvtest::WriteFileBytes(dir_.File("K.NTX"), bytes_);
    TcvNTXFile f(nullptr, dir_.File("K.NTX"), kReadWrite);
    EXPECT_TRUE(f.Opened);
    if (!f.Opened) return 0;
    // Only the forward walk is counted. The backward one merely has to come to an end, as it may
    // meet the damage at another point.
    const size_t n = Walk(*f.TagAt(0)).size();
    RecordsBackward(*f.TagAt(0));
    bool reported = false;
    for (const auto& r : errors_.Reports()) reported = reported || r.Code == ecBadIndexFile;
    EXPECT_TRUE(reported);
    return n;
  }
  std::vector<uint8_t> bytes_;
};

TEST_F(NtxDamageTest, ACountLargerThanAPageHolds) {
  PutU16LE(&bytes_[2048], 9);  // one more than the page's offsets and items hold
  PutU16LE(&bytes_[3072], 30000);
  EXPECT_LT(WalkDamaged(), 20u);
}

TEST_F(NtxDamageTest, ANegativeCount) {
  // The word reads as -1 if signed and as 65535 if unsigned; both lie outside the 0 to 8 keys that
  // a page can have.
  PutU16LE(&bytes_[1024], 0xFFFF);
  EXPECT_LT(WalkDamaged(), 20u);
}

TEST_F(NtxDamageTest, AChildBeyondTheFile) {
  const size_t item2 = 4096 + GetU16LE(&bytes_[4096 + 4]);
  // The second root item leads to the middle leaf. The new offset is a multiple of 1024, so it
  // looks like a page start, but it lies far beyond the 5120 bytes of the file.
  PutU32LE(&bytes_[item2], 1u << 30);
  EXPECT_LT(WalkDamaged(), 20u);
}

TEST_F(NtxDamageTest, APageThatLeadsBackToTheRoot) {
  const size_t item3 = 4096 + GetU16LE(&bytes_[4096 + 6]);
  // The third root item holds only the rightmost child. Pointing it at the root makes a circle, in
  // which a descent that does not check its path would go on for ever.
  PutU32LE(&bytes_[item3], 4096);
  EXPECT_LT(WalkDamaged(), 20u);
}

TEST_F(NtxDamageTest, AnItemOffsetOutsideThePage) {
  // This is the offset of the leaf's third item. An item of 108 bytes starting at 1020 would run
  // past the end of the 1024-byte page.
  PutU16LE(&bytes_[2048 + 6], 1020);
  EXPECT_LT(WalkDamaged(), 20u);
}

TEST_F(NtxDamageTest, ABadHeaderIsNoIndex) {
  // Four header words are spoilt one at a time, each in a fresh copy: the signature, a key length
  // of 0, a capacity of 60 where 8 items fit, and an item size of 9 where a key of 100 needs 108.
  for (auto change : {std::make_pair(size_t(0), uint16_t(0x99)), std::make_pair(size_t(14), uint16_t(0)),
                      std::make_pair(size_t(18), uint16_t(60)), std::make_pair(size_t(12), uint16_t(9))}) {
    auto b = bytes_;
    PutU16LE(&b[change.first], change.second);
    cvtest::WriteFileBytes(dir_.File("K.NTX"), b);
    TcvNTXFile f(nullptr, dir_.File("K.NTX"), kReadWrite);
    EXPECT_FALSE(f.Opened) << change.first;
    EXPECT_TRUE(f.BadIndex) << change.first;
  }
  // A file of 100 bytes does not even hold the header page.
  cvtest::WriteFileBytes(dir_.File("K.NTX"), std::vector<uint8_t>(100, 6));
  TcvNTXFile shortFile(nullptr, dir_.File("K.NTX"), kReadWrite);
  EXPECT_TRUE(shortFile.BadIndex);
  auto t = Handler();
  // Through the table handler the same file gives an error code instead of the 0 of a successful
  // opening, while the table itself still opens.
  EXPECT_EQ(t->OpenIndexFile("K.NTX"), 2112);
}

}  // namespace
