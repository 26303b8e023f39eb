// MDX files: the bytes of new files, tags, builds and deletions; key forms;
// damaged files.
#include "engine/index/mdxfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/index/mdxkeys.h"
#include "engine/storage/fileservices.h"
#include "tests/index/support.h"
#include "tests/support/testing.h"

using cvbytes::GetU16LE;
using cvbytes::GetU32LE;
using cvindextest::KeyTable;
using cvindextest::MakeKey;

namespace {

// Opens an index that must already be there: a missing file is not created in this mode, and two
// objects can hold the same file at once, as the lock test does.
constexpr uint8_t kShared = 0x42;

// Gives two upper-case digits for a byte, high half first. The loop variable is unsigned because a
// plain char of 0x80 or more could be negative and index before the digit table.
std::string Hex(std::string_view s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// Gives each test its own directory, a card table and a recorder for reported errors. Tests create
// the table before the index object, which is handed a raw pointer to it, so the index is
// destroyed first. Byte checks read the file after the index object's scope has ended.
class MDXTest : public testing::Test {
 protected:
  // CARDECK.DBF with NAME C(30), AMOUNT N(10,2), BORN D.
  std::unique_ptr<KeyTable> MakeTable(int records = 0) {
    auto t = cvindextest::OpenCardTable(dir_.File("CARDECK.DBF"), 30, 10);
    // Record i carries number i in its name, NAME01, NAME02 and so on, so ascending NAME order
    // equals record order and tests can compare walks with plain record numbers.
    for (int i = 1; i <= records; ++i) cvindextest::AppendCard(*t, i, i);
    return t;
  }
  std::string MdxPath() const { return dir_.File("CARDECK.MDX"); }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

// Compares a new file byte for byte with an expected image. A stray non-zero byte in the padding
// or in the empty tag table fails too.
TEST_F(MDXTest, NewFileHeader) {
  auto table = MakeTable();
  EXPECT_FALSE(table->HasProductionIndex);
  {
    TcvMDXFile mdx(table.get(), "CARDECK", cvindex::kCreateMode);
    ASSERT_TRUE(mdx.Opened);
    EXPECT_EQ(mdx.ObjType, otMDXFile);
    EXPECT_EQ(mdx.TagCount(), 0);
    EXPECT_EQ(mdx.FileName, "CARDECK.MDX");
  }
  EXPECT_TRUE(table->HasProductionIndex);
  // The table is closed before its bytes are read, so the production index flag, bit 0 of header
  // byte 28, is checked in the file and not just in the object.
  table->Close();
  const auto dbf = cvtest::ReadFileBytes(dir_.File("CARDECK.DBF"));
  EXPECT_EQ(dbf[28] & 1, 1);

  const auto b = cvtest::ReadFileBytes(MdxPath());
  ASSERT_EQ(b.size(), 2048u);
  const cvfs::Date today = cvfs::Today();
  // 2048 bytes are a 512-byte header plus the tag table of 48 entries of 32 bytes: 512 + 1536.
  std::vector<uint8_t> expect(2048, 0);
  expect[0] = 2;
  // The date is stored twice, at 1 to 3 and at 44 to 46, with the year cut to two digits: 2031
  // would give 31.
  expect[1] = expect[44] = uint8_t(today.Year % 100);
  expect[2] = expect[45] = uint8_t(today.Month);
  expect[3] = expect[46] = uint8_t(today.Day);
  std::memcpy(&expect[4], "CARDECK", 7);
  expect[20] = 2;
  // The block size, low byte first: 00 04 is 0x0400, or 1024 bytes, which is the two 512-byte
  // pages counted at byte 20.
  expect[22] = 0x00;
  expect[23] = 0x04;
  expect[24] = 1;
  expect[25] = 48;
  expect[26] = 32;
  // The next free page, counted in units of 512 bytes: 2048 / 512 = 4.
  expect[32] = 4;
  EXPECT_EQ(b, expect);
  EXPECT_TRUE(errors_.Reports().empty());
}

// With no records a tag still takes two blocks: its header at page 4 (byte 2048) and an empty root
// at page 6 (byte 3072). The file grows to 4096 bytes and the next free page becomes 8. The name
// is given in lower case and stored in upper case.
TEST_F(MDXTest, TagOnEmptyTable) {
  auto table = MakeTable();
  {
    TcvMDXFile mdx(table.get(), "CARDECK.MDX", cvindex::kCreateMode);
    ASSERT_TRUE(mdx.CreateTag("name", "NAME", "", true, false));
    ASSERT_EQ(mdx.TagCount(), 1);
    TcvIndexTag* tag = mdx.TagAt(0);
    EXPECT_EQ(tag->TagName, "NAME");
    // Type, key length, entry size and keys per page. An entry is a 4-byte reference plus the
    // 30-byte key, 34 in all, rounded up to 36 so that entries stay on 4-byte bounds.
    cvindextest::ExpectKeyShape(*tag, {'C', 30, 36, 27});
    EXPECT_EQ(tag->HeaderRef, 4);
    EXPECT_EQ(tag->RootPage, 6);
  }
  const auto b = cvtest::ReadFileBytes(MdxPath());
  ASSERT_EQ(b.size(), 4096u);
  EXPECT_EQ(GetU16LE(&b[28]), 1);
  EXPECT_EQ(GetU32LE(&b[32]), 8u);
  // Tag table: entry 0's link, entry 1.
  EXPECT_EQ(b[512 + 17], 1);
  // Entry 0 serves only as the start of the links, so the first tag sits in entry 1, at 512 + 32 =
  // 544.
  const uint8_t* e = &b[544];
  EXPECT_EQ(GetU32LE(e), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 4)), "NAME");
  EXPECT_EQ(e[17], 0);
  EXPECT_EQ(e[19], 2);
  EXPECT_EQ(e[20], 'C');
  // The remaining bytes must be zero. The bytes left out are those compared above: the low byte of
  // the header page number, the four letters of the name, and bytes 19 and 20.
  for (size_t i = 0; i < 32; ++i)
    if (i != 0 && (i < 4 || i > 7) && i != 19 && i != 20) {
      EXPECT_EQ(e[i], 0) << i;
    }
  // Tag header block.
  std::vector<uint8_t> header(1024, 0);
  // Page numbers and sizes here fit in one byte, so setting the low byte is enough and the zeros
  // around it check the high bytes. The root page 6 is also the first page written, hence the same
  // value at 248.
  header[0] = 6;
  header[8] = 0x10;
  header[9] = 'C';
  header[12] = 30;
  header[14] = 27;
  header[18] = 36;
  std::memcpy(&header[24], "NAME", 4);
  header[246] = 1;
  header[248] = 6;
  header[252] = 6;
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 2048, b.begin() + 3072), header);
  // The empty root.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 3072, b.end()), std::vector<uint8_t>(1024, 0));
  EXPECT_TRUE(errors_.Reports().empty());
}

// Entry sizes are the key plus a 4-byte reference, rounded up to a multiple of 4: 12 gives 16, 8
// gives 12, 30 gives 36. The page capacities fit (1024 - 8) / size, rounded down, less one: 1016 /
// 16 = 63 gives 62, 1016 / 12 = 84 gives 83, 1016 / 36 = 28 gives 27.
TEST_F(MDXTest, SizesOfEachKeyType) {
  auto table = MakeTable();
  TcvMDXFile mdx(table.get(), "CARDECK", cvindex::kCreateMode);
  ASSERT_TRUE(mdx.CreateTag("NAME", "NAME", "", true, false));
  ASSERT_TRUE(mdx.CreateTag("AMOUNT", "AMOUNT", "", true, false));
  ASSERT_TRUE(mdx.CreateTag("BORN", "BORN", "", true, false));
  // Tags are kept in name order.
  ASSERT_EQ(mdx.TagCount(), 3);
  // Positions are looked up after the last CreateTag, because adding a tag can move the ones that
  // sort after it: NAME was made first and ends up third.
  const TcvIndexTag* amount = mdx.TagAt(0);
  const TcvIndexTag* born = mdx.TagAt(1);
  const TcvIndexTag* name = mdx.TagAt(2);
  EXPECT_EQ(amount->TagName, "AMOUNT");
  cvindextest::ExpectKeyShape(*amount, {'N', 12, 16, 62});
  cvindextest::ExpectKeyShape(*born, {'D', 8, 12, 83});
  cvindextest::ExpectKeyShape(*name, {'C', 30, 36, 27});
}

// 28 records are one more than a leaf holds, the smallest build that needs a second leaf and a
// root above it. Blocks are laid out in the order they are written: tag header at page 4, leaves
// at 6 and 8, root at 10, which makes 2048 + 4 * 1024 bytes.
TEST_F(MDXTest, BuildOf28Records) {
  auto table = MakeTable(28);
  {
    TcvMDXFile mdx(table.get(), "CARDECK", cvindex::kCreateMode);
    ASSERT_TRUE(mdx.CreateTag("NAME", "NAME", "", true, false));
    EXPECT_EQ(mdx.TagAt(0)->RootPage, 10);
  }
  const auto b = cvtest::ReadFileBytes(MdxPath());
  ASSERT_EQ(b.size(), 2048u + 4 * 1024);
  const uint8_t* h = &b[2048];
  EXPECT_EQ(GetU32LE(h), 10u);       // root
  EXPECT_EQ(GetU32LE(h + 248), 6u);  // first page written
  EXPECT_EQ(GetU32LE(h + 252), 10u);
  // Finds entry i of a block: pages count in 512 bytes, 8 bytes of block prefix come first, and
  // entries are 36 bytes apart. Entry 1 of page 10 is at 5120 + 8 + 36 = 5164.
  auto entry = [&](size_t page, size_t i) { return &b[page * 512 + 8 + 36 * i]; };
  // Full leaf of 27 at page 6, leaf of 1 at page 8, root at page 10.
  EXPECT_EQ(GetU32LE(&b[6 * 512]), 27u);
  EXPECT_EQ(GetU32LE(&b[6 * 512 + 4]), 0u);
  for (size_t i = 0; i < 27; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "NAME%02zu", i + 1);
    std::string key(name);
    // Text keys are padded with blanks to the key length of 30. The two zero bytes after that are
    // the filler that brings 4 + 30 up to 36.
    key.resize(30, ' ');
    key += std::string(2, '\0');
    EXPECT_EQ(GetU32LE(entry(6, i)), i + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry(6, i) + 4), 32), key);
  }
  // The slot after the last key of the full leaf has a zero reference. It starts at 8 + 27 * 36 =
  // 980, still inside the block, so room for it must remain even when the leaf is full.
  EXPECT_EQ(GetU32LE(entry(6, 27)), 0u);
  EXPECT_EQ(GetU32LE(&b[8 * 512]), 1u);
  // The second word of a block names the block written before it: 0 for the first leaf, 6 for the
  // second, 8 for the root.
  EXPECT_EQ(GetU32LE(&b[8 * 512 + 4]), 6u);
  EXPECT_EQ(GetU32LE(entry(8, 0)), 28u);
  EXPECT_EQ(GetU32LE(&b[10 * 512]), 1u);  // two entries, stored count 1
  EXPECT_EQ(GetU32LE(&b[10 * 512 + 4]), 8u);
  // A root entry pairs a child page with the highest key in that child: page 6 ends at NAME27,
  // page 8 at NAME28.
  EXPECT_EQ(GetU32LE(entry(10, 0)), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry(10, 0) + 4), 6), "NAME27");
  EXPECT_EQ(GetU32LE(entry(10, 1)), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry(10, 1) + 4), 6), "NAME28");
  // Progress calls of the build.
  const std::vector<int32_t> start = {-1, 1, 28};
  ASSERT_FALSE(table->status.empty());
  EXPECT_EQ(table->status.front(), start);
  EXPECT_EQ(table->status.back(), (std::vector<int32_t>{0, 0, 0}));
  // The sum is spelled out as two passes, each with an opening call, one call for each of the 28
  // records and a closing call: 60 in total.
  EXPECT_EQ(table->status.size(), 1 + 28 + 1 + 1 + 28 + 1u);

  // The built tag reads back in order, and seeks.
  TcvMDXFile mdx(table.get(), "CARDECK", kShared);
  ASSERT_TRUE(mdx.Opened);
  TcvIndexTag* tag = mdx.FindTag("name");
  ASSERT_NE(tag, nullptr);
  // The counter checks order and completeness together: it must match each record number read, and
  // ends at 29 only if 28 keys were seen.
  int32_t expect = 1;
  for (int32_t r = tag->KeyRead(RecFirst); r != 0; r = tag->KeyRead(RecNext)) EXPECT_EQ(r, expect++);
  EXPECT_EQ(expect, 29);
  // These two keys lie on either side of the leaf boundary, so the seeks go through both root
  // entries.
  EXPECT_EQ(tag->KeyFind(*MakeKey("NAME27")), 27);
  EXPECT_EQ(tag->KeyFind(*MakeKey("NAME28")), 28);
  // With exact matching off, a seek accepts a key that begins with the given text. NAME01 to
  // NAME09 do not begin with NAME1, so the first match is NAME10, record 10.
  table->exact = false;
  EXPECT_EQ(tag->KeyFind(*MakeKey("NAME1")), 10);
  EXPECT_TRUE(errors_.Reports().empty());
}

// Deletes one tag, reopens to see that the change reached the file, then deletes the other. With
// no tag left the file must shrink to its 2048-byte start, with the count at 0, the next free page
// back at 4 and the tag table cleared.
TEST_F(MDXTest, DeletingTheLastTag) {
  auto table = MakeTable(5);
  {
    TcvMDXFile mdx(table.get(), "CARDECK", cvindex::kCreateMode);
    ASSERT_TRUE(mdx.CreateTag("NAME", "NAME", "", true, false));
    ASSERT_TRUE(mdx.CreateTag("BORN", "BORN", "", true, false));
    EXPECT_FALSE(mdx.DeleteTag("NOSUCH"));
    EXPECT_TRUE(mdx.DeleteTag("born"));
    EXPECT_EQ(mdx.TagCount(), 1);
  }
  {
    TcvMDXFile mdx(table.get(), "CARDECK", kShared);
    ASSERT_EQ(mdx.TagCount(), 1);
    EXPECT_EQ(mdx.TagAt(0)->TagName, "NAME");
    EXPECT_TRUE(mdx.DeleteTag("NAME"));
  }
  const auto b = cvtest::ReadFileBytes(MdxPath());
  ASSERT_EQ(b.size(), 2048u);
  EXPECT_EQ(GetU16LE(&b[28]), 0);
  EXPECT_EQ(GetU32LE(&b[32]), 4u);
  EXPECT_EQ(b[512 + 17], 0);
  for (size_t i = 544; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;
}

// The refused calls must leave one report apiece, in call order, and no tag behind. The checks
// below index the reports by that order, so inserting a call means renumbering them.
TEST_F(MDXTest, Refusals) {
  auto table = MakeTable();
  TcvMDXFile mdx(table.get(), "CARDECK", cvindex::kCreateMode);
  EXPECT_FALSE(mdx.CreateTag("ELEVENCHARS", "NAME", "", true, false));
  EXPECT_FALSE(mdx.CreateTag("A", std::string(221, 'N'), "", true, false));
  EXPECT_FALSE(mdx.CreateTag("A", "NAME", std::string(262, 'X'), true, false));
  EXPECT_FALSE(mdx.CreateTag("", "NAME", "", true, false));
  EXPECT_FALSE(mdx.CreateTag("A", "NOSUCHFIELD", "", true, false));  // not evaluated: no tag left
  EXPECT_FALSE(mdx.CreateTag("A", "DELETED()", "", true, false));    // a logical key
  ASSERT_EQ(errors_.Reports().size(), 6u);
  EXPECT_EQ(errors_.Reports()[4].Code, ecBadExpression);
  EXPECT_EQ(errors_.Reports()[5].Code, ecBadIndexFile);
  EXPECT_EQ(errors_.Reports()[5].SubCode, scCreateTag);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(errors_.Reports()[size_t(i)].Code, ecBadIndexFile);
    EXPECT_EQ(errors_.Reports()[size_t(i)].SubCode, scCreateTag);
  }
  EXPECT_EQ(errors_.Reports()[3].Code, ecTagFieldEmpty);
  EXPECT_EQ(mdx.TagCount(), 0);
  // Ten characters are accepted where eleven were refused above. This tag counts as the first of
  // the 47, which is why the loop below starts at 1 and adds 46.
  EXPECT_TRUE(mdx.CreateTag("TENCHARSXX", "NAME", "", true, false));
  errors_.Clear();
  for (int i = 1; i < cvmdx::kMaxTags; ++i)
    ASSERT_TRUE(mdx.CreateTag("T" + std::to_string(i), "NAME", "", true, false)) << i;
  EXPECT_EQ(mdx.TagCount(), 47);
  // The limit of 47 comes from the tag table: 48 entries, with entry 0 taken by the start of the
  // links.
  EXPECT_FALSE(mdx.CreateTag("ONEMORE", "NAME", "", true, false));
  ASSERT_EQ(errors_.Reports().size(), 1u);
  EXPECT_EQ(errors_.Reports()[0].SubCode, scCreateTag);
  // Replacing a tag of a full file works.
  EXPECT_TRUE(mdx.CreateTag("T5", "BORN", "", true, false));
  EXPECT_EQ(mdx.TagCount(), 47);
}

// Fills the table to its last entry, 47, which ends at 512 + 48 * 32 = 2048, right where the first
// tag header may begin. Text and number keys alternate, and each tag must still return its three
// records after reopening.
TEST_F(MDXTest, FullTagTableReopens) {
  auto table = MakeTable(3);
  {
    TcvMDXFile mdx(table.get(), "CARDECK", cvindex::kCreateMode);
    for (int i = 1; i <= cvmdx::kMaxTags; ++i)
      ASSERT_TRUE(mdx.CreateTag("T" + std::to_string(i), i % 2 ? "NAME" : "AMOUNT", "", true, false));
  }
  TcvMDXFile mdx(table.get(), "CARDECK", kShared);
  ASSERT_TRUE(mdx.Opened);
  ASSERT_EQ(mdx.TagCount(), 47);
  for (int32_t i = 0; i < 47; ++i) {
    TcvIndexTag* tag = mdx.TagAt(i);
    int n = 0;
    for (int32_t r = tag->KeyRead(RecFirst); r != 0; r = tag->KeyRead(RecNext)) ++n;
    EXPECT_EQ(n, 3) << tag->TagName;
  }
  EXPECT_TRUE(errors_.Reports().empty());
}

// ---------------------------------------------------------------- Key forms

TEST(MDXKeys, NumberForms) {
  // A form is a byte string whose plain comparison gives numeric order. Equal values must give
  // equal forms however they are written, or a seek for 1.5 would miss a key stored from 1.50.
  EXPECT_EQ(cvmdx::NumberTextToForm("1.50"), cvmdx::NumberTextToForm("1.5"));
  EXPECT_EQ(cvmdx::NumberTextToForm("  0.50"), cvmdx::NumberTextToForm(".5"));
  EXPECT_EQ(cvmdx::NumberTextToForm("-0.00"), cvmdx::NumberTextToForm("0"));
  // The sign leads the form, 1 for negative and 2 for positive, so negative values sort first
  // whatever digits follow.
  EXPECT_EQ(uint8_t(cvmdx::NumberTextToForm("-2")[0]), 1);
  EXPECT_EQ(uint8_t(cvmdx::NumberTextToForm("2")[0]), 2);
  // Numeric order, negative values included.
  const std::vector<std::string> ordered = {"-1E200", "-123.4", "-5", "-1.51", "-1.5", "-1", "-0.001", "0",    "1E-60",
                                            "0.001",  "0.5",    "1",  "1.5",   "1.51", "5",  "123.4",  "1E200"};
  // Checking neighbours is enough, since string order is transitive. The list holds the hard
  // cases: among negatives the larger magnitude comes first, and -1.51 must precede -1.5 although
  // its digits are longer.
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    const std::string a = cvmdx::NumberTextToForm(ordered[i]);
    const std::string b = cvmdx::NumberTextToForm(ordered[i + 1]);
    EXPECT_LT(a, b) << ordered[i] << " < " << ordered[i + 1];
  }
  // An invalid character gives zero.
  EXPECT_EQ(cvmdx::NumberTextToForm("12X"), cvmdx::NumberTextToForm("0"));
  // Round trip through the file form and back to text.
  for (const char* t :
       {"12.5", "-12.5", "0", "0.001", "-1E5", "123456789012345678901234", "-12345678901234567891234"}) {
    // The two long values have more digits than the 20 that fit in the file form. The excess must
    // already be gone from the form, or the trip through the file would not give it back
    // unchanged.
    const std::string form = cvmdx::NumberTextToForm(t);
    const cvmdx::Bcd bcd = cvmdx::FormToBcd(form);
    EXPECT_EQ(cvmdx::BcdToForm(bcd.data()), form) << t;
    // Page reads write the same form into a buffer of the longest size.
    uint8_t buffer[cvmdx::kLongestForm];
    // This overload writes into the caller's buffer and answers the length, which must equal what
    // the string version gives.
    const size_t n = cvmdx::BcdToForm(bcd.data(), buffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), n), form) << t;
  }
  // The first 20 digits end in 1, so no trailing zero is dropped. With the minus sign this fills
  // the longest form, the size that read buffers rely on.
  EXPECT_EQ(cvmdx::NumberTextToForm("-12345678901234567891234").size(), cvmdx::kLongestForm);
  EXPECT_EQ(cvmdx::FormToNumberText(cvmdx::NumberTextToForm("  -12.50")), "-12.5");
  // The zeros of 1200 are not kept as digits; the exponent puts them back when the text is made.
  EXPECT_EQ(cvmdx::FormToNumberText(cvmdx::NumberTextToForm("1200")), "1200");
  EXPECT_EQ(cvmdx::FormToNumberText(cvmdx::NumberTextToForm("0.05")), "0.05");
}

// The first byte is 0x34 plus the number of digits before the point: 12.50 gives 36, -2 gives 35
// and 0 gives 34. The digits start at the third byte, two to a byte, so a single 2 is stored as
// 20.
TEST(MDXKeys, BcdBytes) {
  size_t bad = 0;
  cvmdx::Bcd b = cvmdx::TextToBcd("  12.50", bad);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(b.data()), 4)), "36111250");
  b = cvmdx::TextToBcd("-2", bad);
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(b.data()), 3)), "358520");
  b = cvmdx::TextToBcd("0", bad);
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(b.data()), 3)), "340100");
  b = cvmdx::TextToBcd("1.2X", bad);
  // The place of the X, counted from zero.
  EXPECT_EQ(bad, 3u);
  // Exponents outside the byte saturate instead of wrapping.
  b = cvmdx::TextToBcd("1E300", bad);
  // 1E300 has 301 digits before the point, and 52 + 301 = 353 does not fit in a byte. Wrapping
  // would sort a huge number among small ones.
  EXPECT_EQ(b[0], 255);
  b = cvmdx::TextToBcd("1E-300", bad);
  EXPECT_EQ(b[0], 0);
  // What the file holds for a key: the significant digits.
  const cvmdx::Bcd stored = cvmdx::FormToBcd(cvmdx::NumberTextToForm("  12.50"));
  // TextToBcd keeps the written zero of 12.50 as a fourth digit, while the trip through the form
  // drops it. The second byte changes from 11 to 0D with the digit count.
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(stored.data()), 12)), "360D12500000000000000000");
  const cvmdx::Bcd negative = cvmdx::FormToBcd(cvmdx::NumberTextToForm("-2"));
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(negative.data()), 3)), "358520");
}

// Date keys are doubles turned into byte strings that compare in numeric order. Negative values
// need care, as their raw bit patterns sort by magnitude and would put -1 before -5.
TEST(MDXKeys, DateForms) {
  EXPECT_LT(cvmdx::DoubleToForm(2451545), cvmdx::DoubleToForm(2451546));
  EXPECT_LT(cvmdx::DoubleToForm(0), cvmdx::DoubleToForm(1));
  EXPECT_LT(cvmdx::DoubleToForm(-5), cvmdx::DoubleToForm(-1));
  EXPECT_LT(cvmdx::DoubleToForm(-1), cvmdx::DoubleToForm(0));
  // The text for a date left blank must give a value above real day numbers, so that such records
  // come last.
  EXPECT_LT(cvmdx::DoubleToForm(25657575), cvmdx::DoubleToForm(cvmdx::DateTextToValue("~")));
  // Halves and quarters are exact in binary, so comparing doubles for equality is sound here.
  EXPECT_EQ(cvmdx::FormToDouble(cvmdx::DoubleToForm(2451545.5)), 2451545.5);
  EXPECT_EQ(cvmdx::FormToDouble(cvmdx::DoubleToForm(-3.25)), -3.25);
  EXPECT_EQ(cvmdx::DateTextToValue(" 2451545"), 2451545.0);
  EXPECT_EQ(cvmdx::DateTextToValue(""), 0.0);
  EXPECT_EQ(cvmdx::DateTextToValue("x1"), 0.0);
}

// Positions the tag from the table's record instead of a seek. The tag is descending over 40
// records, so record 40 stands first and record 1 last, and the step after 17 leads to 16.
TEST_F(MDXTest, KeySyncFollowsTheTablesRecord) {
  auto table = MakeTable(40);
  TcvMDXFile mdx(table.get(), "CARDECK", cvindex::kCreateMode);
  ASSERT_TRUE(mdx.CreateTag("NAME", "NAME", "", false, false));
  TcvIndexTag* tag = mdx.TagAt(0);
  ASSERT_TRUE(table->GoTo(17));
  tag->KeySync(17, false);
  EXPECT_EQ(tag->CurKey.Ref, 17);
  EXPECT_EQ(tag->KeyRead(RecNext), 16);  // descending
  // The table's current record in the tag: mode 1 stands on it, flags from its place.
  ASSERT_TRUE(table->GoTo(40));
  tag->ResetPath(1);
  EXPECT_EQ(tag->CurKey.Ref, 40);
  // Standing on the first key already sets the beginning flag; no read past the edge is needed.
  // Record 1 does the same for the end flag.
  EXPECT_TRUE(tag->AtBOF);
  EXPECT_FALSE(tag->AtEOF);
  ASSERT_TRUE(table->GoTo(1));
  tag->ResetPath(1);
  EXPECT_EQ(tag->CurKey.Ref, 1);
  EXPECT_TRUE(tag->AtEOF);
  // Forcing resynchronises even when the record agrees.
  tag->KeySync(1, true);
  EXPECT_EQ(tag->CurKey.Ref, 1);
  EXPECT_TRUE(errors_.Reports().empty());
}

// Two index objects on one file stand for two users. The lock range is taken from the table's
// protocol, which is set before both objects are opened.
TEST_F(MDXTest, LockIndexByTheTablesProtocol) {
  auto table = MakeTable(3);
  { TcvMDXFile create(table.get(), "CARDECK", cvindex::kCreateMode); }
  table->SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
  TcvMDXFile a(table.get(), "CARDECK", kShared);
  TcvMDXFile b(table.get(), "CARDECK", kShared);
  ASSERT_TRUE(a.Opened && b.Opened);
  EXPECT_EQ(a.Disk->Protocol, uint8_t(TcvLokProtocol::DB4Lock));
  ASSERT_TRUE(a.LockIndex());
  // Two bytes starting at 0xEFFFFFFE, so the range covers 0xEFFFFFFE and 0xEFFFFFFF.
  EXPECT_EQ(a.Disk->LockOffset, 0xEFFFFFFFu - 1);
  EXPECT_EQ(a.Disk->LockLength, 2u);
  // Zero retry time makes the expected refusal immediate. The global is put back before the next
  // ASSERT, which could leave the test early and pass the changed value on to later tests.
  const uint16_t saved = cvLockRetrySeconds;
  cvLockRetrySeconds = 0;
  EXPECT_FALSE(b.LockIndex());
  cvLockRetrySeconds = saved;
  ASSERT_FALSE(errors_.Reports().empty());
  EXPECT_EQ(errors_.Reports().back().SubCode, scLockRegion);
  a.Disk->UnlockRange();
  EXPECT_TRUE(b.LockIndex());
  b.Disk->UnlockRange();
  // Without sharing there is nothing to lock.
  TcvMDXFile c(nullptr, MdxPath(), cvfs::fmReadWrite);
  EXPECT_TRUE(c.LockIndex());
}

// File names are trimmed of blanks and quotes, put in upper case and given the extension. Matching
// ignores case and directories with either kind of slash, but the extension counts.
TEST_F(MDXTest, NamesOfFilesAndTags) {
  auto table = MakeTable();
  TcvMDXFile mdx(table.get(), " \"cardeck\" ", cvindex::kCreateMode);
  ASSERT_TRUE(mdx.Opened);
  EXPECT_EQ(mdx.FileName, "CARDECK.MDX");
  EXPECT_TRUE(mdx.NameMatches("cardeck.mdx"));
  EXPECT_TRUE(mdx.NameMatches("C:\\DATA\\CARDECK.MDX"));
  EXPECT_TRUE(mdx.NameMatches("/some/where/Cardeck.Mdx"));
  EXPECT_FALSE(mdx.NameMatches("CARDECK.NDX"));
  ASSERT_TRUE(mdx.CreateTag("Name", "NAME", "", true, false));
  EXPECT_EQ(mdx.FindTag("nAmE"), mdx.TagAt(0));
  // Tag names match whole, not by their beginning, and positions outside the tag list give a null
  // pointer.
  EXPECT_EQ(mdx.FindTag("NAM"), nullptr);
  EXPECT_EQ(mdx.TagAt(1), nullptr);
  EXPECT_EQ(mdx.TagAt(-1), nullptr);
  // Opening a file that does not exist, without creating it.
  TcvMDXFile missing(table.get(), "NOSUCH", kShared);
  EXPECT_FALSE(missing.Opened);
  // A missing file is not a bad one: callers can tell the two apart by this flag.
  EXPECT_FALSE(missing.BadIndex);
}

// Keys through the expression evaluator, the tag lending its date form.
TEST_F(MDXTest, EvaluatedKeys) {
  const std::string path = dir_.File("PLAIN.DBF");
  cvindextest::WriteEmptyTable(path, {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}});
  TcvDBFFile table(path, 2);
  ASSERT_TRUE(table.OpenTable());
  // Amounts, days and the case of names are chosen so that the tags give different orders. Day 0
  // stands for no date.
  const struct {
    const char* name;
    double amount;
    int32_t day;
  } rows[] = {{"smith", -5, 2451600}, {"Adams", 12.5, 0}, {"baker", -0.5, 2451500}, {"Smith", 3, 2451545}};
  for (const auto& r : rows) {
    table.BlankRecord();
    table.PutTextByName("NAME", r.name);
    table.PutNumberByName("AMOUNT", r.amount);
    table.PutDateByName("BORN", r.day);
    ASSERT_TRUE(table.Append());
  }
  TcvMDXFile mdx(&table, "PLAIN", cvindex::kCreateMode);
  ASSERT_TRUE(mdx.CreateTag("UNAME", "UPPER(NAME)", "", true, false));
  ASSERT_TRUE(mdx.CreateTag("AMOUNT", "AMOUNT", "", true, false));
  ASSERT_TRUE(mdx.CreateTag("BORN", "BORN", "", true, false));
  ASSERT_TRUE(mdx.CreateTag("LIVE", "NAME", ".NOT.DELETED()", true, false));
  // Lists record numbers in tag order; KeyRead answers 0 at the end.
  auto walk = [](TcvIndexTag* tag) {
    std::vector<int32_t> out;
    for (int32_t r = tag->KeyRead(RecFirst); r != 0; r = tag->KeyRead(RecNext)) out.push_back(r);
    return out;
  };
  // Both Smiths become SMITH, and equal keys follow record number, 1 before 4. The seek below
  // therefore lands on record 1.
  EXPECT_EQ(walk(mdx.FindTag("UNAME")), (std::vector<int32_t>{2, 3, 1, 4}));
  EXPECT_EQ(mdx.FindTag("AMOUNT")->KeyType, 'N');
  // In value order: -5, -0.5, 3, 12.5.
  EXPECT_EQ(walk(mdx.FindTag("AMOUNT")), (std::vector<int32_t>{1, 3, 4, 2}));
  EXPECT_EQ(mdx.FindTag("BORN")->KeyType, 'D');
  EXPECT_EQ(walk(mdx.FindTag("BORN")), (std::vector<int32_t>{3, 4, 1, 2}));  // no date last
  EXPECT_EQ(mdx.FindTag("UNAME")->KeyFind(*MakeKey("SMITH")), 1);
  EXPECT_EQ(mdx.FindTag("AMOUNT")->KeyFind(*MakeKey("-0.50")), 3);
  EXPECT_EQ(mdx.FindTag("BORN")->KeyFind(*MakeKey(" 2451545")), 4);
  // Without UPPER the order is by character code, so Adams and Smith come before baker and smith.
  EXPECT_EQ(walk(mdx.FindTag("LIVE")), (std::vector<int32_t>{2, 4, 3, 1}));
  // Deleting a record takes it out of the FOR tag only.
  ASSERT_TRUE(table.GoTo(3));
  ASSERT_TRUE(table.DeleteRecord());
  // Brings the tags in line with record 3 after its deletion mark: it no longer passes the FOR
  // condition of LIVE, while UNAME has no condition and keeps it.
  mdx.UpdateAllTags(3, false);
  EXPECT_EQ(walk(mdx.FindTag("LIVE")), (std::vector<int32_t>{2, 4, 1}));
  EXPECT_EQ(walk(mdx.FindTag("UNAME")), (std::vector<int32_t>{2, 3, 1, 4}));
  for (const auto& r : errors_.Reports()) ADD_FAILURE() << r.Code << " " << r.SubCode << " " << r.Info;
}

TEST_F(MDXTest, DateKeyTextOfAnEmptyDate) {
  auto table = MakeTable();
  TcvMDXFile mdx(table.get(), "CARDECK", cvindex::kCreateMode);
  ASSERT_TRUE(mdx.CreateTag("BORN", "BORN", "", true, false));
  char type = 'D';
  // The tilde sorts after the digits and blanks of a day number, which puts empty dates last. A
  // real date becomes its day number, right-aligned in eight places.
  EXPECT_EQ(mdx.TagAt(0)->DateToKeyText("        ", type), "~       ");
  EXPECT_EQ(mdx.TagAt(0)->DateToKeyText("20000101", type), " 2451545");
}

// ---------------------------------------------------------------- Damage

class MDXDamageTest : public MDXTest {
 protected:
  // A valid file with one tag over 60 records (several leaves), as bytes.
  std::vector<uint8_t> GoodFile() {
    // At 27 keys to a leaf, 60 records need at least three leaves, so the root is a branch page
    // whose child references the tests can overwrite.
    table_ = MakeTable(60);
    {
      TcvMDXFile mdx(table_.get(), "CARDECK", cvindex::kCreateMode);
      // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
      // function that answers one.
      EXPECT_TRUE(mdx.CreateTag("NAME", "NAME", "", true, false));
    }
    return cvtest::ReadFileBytes(MdxPath());
  }
  // Opens the bytes and walks every tag both ways and seeks; answers the number of entries seen.
  int OpenAndWalk(const std::vector<uint8_t>& bytes) {
    // Answers -1 if the file is refused, otherwise the keys read in both directions, 120 for the
    // undamaged file. The limits on seen end walks that damaged links would keep going for ever.
    // The seek's result is ignored, since here it just has to return.
    cvtest::WriteFileBytes(MdxPath(), bytes);
    TcvMDXFile mdx(table_.get(), "CARDECK", kShared);
    if (!mdx.Opened) return -1;
    int seen = 0;
    for (int32_t i = 0; i < mdx.TagCount(); ++i) {
      TcvIndexTag* tag = mdx.TagAt(i);
      for (int32_t r = tag->KeyRead(RecFirst); r != 0 && seen < 10000; r = tag->KeyRead(RecNext)) ++seen;
      for (int32_t r = tag->KeyRead(RecLast); r != 0 && seen < 20000; r = tag->KeyRead(RecPrevious)) ++seen;
      tag->KeyFind(*MakeKey("NAME30"));
    }
    return seen;
  }
  std::unique_ptr<KeyTable> table_;
};

TEST_F(MDXDamageTest, CountLargerThanAPage) {
  auto b = GoodFile();
  // The root page number is the first word of the tag header at 2048. The word 8 bytes into the
  // root block is its first child, here taken as the leaf to damage.
  const uint32_t root = GetU32LE(&b[2048]);
  const size_t leaf = GetU32LE(&b[root * 512 + 8]);
  cvbytes::PutU32LE(&b[leaf * 512], 1000);
  errors_.Clear();
  // Zero or more means that the file still opened: this damage lies in a page and shows up in the
  // walk, as a report.
  EXPECT_GE(OpenAndWalk(b), 0);
  EXPECT_FALSE(errors_.Reports().empty());
  EXPECT_EQ(errors_.Reports()[0].Code, ecBadIndexFile);
}

TEST_F(MDXDamageTest, ChildBeyondTheFile) {
  auto b = GoodFile();
  const uint32_t root = GetU32LE(&b[2048]);
  // Page 100000 would start at byte 51,200,000, far beyond the end of this file.
  cvbytes::PutU32LE(&b[root * 512 + 8], 100000);
  errors_.Clear();
  EXPECT_GE(OpenAndWalk(b), 0);
  EXPECT_FALSE(errors_.Reports().empty());
}

// A descent through this root would come back to it without reaching a leaf, so the reader has to
// notice the loop and report it.
TEST_F(MDXDamageTest, LoopOfPages) {
  auto b = GoodFile();
  const uint32_t root = GetU32LE(&b[2048]);
  // The root's first child is the root itself.
  cvbytes::PutU32LE(&b[root * 512 + 8], root);
  errors_.Clear();
  EXPECT_GE(OpenAndWalk(b), 0);
  EXPECT_FALSE(errors_.Reports().empty());
}

// Each case changes one field of a fresh copy, so a refusal can be traced to that field. The width
// selects how many bytes are stored, low byte first. An entry size of 400 is refused because 1016
// / 400 gives 2, less one leaves a single key.
TEST_F(MDXDamageTest, BadHeadersAreRefused) {
  const auto good = GoodFile();
  struct Case {
    size_t offset;
    uint32_t value;
    int width;
  } cases[] = {
      {22, 0, 2},           // block size 0
      {20, 0, 2},           // pages per block 0
      {28, 200, 2},         // tag count beyond the table
      {544, 1, 4},          // tag header inside the file header
      {2048 + 9, 'X', 1},   // key type
      {2048 + 12, 0, 2},    // key length
      {2048 + 18, 2, 2},    // entry size smaller than the key
      {2048 + 18, 400, 2},  // one key per page: pages could not branch
  };
  for (const Case& c : cases) {
    auto b = good;
    if (c.width == 1) b[c.offset] = uint8_t(c.value);
    if (c.width == 2) cvbytes::PutU16LE(&b[c.offset], uint16_t(c.value));
    if (c.width == 4) cvbytes::PutU32LE(&b[c.offset], c.value);
    cvtest::WriteFileBytes(MdxPath(), b);
    TcvMDXFile mdx(table_.get(), "CARDECK", kShared);
    EXPECT_FALSE(mdx.Opened) << c.offset;
    EXPECT_TRUE(mdx.BadIndex) << c.offset;
  }
  // Truncated files: refused, or opened with whatever is readable.
  for (size_t size : {size_t(0), size_t(20), size_t(100), size_t(600), size_t(2100), size_t(3000), good.size() - 100}) {
    // The sizes cut the file in the header, the tag table, the tag header and the last block. A
    // refusal gives -1, and an opened file can yield no more than its 60 keys in each direction.
    EXPECT_LE(OpenAndWalk(std::vector<uint8_t>(good.begin(), good.begin() + long(size))), 60 * 2) << size;
  }
}

// The fixed seed makes the 150 damaged files the same in each run, so a failure can be repeated.
// Every round starts from the good bytes, and no result is compared: opening, walking and seeking
// just have to come back.
TEST_F(MDXDamageTest, RandomCorruptionNeverCrashes) {
  const auto good = GoodFile();
  std::mt19937 rng(11);
  for (int round = 0; round < 150; ++round) {
    auto b = good;
    cvtest::FlipRandomBits(b, rng, 8);
    OpenAndWalk(b);
  }
}

}  // namespace
