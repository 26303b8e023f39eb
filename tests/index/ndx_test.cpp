// NDX files: the bytes of new files and builds, splits, key forms, Zap and
// Reindex, and damaged files.
#include "engine/index/ndxfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/index/keyforms.h"
#include "engine/table/indexfactory.h"
#include "tests/index/support.h"
#include "tests/support/testing.h"

using cvbytes::GetU16LE;
using cvbytes::GetU32LE;
using cvindextest::KeyTable;
using cvindextest::MakeKey;

namespace {

// The mode for opening an index that exists, to read and to update it; new files go through
// cvindex::kCreateMode instead.
constexpr uint8_t kShared = 0x42;

// Builds the whole expected page 0, so a comparison also proves that the bytes not set here are
// zero. Numbers are little-endian, and the expression starts at byte 24, which leaves it at most
// 488 bytes; a longer one would be copied past the vector's end.
std::vector<uint8_t> HeaderBytes(uint32_t root, uint32_t pages, uint16_t keyLength, uint16_t maxKeys, bool numeric,
                                 uint16_t entrySize, bool unique, const std::string& expr) {
  std::vector<uint8_t> h(512, 0);
  cvbytes::PutU32LE(&h[0], root);
  cvbytes::PutU32LE(&h[4], pages);
  cvbytes::PutU16LE(&h[12], keyLength);
  cvbytes::PutU16LE(&h[14], maxKeys);
  cvbytes::PutU16LE(&h[16], numeric ? 1 : 0);
  cvbytes::PutU16LE(&h[18], entrySize);
  h[23] = unique ? 1 : 0;
  std::memcpy(&h[24], expr.data(), expr.size());
  return h;
}

// Page 0 is the header, and page n starts at byte n * 512. The file must hold the page in full, so
// the tests assert its size before they cut pages out of it.
std::vector<uint8_t> Page(const std::vector<uint8_t>& file, size_t page) {
  return std::vector<uint8_t>(file.begin() + long(page * 512), file.begin() + long(page * 512 + 512));
}

// Holds a temporary folder and an error recorder for each test. The tests create an index, let its
// object go out of scope, and then compare the bytes on disk or open the file again. The recorder
// gathers reports from the start of the test, so a check on a single step has to clear it first.
class NDXTest : public testing::Test {
 protected:
  // CARDECK.DBF with NAME C(10), AMOUNT N(8,2), BORN D; record i is NAMEii
  // (descending names: the last record first), amount -i * 1.25 for odd i.
  std::unique_ptr<KeyTable> MakeTable(int records = 0) {
    auto t = cvindextest::OpenCardTable(dir_.File("CARDECK.DBF"), 10, 8);
    // With 3 records, record 1 gets NAME03 and record 3 gets NAME01. Key order is thus the reverse
    // of record order, and an index that merely listed the records as they lie would fail.
    for (int i = 1; i <= records; ++i) cvindextest::AppendCard(*t, i, records + 1 - i);
    return t;
  }
  static std::string Name(int i) { return cvindextest::CardName(i); }
  // Adds a record through the table, so that the files listed in the table's indexes get its key
  // as well. Day 0 stands for a blank date.
  static void AppendRecord(KeyTable& t, const std::string& name, long double amount, int32_t day) {
    t.BlankRecord();
    t.PutTextByName("NAME", name);
    t.PutNumberByName("AMOUNT", amount);
    t.PutDateByName("BORN", day);
    EXPECT_TRUE(t.Append());
  }
  std::string Path(const std::string& name = "CARDECK.NDX") const { return dir_.File(name); }
  // The index object dies on return, so callers read the file after its destructor has run. A
  // second call under the same name starts the file anew.
  bool Create(KeyTable* table, const std::string& expr, bool unique = false, const std::string& forText = "",
              bool ascending = true, const std::string& name = "CARDECK") {
    TcvNDXFile ndx(table, name, cvindex::kCreateMode);
    EXPECT_TRUE(ndx.Opened);
    return ndx.CreateTag(name, expr, forText, ascending, unique);
  }
  // Gives the record numbers in key order. KeyRead answers 0 at the end, and the size limit stops
  // a walk that would otherwise go round in circles.
  static std::vector<int32_t> Walk(TcvIndexTag* tag) {
    std::vector<int32_t> seen;
    for (int32_t r = tag->KeyRead(RecFirst); r != 0 && seen.size() < 100000; r = tag->KeyRead(RecNext))
      seen.push_back(r);
    return seen;
  }
  // Puts each record in front of those before it, so the result reads in forward order and
  // compares directly with what Walk gives.
  static std::vector<int32_t> WalkBack(TcvIndexTag* tag) {
    std::vector<int32_t> seen;
    for (int32_t r = tag->KeyRead(RecLast); r != 0 && seen.size() < 100000; r = tag->KeyRead(RecPrevious))
      seen.insert(seen.begin(), r);
    return seen;
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

TEST_F(NDXTest, NewFileOnAnEmptyTable) {
  auto table = MakeTable();
  {
    TcvNDXFile ndx(table.get(), "CARDECK", cvindex::kCreateMode);
    ASSERT_TRUE(ndx.Opened);
    EXPECT_EQ(ndx.ObjType, otNDXFile);
    EXPECT_EQ(ndx.TagCount(), 0);
    EXPECT_EQ(ndx.FileName, "CARDECK.NDX");
    // Creating the file object writes no page yet; the header and the root come with CreateTag.
    EXPECT_EQ(ndx.PageCount, 0);
    ASSERT_TRUE(ndx.CreateTag("CARDECK", "NAME", "", true, false));
    TcvIndexTag* tag = ndx.TagAt(0);
    EXPECT_EQ(tag->FormatName, "NDX");
    EXPECT_EQ(tag->StrWidth, 1);
    // An entry is 4 bytes of child page, 4 of record number and the key: 8 + 10 = 18, rounded up
    // to 20. Behind the 4-byte count a page has 508 bytes, so 508 / 20 gives 25 entries.
    cvindextest::ExpectKeyShape(*tag, {'C', 10, 20, 25});
    EXPECT_EQ(tag->HeaderRef, 0);
    EXPECT_EQ(tag->RootPage, 1);
  }
  const auto b = cvtest::ReadFileBytes(Path());
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(Page(b, 0), HeaderBytes(1, 2, 10, 25, false, 20, false, "NAME"));
  // An empty tree is still a root: a leaf with a count of 0 at page 1.
  EXPECT_EQ(Page(b, 1), std::vector<uint8_t>(512, 0));
  EXPECT_TRUE(errors_.Reports().empty());

  // Opened again: the tag is named after the file.
  TcvNDXFile again(table.get(), "CARDECK", kShared);
  ASSERT_TRUE(again.Opened);
  ASSERT_EQ(again.TagCount(), 1);
  EXPECT_EQ(again.TagAt(0)->TagName, "CARDECK");
  EXPECT_EQ(again.TagAt(0)->KeyExpr, "NAME");
  EXPECT_EQ(again.PageCount, 2);
  // On an empty leaf the first read already answers 0, the sign for no entry.
  EXPECT_EQ(again.TagAt(0)->KeyRead(RecFirst), 0);
}

TEST_F(NDXTest, NumericAndDateKeySizes) {
  auto table = MakeTable();
  ASSERT_TRUE(Create(table.get(), "AMOUNT", true));
  auto b = cvtest::ReadFileBytes(Path());
  // Keys of 8 bytes make entries of 16, and 508 / 16 gives 31 to a page.
  EXPECT_EQ(Page(b, 0), HeaderBytes(1, 2, 8, 31, true, 16, true, "AMOUNT"));
  ASSERT_TRUE(Create(table.get(), "BORN"));
  b = cvtest::ReadFileBytes(Path());
  // The header has one mark for numbers and dates alike, so but for the unique byte and the
  // expression these bytes equal those of the AMOUNT index.
  EXPECT_EQ(Page(b, 0), HeaderBytes(1, 2, 8, 31, true, 16, false, "BORN"));
  TcvNDXFile ndx(table.get(), "CARDECK", kShared);
  ASSERT_TRUE(ndx.Opened);
  EXPECT_EQ(ndx.TagAt(0)->KeyType, 'D');  // the expression tells a date from a number
  EXPECT_EQ(ndx.TagAt(0)->EntrySize, 16);
}

TEST_F(NDXTest, SmallBuildBytes) {
  auto table = MakeTable(3);
  ASSERT_TRUE(Create(table.get(), "NAME"));
  const auto b = cvtest::ReadFileBytes(Path());
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(Page(b, 0), HeaderBytes(1, 2, 10, 25, false, 20, false, "NAME"));
  std::vector<uint8_t> leaf(512, 0);
  // The count takes the first 4 bytes of the page, and the entries follow from byte 4.
  leaf[0] = 3;
  // Records 3, 2, 1 hold NAME01, NAME02, NAME03.
  for (size_t i = 0; i < 3; ++i) {
    uint8_t* e = &leaf[4 + 20 * i];
    // The child pointer in front of the record number stays 0 in a leaf. The record is 3 - i
    // because the names run against the record numbers.
    cvbytes::PutU32LE(e + 4, uint32_t(3 - i));
    std::string key = Name(int(i) + 1);
    // Keys are padded with blanks to the key length; the 2 bytes left in the 20-byte entry stay
    // zero.
    key.resize(10, ' ');
    std::memcpy(e + 8, key.data(), 10);
  }
  EXPECT_EQ(Page(b, 1), leaf);
}

TEST_F(NDXTest, BuildOfSixtyRecordsBottomUp) {
  auto table = MakeTable(60);
  ASSERT_TRUE(Create(table.get(), "NAME"));
  const auto b = cvtest::ReadFileBytes(Path());
  // Leaves of 25, 25 and 10 at pages 1, 2, 3; the root at page 4.
  ASSERT_EQ(b.size(), 5u * 512);
  // The builder fills leaves one after the other and adds the level above them last, so the root
  // has the highest page number, and the page total of 5 includes the header.
  EXPECT_EQ(GetU32LE(&b[0]), 4u);
  EXPECT_EQ(GetU32LE(&b[4]), 5u);
  const size_t counts[] = {25, 25, 10};
  for (size_t p = 1; p <= 3; ++p) {
    EXPECT_EQ(GetU32LE(&b[p * 512]), counts[p - 1]) << p;
    EXPECT_EQ(GetU32LE(&b[p * 512 + 4]), 0u) << p;  // leaf: no child
  }
  const uint8_t* root = &b[4 * 512];
  // The count is the number of keys, one less than the number of children.
  EXPECT_EQ(GetU32LE(root), 2u);  // three entries, the last one the extra pointer
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* e = root + 4 + 20 * i;
    EXPECT_EQ(GetU32LE(e), i + 1);
    EXPECT_EQ(GetU32LE(e + 4), 0u);
    // Each root entry carries the last key of its child: NAME25, NAME50, and for i = 2, where 75
    // is more than 60, NAME60. The builder writes a key even beside the extra pointer, which the
    // count leaves out.
    std::string key = Name(int(25 * (i + 1) > 60 ? 60 : 25 * (i + 1)));
    key.resize(10, ' ');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 8), 10), key) << i;
  }
  TcvNDXFile ndx(table.get(), "CARDECK", kShared);
  ASSERT_TRUE(ndx.Opened);
  std::vector<int32_t> expect;
  for (int32_t r = 60; r >= 1; --r) expect.push_back(r);
  EXPECT_EQ(Walk(ndx.TagAt(0)), expect);
  EXPECT_EQ(WalkBack(ndx.TagAt(0)), expect);
  // Record i of 60 holds the name 61 - i, so NAME30 is in record 31.
  EXPECT_EQ(ndx.TagAt(0)->KeyFind(*MakeKey("NAME30")), 31);
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(NDXTest, TheTwentySixthEntrySplitsTheLeaf) {
  auto table = MakeTable();
  ASSERT_TRUE(Create(table.get(), "NAME"));
  {
    TcvNDXFile ndx(table.get(), "CARDECK", kShared);
    ASSERT_TRUE(ndx.Opened);
    // The table keeps bare pointers to its open indexes and passes each append on to them. The
    // list must be emptied before ndx goes out of scope, or the table would be left with a
    // dangling pointer.
    table->indexes = {&ndx};
    for (int i = 1; i <= 26; ++i) AppendRecord(*table, Name(i), 0, 0);
    table->indexes.clear();
  }
  const auto b = cvtest::ReadFileBytes(Path());
  // The first 13 entries went to the new page 2, 13 stayed on page 1; the new root is page 3.
  ASSERT_EQ(b.size(), 4u * 512);
  EXPECT_EQ(GetU32LE(&b[0]), 3u);
  EXPECT_EQ(GetU32LE(&b[4]), 4u);
  // The lower half moves to the new page while the upper half keeps the old one, so page 2 comes
  // before page 1 in key order. Page 2 starts with record 1 and page 1 with record 14.
  EXPECT_EQ(GetU32LE(&b[2 * 512]), 13u);
  EXPECT_EQ(GetU32LE(&b[2 * 512 + 4 + 4]), 1u);
  EXPECT_EQ(GetU32LE(&b[1 * 512]), 13u);
  EXPECT_EQ(GetU32LE(&b[1 * 512 + 4 + 4]), 14u);
  const uint8_t* root = &b[3 * 512];
  EXPECT_EQ(GetU32LE(root), 1u);
  EXPECT_EQ(GetU32LE(root + 4), 2u);
  // The key starts 12 bytes into the root: 4 of count, 4 of child page, 4 of record number. It is
  // the highest key below page 2. The next entry, at 4 + 20 = 24, is the extra pointer to page 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(root + 12), 10), "NAME13    ");
  EXPECT_EQ(GetU32LE(root + 24), 1u);
  TcvNDXFile ndx(table.get(), "CARDECK", kShared);
  std::vector<int32_t> expect;
  for (int32_t r = 1; r <= 26; ++r) expect.push_back(r);
  EXPECT_EQ(Walk(ndx.TagAt(0)), expect);
  EXPECT_EQ(WalkBack(ndx.TagAt(0)), expect);
  EXPECT_TRUE(errors_.Reports().empty());
}

// Records 1 and 4 hold B, and 2, 3 and 5 hold A. A new key goes behind the equal ones already
// there, so here equal keys stay in the order in which they were added.
TEST_F(NDXTest, EqualKeysGoBehindTheirEquals) {
  auto table = MakeTable();
  AppendRecord(*table, "B", 0, 0);
  AppendRecord(*table, "A", 0, 0);
  ASSERT_TRUE(Create(table.get(), "NAME"));
  TcvNDXFile ndx(table.get(), "CARDECK", kShared);
  table->indexes = {&ndx};
  AppendRecord(*table, "A", 0, 0);
  AppendRecord(*table, "B", 0, 0);
  AppendRecord(*table, "A", 0, 0);
  table->indexes.clear();
  EXPECT_EQ(Walk(ndx.TagAt(0)), (std::vector<int32_t>{2, 3, 5, 1, 4}));
  EXPECT_FALSE(ndx.RecNoOrdered);
}

// As text, "-1.50", "0" and "2" could sort in another way than as numbers. The walk -1.5, 0, 2
// gives records 2, 3, 1 and shows that the values are compared.
TEST_F(NDXTest, NumbersAndDatesSortByValue) {
  auto table = MakeTable();
  AppendRecord(*table, "X", 2, 0);
  AppendRecord(*table, "Y", -1.5L, 2451545);
  AppendRecord(*table, "Z", 0, 2451000);
  ASSERT_TRUE(Create(table.get(), "AMOUNT"));
  {
    TcvNDXFile ndx(table.get(), "CARDECK", kShared);
    EXPECT_EQ(Walk(ndx.TagAt(0)), (std::vector<int32_t>{2, 3, 1}));
    EXPECT_EQ(ndx.TagAt(0)->KeyFind(*MakeKey("-1.50")), 2);
    EXPECT_EQ(ndx.TagAt(0)->KeyFind(*MakeKey("2")), 1);
    // KeyFind leaves the tag on the entry it found, so CurKey is the key of record 1 here.
    EXPECT_EQ(ndx.TagAt(0)->KeyDisplayText(ndx.TagAt(0)->CurKey), "2");
  }
  // The stored doubles.
  const auto b = cvtest::ReadFileBytes(Path());
  // Entries of 16 bytes start at byte 4 of page 1 with the key 8 bytes in. On disk the keys are
  // plain little-endian doubles, unlike the form used for comparing in memory.
  EXPECT_EQ(cvbytes::GetF64LE(&b[512 + 4 + 8]), -1.5);
  EXPECT_EQ(cvbytes::GetF64LE(&b[512 + 4 + 16 + 8]), 0.0);
  EXPECT_EQ(cvbytes::GetF64LE(&b[512 + 4 + 32 + 8]), 2.0);
  // No date after every date, also when added later.
  ASSERT_TRUE(Create(table.get(), "BORN"));
  TcvNDXFile ndx(table.get(), "CARDECK", kShared);
  table->indexes = {&ndx};
  AppendRecord(*table, "W", 0, 2451001);
  table->indexes.clear();
  TcvIndexTag* tag = ndx.TagAt(0);
  // Record 1 has no date and stays last, though record 4, added later, has day 2451001 and goes
  // between 2451000 and 2451545.
  EXPECT_EQ(Walk(tag), (std::vector<int32_t>{3, 4, 2, 1}));
  EXPECT_EQ(tag->KeyRead(RecLast), 1);
  // The entry without a date is a real entry, with a record number but an empty display text.
  EXPECT_EQ(tag->KeyDisplayText(tag->CurKey), "");
  EXPECT_EQ(tag->KeyRead(RecFirst), 3);
  EXPECT_EQ(tag->KeyDisplayText(tag->CurKey), "1998-07-05");
}

// In memory a number becomes a string of bytes whose plain byte order is the order of the values,
// so text and numeric keys can be compared in the same way.
TEST_F(NDXTest, InMemoryKeyForms) {
  auto table = MakeTable();
  ASSERT_TRUE(Create(table.get(), "AMOUNT"));
  TcvNDXFile ndx(table.get(), "CARDECK", kShared);
  TcvIndexTag* tag = ndx.TagAt(0);
  // Runs a text through the tag's own conversion. It reads the tag's key type, key length and
  // collation at each call, which is why the changes to the tag further down alter its results.
  auto form = [&](const std::string& text) {
    TcvIndexKey k;
    k.SetKeyText(text);
    tag->KeyToIndexForm(k);
    return std::string(k.View());
  };
  // Big-endian, sign bit set for positive values, trailing zero bytes dropped.
  EXPECT_EQ(form("0"), "\x80");
  EXPECT_EQ(form("-0.00"), "\x80");
  // The double 2.0 is 40 00 and six more zero bytes; with the sign bit set it starts with C0, and
  // the zeros behind it are dropped.
  EXPECT_EQ(form("   2.00"), "\xC0");
  // The double -1.5 is BF F8 and six zero bytes. A negative value has all its bits inverted,
  // giving 40 07 and six FF, so larger negative amounts sort lower and all of them below zero's
  // 80.
  EXPECT_EQ(form("-1.5"), std::string("\x40\x07\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  EXPECT_EQ(form("abc"), "\x80");  // no number: 0
  EXPECT_EQ(form(""), "\x80");
  EXPECT_LT(form("-1.5"), form("0"));
  EXPECT_LT(form("0"), form("2"));
  EXPECT_LT(form("2"), form("1000"));
  // A key of type N that starts with '~' is no number; of type D it is no date.
  EXPECT_EQ(form("~"), "\x80");
  tag->KeyType = 'D';
  // A missing date is held as 1.0E100, far above any day number, which puts it behind all real
  // dates. The trailing zero bytes have to go here too, because the tag's form drops them.
  std::string noDate = cvkeys::DoubleToForm(1.0E100);
  while (noDate.back() == '\0') noDate.pop_back();
  EXPECT_EQ(form("~"), noDate);
  char type = 'D';
  // An empty date becomes a tilde padded to the 8 characters of a date text, which the conversion
  // then takes for no date.
  EXPECT_EQ(tag->DateToKeyText("", type), "~       ");
  // Text keys: trailing blanks go; the general collation upper-cases.
  tag->KeyType = 'C';
  tag->KeyLength = 10;
  EXPECT_EQ(form("abc   "), "abc");
  ndx.CollateGeneral = true;
  EXPECT_EQ(form("abc   "), "ABC");
}

// The header has no place for a condition or a direction: the bytes equal those of a plain NAME
// index. The walk 5 to 1 is ascending by key, as record 5 holds NAME01.
TEST_F(NDXTest, DescendingAndForAreIgnored) {
  auto table = MakeTable(5);
  ASSERT_TRUE(Create(table.get(), "NAME", false, "LIVE", false));
  const auto b = cvtest::ReadFileBytes(Path());
  EXPECT_EQ(Page(b, 0), HeaderBytes(1, 2, 10, 25, false, 20, false, "NAME"));
  TcvNDXFile ndx(table.get(), "CARDECK", kShared);
  EXPECT_FALSE(ndx.TagAt(0)->Descending);
  EXPECT_FALSE(ndx.TagAt(0)->HasFor);
  EXPECT_EQ(Walk(ndx.TagAt(0)), (std::vector<int32_t>{5, 4, 3, 2, 1}));
}

TEST_F(NDXTest, UniqueKeepsTheFirstRecordOfAKey) {
  auto table = MakeTable();
  for (const char* n : {"B", "A", "B", "A", "C"}) AppendRecord(*table, n, 0, 0);
  ASSERT_TRUE(Create(table.get(), "NAME", true));
  TcvNDXFile ndx(table.get(), "CARDECK", kShared);
  EXPECT_TRUE(ndx.TagAt(0)->Unique);
  // Records 3 and 4 repeat B and A and get no entry, in the build as in later upkeep, where record
  // 6 repeats A and only record 7 comes in.
  EXPECT_EQ(Walk(ndx.TagAt(0)), (std::vector<int32_t>{2, 1, 5}));
  table->indexes = {&ndx};
  AppendRecord(*table, "A", 0, 0);
  AppendRecord(*table, "D", 0, 0);
  table->indexes.clear();
  EXPECT_EQ(Walk(ndx.TagAt(0)), (std::vector<int32_t>{2, 1, 5, 7}));
}

TEST_F(NDXTest, OtherProgramsUniqueMark) {
  auto table = MakeTable(3);
  ASSERT_TRUE(Create(table.get(), "NAME"));
  auto b = cvtest::ReadFileBytes(Path());
  // New files carry 1 in this byte; 0x40 has to count as unique too, so the reader must not test
  // for 1 alone.
  b[23] = 0x40;
  cvtest::WriteFileBytes(Path(), b);
  TcvNDXFile ndx(table.get(), "CARDECK", kShared);
  EXPECT_TRUE(ndx.TagAt(0)->Unique);
}

TEST_F(NDXTest, GeneralCollationBuildsUpperCaseKeys) {
  auto table = MakeTable();
  for (const char* n : {"b", "A", "a", "C"}) AppendRecord(*table, n, 0, 0);
  {
    TcvNDXFile ndx(table.get(), "CARDECK", cvindex::kCreateMode);
    // Has to be set before CreateTag, since the build turns the keys to upper case as it writes
    // them.
    ndx.CollateGeneral = true;
    ASSERT_TRUE(ndx.CreateTag("CARDECK", "NAME", "", true, false));
    // The built keys and the keys of the creating object agree.
    EXPECT_EQ(ndx.TagAt(0)->KeyFind(*MakeKey("b")), 1);
  }
  const auto b = cvtest::ReadFileBytes(Path());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[512 + 4 + 8]), 1), "A");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[512 + 4 + 20 * 2 + 8]), 1), "B");
  TcvNDXFile ndx(table.get(), "CARDECK", kShared);
  // "A" and "a" are now equal keys and stay in record order, 2 before 3. Walking follows the
  // stored order, so this object gives it without the collation being set.
  EXPECT_EQ(Walk(ndx.TagAt(0)), (std::vector<int32_t>{2, 3, 1, 4}));
}

TEST_F(NDXTest, ZapLeavesAnEmptyRoot) {
  auto table = MakeTable(60);
  ASSERT_TRUE(Create(table.get(), "NAME"));
  {
    TcvNDXFile ndx(table.get(), "CARDECK", kShared);
    // Zap cuts the file from five pages to the header and one empty leaf, and the same object can
    // go on walking it.
    ndx.Zap();
    EXPECT_EQ(Walk(ndx.TagAt(0)), std::vector<int32_t>{});
  }
  const auto b = cvtest::ReadFileBytes(Path());
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(Page(b, 0), HeaderBytes(1, 2, 10, 25, false, 20, false, "NAME"));
  EXPECT_EQ(Page(b, 1), std::vector<uint8_t>(512, 0));
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(NDXTest, ReindexRebuildsFromPageOne) {
  auto table = MakeTable(60);
  ASSERT_TRUE(Create(table.get(), "NAME"));
  {
    TcvNDXFile ndx(table.get(), "CARDECK", kShared);
    table->indexes = {&ndx};
    // NAME00 to NAME29 land among the keys of full leaves and split them, which leaves part-filled
    // pages that a rebuild packs again.
    for (int i = 0; i < 30; ++i) AppendRecord(*table, Name(i), 0, 0);
    table->indexes.clear();
  }
  const auto grown = cvtest::ReadFileBytes(Path());
  {
    TcvNDXFile ndx(table.get(), "CARDECK", kShared);
    ndx.Reindex();
    EXPECT_EQ(Walk(ndx.TagAt(0)).size(), 90u);
  }
  const auto rebuilt = cvtest::ReadFileBytes(Path());
  EXPECT_LT(rebuilt.size(), grown.size());
  // The rebuild gives the bytes of a fresh build.
  ASSERT_TRUE(Create(table.get(), "NAME"));
  // Equal bytes mean that nothing of the old tree is left behind, neither in the header nor in
  // unused parts of the pages.
  EXPECT_EQ(rebuilt, cvtest::ReadFileBytes(Path()));
  // Without records the empty root of Zap stays.
  {
    // Without a table there are no records to take keys from, so Reindex ends at the empty root.
    TcvNDXFile ndx(nullptr, Path(), kShared);
    ASSERT_TRUE(ndx.Opened);
    ndx.Reindex();
  }
  const auto b = cvtest::ReadFileBytes(Path());
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(GetU32LE(&b[0]), 1u);
  EXPECT_EQ(Page(b, 1), std::vector<uint8_t>(512, 0));
  EXPECT_TRUE(errors_.Reports().empty());
}

TEST_F(NDXTest, CreateModeReplacesAnExistingFile) {
  auto table = MakeTable(60);
  ASSERT_TRUE(Create(table.get(), "NAME"));
  {
    TcvNDXFile ndx(table.get(), "CARDECK", cvindex::kCreateMode);
    ASSERT_TRUE(ndx.Opened);
    EXPECT_EQ(ndx.TagCount(), 0);
  }
  // Create mode empties the file as soon as it is opened, even when no tag follows.
  EXPECT_EQ(cvtest::ReadFileBytes(Path()).size(), 0u);
  // A file without its header is no index.
  TcvNDXFile ndx(table.get(), "CARDECK", kShared);
  EXPECT_FALSE(ndx.Opened);
  EXPECT_TRUE(ndx.BadIndex);
}

TEST_F(NDXTest, Refusals) {
  auto table = MakeTable(2);
  {
    TcvNDXFile ndx(table.get(), "CARDECK", cvindex::kCreateMode);
    // An expression that names no field is refused before anything is written: no tag is added and
    // the file stays at 0 bytes.
    EXPECT_FALSE(ndx.CreateTag("CARDECK", "NOFIELD", "", true, false));
    EXPECT_EQ(ndx.TagCount(), 0);
  }
  EXPECT_EQ(cvtest::ReadFileBytes(Path()).size(), 0u);
  {
    TcvNDXFile ndx(table.get(), "CARDECK", cvindex::kCreateMode);
    // The expression is longer than the 488 bytes that the header has behind byte 24.
    EXPECT_FALSE(ndx.CreateTag("CARDECK", std::string(500, 'A'), "", true, false));
  }
  EXPECT_FALSE(errors_.Reports().empty());
  // Missing file.
  TcvNDXFile missing(table.get(), "NOTHERE", kShared);
  EXPECT_FALSE(missing.Opened);
  // BadIndex is kept for a file that is there but cannot be read as an index; a missing file only
  // fails to open.
  EXPECT_FALSE(missing.BadIndex);
}

TEST_F(NDXTest, TheFactoryAndTheTableHandlerKnowNDX) {
  auto table = MakeTable();
  // The extension picks the class, and the caller gets an object already open in create mode.
  auto file = cvindexformat::MakeIndexFile(".NDX", table.get(), Path("NEW.NDX"), cvindex::kCreateMode);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Opened);
  EXPECT_EQ(file->ObjType, otNDXFile);
}

// ---------------------------------------------------------------- Damage

class NDXDamageTest : public NDXTest {
 protected:
  // A valid file over 60 records (three leaves and a root), as bytes.
  std::vector<uint8_t> GoodFile() {
    // The table is kept in the fixture because OpenAndWalk needs it to open the index after this
    // returns. Each call builds table and index anew, so damage from an earlier step never carries
    // over.
    table_ = MakeTable(60);
    EXPECT_TRUE(Create(table_.get(), "NAME"));
    return cvtest::ReadFileBytes(Path());
  }
  // Opens the bytes, walks both ways and seeks; answers the entries seen, -1 when refused.
  int OpenAndWalk(const std::vector<uint8_t>& bytes) {
    // Counts the entries of both directions together, so the undamaged file gives 2 * 60 = 120.
    // The limits end a walk that a damaged page chain might keep going. The seek's result is left
    // unchecked; it is there to run the search over the same pages.
    cvtest::WriteFileBytes(Path(), bytes);
    TcvNDXFile ndx(table_.get(), "CARDECK", kShared);
    if (!ndx.Opened) {
      EXPECT_TRUE(ndx.BadIndex);
      return -1;
    }
    TcvIndexTag* tag = ndx.TagAt(0);
    int seen = 0;
    for (int32_t r = tag->KeyRead(RecFirst); r != 0 && seen < 10000; r = tag->KeyRead(RecNext)) ++seen;
    for (int32_t r = tag->KeyRead(RecLast); r != 0 && seen < 20000; r = tag->KeyRead(RecPrevious)) ++seen;
    tag->KeyFind(*MakeKey("NAME30"));
    return seen;
  }
  // True only when something was reported and every report carries the code for a bad index file.
  // Callers clear the recorder after GoodFile, so only the damaged file counts.
  bool Reported2112() const {
    for (const auto& r : errors_.Reports())
      if (r.Code != ecBadIndexFile) return false;
    return !errors_.Reports().empty();
  }
  std::unique_ptr<KeyTable> table_;
};

TEST_F(NDXDamageTest, CountLargerThanAPage) {
  for (uint16_t count : {uint16_t(26), uint16_t(1000), uint16_t(0x8000)}) {
    auto b = GoodFile();
    // Page 2 is the middle leaf. Even 26, one more than fits, makes it unreadable as a whole; its
    // 25 entries are passed over and 25 + 10 = 35 remain each way.
    cvbytes::PutU16LE(&b[2 * 512], count);
    errors_.Clear();
    EXPECT_EQ(OpenAndWalk(b), 2 * 35) << count;  // pages 1 and 3, both ways
    EXPECT_TRUE(Reported2112()) << count;
  }
  // An interior page whose count leaves no room for its extra pointer.
  auto b = GoodFile();
  // As a leaf count 25 would fit, but an interior page needs one entry more than its count, and a
  // 26th does not fit. With the root unreadable no leaf can be reached.
  cvbytes::PutU16LE(&b[4 * 512], 25);
  errors_.Clear();
  EXPECT_EQ(OpenAndWalk(b), 0);
  EXPECT_TRUE(Reported2112());
}

TEST_F(NDXDamageTest, ChildBeyondTheFile) {
  auto b = GoodFile();
  // This is the child pointer of the root's first entry. Leaf 1 is lost and the walk goes on with
  // the other two.
  cvbytes::PutU32LE(&b[4 * 512 + 4], 100000);
  errors_.Clear();
  EXPECT_EQ(OpenAndWalk(b), 2 * 35);
  EXPECT_TRUE(Reported2112());
  // The root itself beyond the file.
  b = GoodFile();
  // A root page past the end of the file does not stop the file from opening; the damage is
  // reported when the tree is read, and the walk finds nothing.
  cvbytes::PutU32LE(&b[0], 77);
  errors_.Clear();
  EXPECT_EQ(OpenAndWalk(b), 0);
  EXPECT_TRUE(Reported2112());
}

TEST_F(NDXDamageTest, LoopsOfPages) {
  // The root's first child is the root itself.
  auto b = GoodFile();
  // A page that is its own ancestor would send the descent round for ever. The loop is reported
  // and that child passed over, which costs the 25 entries of leaf 1.
  cvbytes::PutU32LE(&b[4 * 512 + 4], 4);
  errors_.Clear();
  EXPECT_EQ(OpenAndWalk(b), 2 * 35);
  EXPECT_TRUE(Reported2112());
  // Its extra pointer too.
  b = GoodFile();
  // The third root entry is at 4 + 2 * 20. The file was built again, so only this pointer is
  // wrong, and the last leaf with its 10 entries is lost: 50 remain each way.
  cvbytes::PutU32LE(&b[4 * 512 + 4 + 40], 4);
  errors_.Clear();
  EXPECT_EQ(OpenAndWalk(b), 2 * 50);
  EXPECT_TRUE(Reported2112());
}

TEST_F(NDXDamageTest, BadHeadersAreRefused) {
  const auto good = GoodFile();
  // Each case spoils one header field of a good file; width says how many bytes the value takes
  // there.
  struct Case {
    size_t offset;
    uint32_t value;
    int width;
  } cases[] = {
      {0, 0, 4},            // root page 0: the header
      {0, 0x80000000u, 4},  // root page beyond any offset
      {12, 0, 2},           // key length 0
      {18, 8, 2},           // entry size smaller than key and pointers
      {18, 400, 2},         // one key per page: pages could not branch
      {14, 1, 2},           // one key per page
      {16, 1, 2},           // numeric with a key length of 10
      {24, 0, 1},           // no key expression
  };
  for (const Case& c : cases) {
    auto b = good;
    if (c.width == 1) b[c.offset] = uint8_t(c.value);
    if (c.width == 2) cvbytes::PutU16LE(&b[c.offset], uint16_t(c.value));
    if (c.width == 4) cvbytes::PutU32LE(&b[c.offset], c.value);
    // Header fields that the page arithmetic depends on are checked at opening, so these files are
    // refused rather than read in part.
    EXPECT_EQ(OpenAndWalk(b), -1) << c.offset;
  }
  // A larger MaxKeys than a page holds is cut to what it holds.
  auto b = good;
  // A count of 300 would reach far past the page; 508 / 20 sets the limit of 25.
  cvbytes::PutU16LE(&b[14], 300);
  cvtest::WriteFileBytes(Path(), b);
  {
    TcvNDXFile ndx(table_.get(), "CARDECK", kShared);
    ASSERT_TRUE(ndx.Opened);
    EXPECT_EQ(ndx.TagAt(0)->MaxKeys, 25);
  }
  // Truncated files: refused, or opened with whatever is readable.
  for (size_t size : {size_t(0), size_t(20), size_t(100), size_t(600), size_t(1100), good.size() - 100}) {
    errors_.Clear();
    // A refusal gives -1 and passes as well. What must not happen is more entries than the 60 of
    // the whole file, counted both ways.
    EXPECT_LE(OpenAndWalk(std::vector<uint8_t>(good.begin(), good.begin() + long(size))), 60 * 2) << size;
  }
}

TEST_F(NDXDamageTest, LeafEntriesWithoutRecord) {
  auto b = GoodFile();
  // The record number of the fourth entry on page 1. KeyRead answers 0 for the end of the walk, so
  // an entry with record 0 cannot be passed on; the whole leaf is left out, not just that entry.
  cvbytes::PutU32LE(&b[1 * 512 + 4 + 20 * 3 + 4], 0);
  errors_.Clear();
  EXPECT_EQ(OpenAndWalk(b), 2 * 35);
  EXPECT_TRUE(Reported2112());
}

TEST_F(NDXDamageTest, RandomCorruptionNeverCrashes) {
  const auto good = GoodFile();
  // The fixed seed gives the same damage in every run, so a failing round can be repeated.
  std::mt19937 rng(17);
  for (int round = 0; round < 200; ++round) {
    auto b = good;
    cvtest::FlipRandomBits(b, rng, 8);
    // The number of entries is not checked, as a flipped bit may hit a key, a pointer or an unused
    // byte. The test is that each round comes to an end, and that a refused file is marked as bad.
    OpenAndWalk(b);
  }
}

// Upkeep on a damaged file reports and goes on; closing writes nothing out of the file's bounds.
TEST_F(NDXDamageTest, UpkeepOnADamagedFile) {
  auto b = GoodFile();
  // The child pointer of the root's second entry, so leaf 2, with NAME26 to NAME50, cannot be
  // reached.
  cvbytes::PutU32LE(&b[4 * 512 + 4 + 20], 100000);
  cvtest::WriteFileBytes(Path(), b);
  errors_.Clear();
  {
    TcvNDXFile ndx(table_.get(), "CARDECK", kShared);
    ASSERT_TRUE(ndx.Opened);
    table_->indexes = {&ndx};
    // Names up to NAME25 belong to the first leaf, while NAME26 to NAME39 lead to the broken
    // pointer. AppendRecord expects each append to the table to succeed all the same.
    for (int i = 0; i < 40; ++i) AppendRecord(*table_, Name(i % 70), 0, 0);
    table_->indexes.clear();
  }
  EXPECT_TRUE(Reported2112());
}

}  // namespace
