/*
 * Checks the table file object against images written to a temporary directory. The usual path is
 * Put, then the constructor, which reads the header, then OpenTable and GoTo, which fills
 * RecordBuffer; the field calls work on that buffer until Append or a write puts it into the file.
 * What was written is then mostly read back as bytes, so that the object is not its own witness.
 * Refusals are checked through the fixture's error recorder, and lock tests open two objects on
 * one file in shared mode, with the global retry time set to 0 where a refusal is expected.
 */
#include "engine/storage/dbffile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "engine/base/bytes.h"
#include "engine/base/object.h"
#include "engine/storage/dates.h"
#include "engine/storage/fileservices.h"
#include "tests/storage/dbf_images.h"
#include "tests/support/testing.h"

namespace {

using cvtest::FieldDef;
using cvtest::TableSpec;

constexpr uint8_t kShared = cvfs::fmReadWrite | cvfs::fmShareDenyNone;
// Without a sharing mode the lock calls succeed at once and lock nothing, so tests that are about
// locks open with kShared.
constexpr uint8_t kPlain = cvfs::fmReadWrite;

// NAME C10, AGE N5, PRICE N8.2, BORN D, OK L, NOTES M: R = 43.
TableSpec People() {
  // The three records differ on purpose, and many tests count on it: memo number 0, memo number 12
  // and a blank one; a true, a false and an undecided logical; and a deleted third record with
  // blank AGE and BORN. R is 1 + 10 + 5 + 8 + 8 + 1 + 10.
  TableSpec spec;
  spec.Version = 0x83;
  spec.Fields = {{"NAME", 'C', 10}, {"AGE", 'N', 5}, {"PRICE", 'N', 8, 2},
                 {"BORN", 'D', 8},  {"OK", 'L', 1},  {"NOTES", 'M', 10}};
  spec.Records = {std::string(" ") + "Ann       " + "   42" + "   12.50" + "20000101" + "T" + "         0",
                  std::string(" ") + "Bob       " + "    7" + "    1.00" + "19991231" + "F" + "        12",
                  std::string("*") + "Cy        " + "     " + "    0.00" + "        " + "?" + "          "};
  return spec;
}

// Sets the global lock retry time for one scope. The destructor puts the old value back even when
// a failing ASSERT leaves the test early.
class RetrySeconds {
 public:
  explicit RetrySeconds(uint16_t s) : saved_(cvLockRetrySeconds) { cvLockRetrySeconds = s; }
  ~RetrySeconds() { cvLockRetrySeconds = saved_; }

 private:
  uint16_t saved_;
};

class TableTest : public ::testing::Test {
 protected:
  // Writing to a name already used replaces that file, which the loops over many cases rely on.
  std::string Put(const std::string& name, const TableSpec& spec) {
    const std::string path = dir.File(name);
    cvtest::WriteFileBytes(path, cvtest::TableImage(spec));
    return path;
  }
  std::vector<uint8_t> Bytes(const std::string& path) { return cvtest::ReadFileBytes(path); }
  // Finds a report anywhere in the list and does not mind others beside it; tests that need
  // exactly one also check the size. The list grows until Clear, so an old report can satisfy a
  // later check.
  bool Reported(int32_t code, int32_t sub) const {
    for (const auto& r : errors.Reports())
      if (r.Code == code && r.SubCode == sub) return true;
    return false;
  }

  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
};

// A table that records the events it is sent.
class EventTable : public TcvDBFFile {
 public:
  using TcvDBFFile::TcvDBFFile;
  // Events sent while the base class is being constructed or destroyed do not arrive here, since
  // C++ does not call the override then. Tests clear the list just before the call whose events
  // they compare.
  bool Notify(int32_t event, int32_t value) override {
    Events.emplace_back(event, value);
    return true;
  }
  std::vector<std::pair<int32_t, int32_t>> Events;
};

// ---------------------------------------------------------------------------
// Opening

TEST_F(TableTest, ReadsHeaderAndDescriptors) {
  TcvDBFFile t(Put("people.dbf", People()), kPlain);
  ASSERT_EQ(t.ObjType, otDBFFile);
  // The constructor has read the whole header, yet the table counts as closed until OpenTable.
  EXPECT_EQ(t.State, fsClosed);
  EXPECT_TRUE(t.Closed);
  EXPECT_EQ(t.Version, 0x83);
  EXPECT_EQ(t.FieldCount, 6);
  // 32 bytes for each of the 6 descriptors, 32 for the fixed part and 1 for the terminator make
  // 225.
  EXPECT_EQ(t.HeaderLength, 32u * 6 + 33);
  EXPECT_EQ(t.RecordLength, 43u);
  EXPECT_EQ(t.RecordCount, 3);
  EXPECT_TRUE(t.HasMemo);
  EXPECT_FALSE(t.HasProductionIndex);
  EXPECT_EQ(t.CurrentRecord, 0);
  EXPECT_TRUE(t.BeginningOfTable);
  // The buffer has one byte more than the record: an end mark that stands behind the fields.
  EXPECT_EQ(t.RecordBuffer.size(), 44u);
  EXPECT_EQ(t.RecordBuffer.back(), 0x1A);
  // The flags are indexed by field number, which starts at 1, so six fields need seven entries.
  EXPECT_EQ(t.FieldChanged.size(), 7u);
  // Byte 0 is the deletion flag, so the first field starts at 1 and each next one where the last
  // ended: 1 + 10 = 11, 11 + 5 = 16, 16 + 8 = 24.
  const int32_t offsets[] = {1, 11, 16, 24, 32, 33};
  for (int32_t k = 1; k <= 6; ++k) {
    EXPECT_EQ(t.FieldOffset(k), offsets[k - 1]);
    EXPECT_EQ(t.Fields[size_t(k - 1)].Number, k);
  }
  EXPECT_EQ(t.FieldName(3), "PRICE");
  EXPECT_EQ(t.FieldType(3), 'N');
  EXPECT_EQ(t.FieldLength(3), 8);
  EXPECT_EQ(t.FieldDecimals(3), 2);
  // Out of range.
  EXPECT_EQ(t.FieldOffset(7), 0);
  // Field numbers out of range, also negative ones, give 0 or an empty string and no report.
  EXPECT_EQ(t.FieldLength(0), 0);
  EXPECT_EQ(t.FieldDecimals(9), 0);
  EXPECT_EQ(t.FieldName(7), "");
  EXPECT_EQ(t.FieldType(-1), 0);
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_F(TableTest, AcceptsOnlyTheKnownVersionBytes) {
  struct Case {
    uint8_t Version;
    bool Opens;
  } cases[] = {{0x03, true}, {0x30, true},  {0x31, true},  {0x32, true},  {0x83, true},  {0x8B, true},
               {0xF5, true}, {0x04, false}, {0x8C, false}, {0x33, false}, {0x02, false}, {0x00, false}};
  for (const auto& c : cases) {
    TableSpec spec = People();
    spec.Version = c.Version;
    // Each case must start from an empty list, or the count of one report below would include
    // those of earlier versions.
    errors.Clear();
    TcvDBFFile t(Put("v.dbf", spec), kPlain);
    EXPECT_EQ(t.ObjType == otDBFFile, c.Opens) << int(c.Version);
    if (!c.Opens) {
      ASSERT_EQ(errors.Reports().size(), 1u);
      EXPECT_EQ(errors.Reports()[0].Code, ecNotTableFile);
      EXPECT_EQ(errors.Reports()[0].SubCode, scTableOpen);
      EXPECT_EQ(errors.Reports()[0].Info, t.Name);
      // A refused file leaves neither a buffer nor fields behind, so no part of a bad header can
      // be used.
      EXPECT_TRUE(t.RecordBuffer.empty());
      EXPECT_TRUE(t.Fields.empty());
    }
  }
}

TEST_F(TableTest, MissingFileIsReported) {
  TcvDBFFile t(dir.File("none.dbf"), kPlain);
  EXPECT_NE(t.ObjType, otDBFFile);
  ASSERT_EQ(errors.Reports().size(), 1u);
  EXPECT_EQ(errors.Reports()[0].Code, ecFileNotFound);
  EXPECT_EQ(errors.Reports()[0].SubCode, scTableOpen);
}

// Damaged files are refused: 1001 for a header that cannot describe a table,
// 221 for a file that ends inside its header.
TEST_F(TableTest, DamagedHeadersAreRefused) {
  struct Case {
    const char* What;
    std::vector<uint8_t> Image;
    int32_t Code;
  };
  const std::vector<uint8_t> good = cvtest::TableImage(People());
  // Copies the good image and overwrites one 16-bit number. Offset 8 holds the header length and
  // offset 10 the record length.
  auto withU16 = [&](size_t at, uint16_t v) {
    std::vector<uint8_t> image = good;
    cvbytes::PutU16LE(&image[at], v);
    return image;
  };
  TableSpec beyond = People();
  // A field that begins inside the record is cut, but one that begins behind its end makes the
  // whole table be refused.
  beyond.RecordLength = 12;  // AGE would start at 11, PRICE at 16: beyond the record
  // 31 bytes is one less than the fixed part, and 100 bytes end inside the 225-byte header. A
  // header length of 32 has no room for the terminator and is refused as no table, while 60000
  // could be right but for the size of this file, so it counts as a short read.
  std::vector<Case> cases = {
      {"empty file", {}, ecShortRead},
      {"one byte", {0x03}, ecShortRead},
      {"31 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 31), ecShortRead},
      {"shorter than its header", std::vector<uint8_t>(good.begin(), good.begin() + 100), ecShortRead},
      {"header length 32", withU16(8, 32), ecNotTableFile},
      {"header length 0", withU16(8, 0), ecNotTableFile},
      {"record length 0", withU16(10, 0), ecNotTableFile},
      {"header length past the end", withU16(8, 60000), ecShortRead},
      {"field beyond the record", cvtest::TableImage(beyond), ecNotTableFile},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File("bad.dbf");
    cvtest::WriteFileBytes(path, c.Image);
    errors.Clear();
    TcvDBFFile t(path, kPlain);
    EXPECT_NE(t.ObjType, otDBFFile) << c.What;
    ASSERT_EQ(errors.Reports().size(), 1u) << c.What;
    EXPECT_EQ(errors.Reports()[0].Code, c.Code) << c.What;
    EXPECT_EQ(errors.Reports()[0].SubCode, scTableOpen) << c.What;
  }
}

TEST_F(TableTest, FieldRunningPastTheRecordIsCut) {
  TableSpec spec;
  spec.Fields = {{"A", 'C', 4}, {"B", 'C', 10}};
  // A takes bytes 1 to 4 and B starts at 5, so of its 10 characters the 5 up to the record's end
  // remain.
  spec.RecordLength = 10;
  spec.Records = {" abcdefghi"};
  TcvDBFFile t(Put("cut.dbf", spec), kPlain);
  ASSERT_EQ(t.ObjType, otDBFFile);
  EXPECT_EQ(t.FieldLength(2), 5);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  EXPECT_EQ(t.GetText(2), "efghi");
}

TEST_F(TableTest, RecordCountComesFromTheFileSize) {
  TableSpec spec = People();
  // The claim of 10 is too low and must not hide records. The data is 12 * 43 + 20 + 1 = 537
  // bytes, and 537 / 43 leaves 12 whole records.
  spec.ClaimedCount = 10;
  std::string rec = spec.Records[0];
  spec.Records.assign(12, rec);
  spec.Records.push_back(rec.substr(0, 20));  // a partial record after the twelve
  TcvDBFFile t(Put("count.dbf", spec), kPlain);
  EXPECT_EQ(t.RecordCount, 12);
}

TEST_F(TableTest, TrailingPieceAfterTheEndMarkIsNoRecord) {
  // One record, then padding to a block: the end mark and 0x1A bytes, more
  // than two records long.
  TableSpec spec = People();
  spec.Records.resize(1);
  spec.EofMark = false;
  // The data is 43 + 96 = 139 bytes, room for three records by size alone. The second and third
  // pieces start with the end mark and are taken off again.
  spec.Records.push_back(std::string(43 * 2 + 10, '\x1A'));
  TcvDBFFile t(Put("padded.dbf", spec), kPlain);
  EXPECT_EQ(t.RecordCount, 1);

  // The end mark followed by the rest of a record that another program left there.
  TableSpec left = People();
  left.EofMark = false;
  std::string piece = left.Records[0];
  // The piece is as long as a record, so the file size gives four; its first byte, where the
  // deletion flag would be, shows that it is none.
  piece[0] = '\x1A';
  left.Records.push_back(piece);
  TcvDBFFile u(Put("left.dbf", left), kPlain);
  EXPECT_EQ(u.RecordCount, 3);

  // A table without fields (R = 1): our own end mark is not counted.
  TableSpec bare;
  // With one byte per record the end mark itself is as long as a record: three bytes follow the
  // header, and the last must not count.
  bare.Records = {" ", "*"};
  TcvDBFFile v(Put("bare.dbf", bare), kPlain);
  ASSERT_EQ(v.ObjType, otDBFFile);
  EXPECT_EQ(v.FieldCount, 0);
  EXPECT_EQ(v.RecordCount, 2);
}

TEST_F(TableTest, VisualFoxProHeaderHoldsTheReservedArea) {
  TableSpec spec;
  spec.Version = 0x30;
  spec.Fields = {{"ID", 'I', 4}, {"NAME", 'C', 6}};
  // The literal is split because "\x00abc" would be read as one long hex escape. The length 11
  // keeps the NUL bytes: flag, 4 bytes of ID and 6 of NAME.
  spec.Records = {
      std::string(" \x01\x00\x00\x00"
                  "abc   ",
                  11)};
  // The two low bits together give both answers below: a production index and a memo.
  spec.Flags = 0x03;
  TcvDBFFile t(Put("vfp.dbf", spec), kPlain);
  ASSERT_EQ(t.ObjType, otDBFFile);
  // 32 + 64 + 1 + 263 = 360: the reserved area counts as part of the header, and the first record
  // starts behind it.
  EXPECT_EQ(t.HeaderLength, 296u + 32 * 2);
  EXPECT_EQ(t.FieldCount, 2);
  EXPECT_TRUE(t.HasMemo);
  EXPECT_TRUE(t.HasProductionIndex);
  EXPECT_EQ(t.HeaderFlags, 0x03);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  EXPECT_EQ(t.GetNumber(1), 1);

  // Some writers leave out the reserved area: the terminator still ends the
  // descriptors, and no field is lost.
  spec.HeaderLength = 32 + 64 + 1;
  TcvDBFFile u(Put("short.dbf", spec), kPlain);
  ASSERT_EQ(u.ObjType, otDBFFile);
  EXPECT_EQ(u.FieldCount, 2);
}

TEST_F(TableTest, VisualFoxProNullBitsAndVarchar) {
  // ID I nullable, NAME V10 nullable, _NullFlags: bits ID null 0, NAME length 1, NAME null 2.
  TableSpec spec;
  spec.Version = 0x32;
  spec.Fields = {{"ID", 'I', 4}, {"NAME", 'V', 10}, {"_NullFlags", '0', 1}};
  // A V value shorter than its field keeps its length in the field's last byte: "abc", six NULs
  // and the number 3 fill the 10 bytes.
  std::string shortName = "abc" + std::string(6, '\0') + "\x03";
  // The last byte of each record holds the bits. 0x02 says that NAME is short and its length is in
  // the last byte, 0 that NAME fills all 10 characters, and 0x05, bits 0 and 2, that both fields
  // are null.
  spec.Records = {std::string(" ") + std::string("\x07\0\0\0", 4) + shortName + "\x02",
                  std::string(" ") + std::string("\x08\0\0\0", 4) + "0123456789" + std::string(1, '\0'),
                  std::string(" ") + std::string(4, '\0') + std::string(10, '\0') + "\x05"};
  auto image = TableImage(spec);
  // Byte 18 of a descriptor holds the field flags: 0x02 allows nulls, and 0x05 marks the third
  // field as a system one. The table spec has no member for them, so they are set in the finished
  // image, at bytes 50, 82 and 114.
  for (int k = 0; k < 3; ++k) image[32 + 32 * k + 18] = k == 2 ? 0x05 : 0x02;
  const std::string path = dir.File("vfp.dbf");
  cvtest::WriteFileBytes(path, image);
  TcvDBFFile t(path, kPlain);
  ASSERT_EQ(t.ObjType, otDBFFile);
  EXPECT_EQ(t.NullFlagsField, 3);
  EXPECT_TRUE(t.Field(3)->IsSystem());
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  EXPECT_FALSE(t.IsNull(1));
  EXPECT_EQ(t.GetNumber(1), 7);
  EXPECT_EQ(t.GetText(2), "abc");
  ASSERT_TRUE(t.GoTo(2));
  EXPECT_EQ(t.GetText(2), "0123456789");
  ASSERT_TRUE(t.GoTo(3));
  EXPECT_TRUE(t.IsNull(1));
  EXPECT_TRUE(t.IsNull(2));
  // Storing values clears the null bits and keeps a short V value's length.
  ASSERT_TRUE(t.PutNumber(1, -9));
  ASSERT_TRUE(t.PutText(2, "xy"));
  EXPECT_FALSE(t.IsNull(1));
  EXPECT_FALSE(t.IsNull(2));
  ASSERT_TRUE(t.SetNull(1, true));
  ASSERT_TRUE(t.WriteRecord(3));
  // Going to another record and back makes sure that record 3 is read from the file and not left
  // over in the buffer.
  ASSERT_TRUE(t.GoTo(1));
  ASSERT_TRUE(t.GoTo(3));
  EXPECT_TRUE(t.IsNull(1));
  EXPECT_EQ(t.GetText(2), "xy");
  // Bit 0 is the null set for ID, and bit 1 says that "xy" is shorter than its field; bit 2, the
  // null of NAME, was cleared by PutText.
  EXPECT_EQ(t.RecordBuffer[size_t(t.Field(3)->Offset)], 0x03);
  t.Close();
}

TEST_F(TableTest, TerminatorEndsTheDescriptorsEarly) {
  // A header with room for four descriptors that holds two and a terminator.
  TableSpec spec;
  spec.Fields = {{"A", 'C', 3}, {"B", 'N', 2}};
  // The header is 161 bytes long, but the terminator stands after the second descriptor, at byte
  // 96. Counting fields from the header length alone would give four.
  spec.HeaderLength = 32 + 32 * 4 + 1;
  spec.Records = {" xyz12"};
  TcvDBFFile t(Put("early.dbf", spec), kPlain);
  ASSERT_EQ(t.ObjType, otDBFFile);
  EXPECT_EQ(t.FieldCount, 2);
  EXPECT_EQ(t.RecordCount, 1);
}

TEST_F(TableTest, WideCharacterFieldKeepsItsHighByteInTheDecimals) {
  // C 300 written as length 44, decimals 1 (300 = 256 + 44).
  TableSpec spec;
  spec.Fields = {{"LONG", 'C', 44, 1}, {"N", 'N', 3}};
  // The one "y" at the end of the 300 characters shows later whether the field was read at its
  // full width.
  spec.Records = {" " + std::string(299, 'x') + "y" + "  7"};
  TcvDBFFile t(Put("wide.dbf", spec), kPlain);
  ASSERT_EQ(t.ObjType, otDBFFile);  // the header says R = 48, the plain sum: no widening
  EXPECT_EQ(t.FieldLength(1), 44);
  EXPECT_EQ(t.FieldDecimals(1), 1);

  // 1 + 300 + 3 = 304. The plain lengths add up to 48, so the sum fails, and it comes right once
  // the decimals byte is taken as the high byte of the length.
  spec.RecordLength = 304;
  errors.Clear();
  TcvDBFFile u(Put("wide2.dbf", spec), kPlain);
  ASSERT_EQ(u.ObjType, otDBFFile);
  EXPECT_EQ(u.FieldLength(1), 300);
  EXPECT_EQ(u.FieldDecimals(1), 0);
  // The wide length also moves the fields behind it: 1 + 300 = 301.
  EXPECT_EQ(u.FieldOffset(2), 301);
  ASSERT_TRUE(u.OpenTable());
  ASSERT_TRUE(u.GoTo(1));
  EXPECT_EQ(u.GetText(1).back(), 'y');
  EXPECT_EQ(u.GetNumber(2), 7);

  // When the plain sum is the record length, the decimals byte is decimals.
  TableSpec plain;
  // 1 + 5 = 6 is the record length, so nothing needs widening, and the 2 stays what it says even
  // in a C field.
  plain.Fields = {{"C", 'C', 5, 2}};
  plain.Records = {" hello"};
  TcvDBFFile v(Put("plain.dbf", plain), kPlain);
  EXPECT_EQ(v.FieldLength(1), 5);
  EXPECT_EQ(v.FieldDecimals(1), 2);
}

TEST_F(TableTest, NameIsNormalised) {
  Put("PEOPLE.DBF", People());
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  // The name comes with blanks, quotes, small letters and no extension, and it is looked up in the
  // current directory, which is why the test has to move there.
  TcvDBFFile t("  \"people\" ", kPlain);
  // Going back comes before the check of the table, so that a failure there does not leave the
  // whole test program in another directory.
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_EQ(t.ObjType, otDBFFile);
  std::string expected = dir.Path() + "/PEOPLE.DBF";
  for (char& c : expected) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(t.Name, expected);
}

TEST_F(TableTest, FieldIndexIgnoresCaseAndTrailingBlanks) {
  TcvDBFFile t(Put("people.dbf", People()), kPlain);
  EXPECT_EQ(t.FieldIndex("NAME"), 1);
  EXPECT_EQ(t.FieldIndex("price  "), 3);
  EXPECT_EQ(t.FieldIndex("Notes"), 6);
  // A part of a name does not match. Here an unknown name is just 0 without a report; FieldByName
  // is the call that reports it.
  EXPECT_EQ(t.FieldIndex("NAM"), 0);
  EXPECT_EQ(t.FieldIndex(""), 0);
  EXPECT_TRUE(errors.Reports().empty());
}

// ---------------------------------------------------------------------------
// States and the header

TEST_F(TableTest, OpenAndCloseFollowTheStates) {
  TcvDBFFile t(Put("people.dbf", People()), kPlain);
  EXPECT_FALSE(t.CloseTable());  // not open
  ASSERT_TRUE(t.OpenTable());
  EXPECT_EQ(t.State, fsOpen);
  EXPECT_FALSE(t.Closed);
  // Opening twice is harmless and answers true, while closing a table that is not open answers
  // false.
  EXPECT_TRUE(t.OpenTable());  // already open: nothing happens
  EXPECT_TRUE(t.CloseTable());
  EXPECT_EQ(t.State, fsClosed);
  EXPECT_TRUE(t.Closed);
  ASSERT_TRUE(t.OpenTable());
  EXPECT_TRUE(t.Close());
  EXPECT_FALSE(t.Close());
}

TEST_F(TableTest, HeaderRewriteKeepsTheUntouchedBytes) {
  std::vector<uint8_t> image = cvtest::TableImage(People());
  // These bytes get marks of their own, for example 0xAC in byte 12. Bytes 16 to 23 are left out
  // because the table writes its time stamp and user number there.
  for (size_t i : {12, 13, 14, 15, 24, 25, 26, 27, 29, 30, 31}) image[i] = uint8_t(0xA0 + i);
  image[28] = 0xFD;  // bits 3-7 set, bits 0 and 2 set, bit 1 clear
  const std::string path = dir.File("people.dbf");
  cvtest::WriteFileBytes(path, image);
  TcvDBFFile t(path, kPlain);
  ASSERT_TRUE(t.OpenTable());
  t.SetUpdateUser(-77);
  t.BlankRecord();
  ASSERT_TRUE(t.PutText(1, "Dee"));
  ASSERT_TRUE(t.Append());
  EXPECT_EQ(t.State, fsOpen);
  ASSERT_TRUE(t.Close());

  const std::vector<uint8_t> after = Bytes(path);
  const cvfs::Date today = cvfs::Today();
  EXPECT_EQ(after[0], 0x83);
  EXPECT_EQ(after[1], today.Year % 100);
  EXPECT_EQ(after[2], today.Month);
  EXPECT_EQ(after[3], today.Day);
  EXPECT_EQ(cvbytes::GetU32LE(&after[4]), 4u);
  EXPECT_EQ(cvbytes::GetU16LE(&after[8]), t.HeaderLength);
  EXPECT_EQ(cvbytes::GetU16LE(&after[10]), 43);
  for (size_t i : {12, 13, 14, 15, 24, 25, 26, 27, 29, 30, 31}) EXPECT_EQ(after[i], 0xA0 + i) << i;
  // 0xFD & 0x07 = 0x05: the three low bits survive the rewrite and the others are cleared. Bit 1
  // stays clear although this table has a memo.
  EXPECT_EQ(after[28], 0x05);
  EXPECT_EQ(int32_t(cvbytes::GetU32LE(&after[20])), -77);
  // The stamp packs a time of day: hours from bit 22 up, minutes in bits 16 to 21, seconds in 10
  // to 15 and milliseconds in the low 10. The clock decides the values, so just their ranges are
  // checked.
  const uint32_t stamp = cvbytes::GetU32LE(&after[16]);
  EXPECT_LT(stamp >> 22, 24u);
  EXPECT_LT((stamp >> 16) & 0x3F, 60u);
  EXPECT_LT((stamp >> 10) & 0x3F, 60u);
  EXPECT_LT(stamp & 0x3FF, 1000u);
}

TEST_F(TableTest, AppendWritesTheRecordAndTheEndMark) {
  const std::string path = Put("people.dbf", People());
  const std::vector<uint8_t> before = Bytes(path);
  EventTable t(path, kPlain);
  ASSERT_TRUE(t.OpenTable());
  t.BlankRecord();
  ASSERT_TRUE(t.PutText(1, "Dee"));
  ASSERT_TRUE(t.PutNumber(2, 5));
  ASSERT_TRUE(t.PutDate(4, DateToDayNumber(2, 29, 2000)));
  ASSERT_TRUE(t.PutLogical(5, true));
  // The stores above have sent events of their own; what is compared below must be those of Append
  // alone.
  t.Events.clear();
  ASSERT_TRUE(t.Append());
  EXPECT_EQ(t.RecordCount, 4);
  EXPECT_EQ(t.CurrentRecord, 4);
  EXPECT_FALSE(t.EndOfTable);
  EXPECT_EQ(t.SavedRecord, t.RecordBuffer);
  // Both events carry 0 and not 4, the number that the new record gets.
  const std::vector<std::pair<int32_t, int32_t>> events = {{evBeforeWrite, 0}, {evAfterWrite, 0}};
  EXPECT_EQ(t.Events, events);
  ASSERT_TRUE(t.Close());

  const std::vector<uint8_t> after = Bytes(path);
  const size_t h = t.HeaderLength;
  // The new record starts where the old end mark stood, and a new mark follows it: 225 + 4 * 43 +
  // 1 = 398 bytes.
  ASSERT_EQ(after.size(), h + 4 * 43 + 1);
  // The old records and their end mark position are overwritten only from record 4 on.
  EXPECT_TRUE(std::equal(before.begin() + 32, before.begin() + long(h + 3 * 43), after.begin() + 32));
  const std::string record(after.begin() + long(h + 3 * 43), after.begin() + long(h + 4 * 43));
  // PRICE was not stored by the test: its 0.00 comes from BlankRecord, as do the blanks of NOTES.
  EXPECT_EQ(record, std::string(" ") + "Dee       " + "    5" + "    0.00" + "20000229" + "T" + "          ");
  EXPECT_EQ(after.back(), 0x1A);
}

TEST_F(TableTest, AppendQuickDefersTheHeaderToFlush) {
  const std::string path = Put("people.dbf", People());
  EventTable t(path, kPlain);
  ASSERT_TRUE(t.OpenTable());
  t.BlankRecord();
  t.Events.clear();
  ASSERT_TRUE(t.AppendQuick());
  ASSERT_TRUE(t.AppendQuick());
  // The quick form sends no events, leaves the end flag set and does not touch the header. Until
  // Flush the file holds five records and an end mark while its header still says 3.
  EXPECT_TRUE(t.Events.empty());
  EXPECT_EQ(t.State, fsModified);
  EXPECT_TRUE(t.EndOfTable);
  EXPECT_EQ(cvbytes::GetU32LE(&Bytes(path)[4]), 3u);
  EXPECT_EQ(Bytes(path).size(), t.HeaderLength + 5 * 43 + 1);
  ASSERT_TRUE(t.Flush());
  EXPECT_EQ(t.State, fsOpen);
  EXPECT_EQ(cvbytes::GetU32LE(&Bytes(path)[4]), 5u);
  ASSERT_FALSE(t.Events.empty());
  // The event carries the record count that went into the header.
  EXPECT_EQ(t.Events.back(), std::make_pair(int32_t(evFlushed), 5));
}

TEST_F(TableTest, WriteRecordRewritesInPlace) {
  const std::string path = Put("people.dbf", People());
  EventTable t(path, kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(2));
  ASSERT_TRUE(t.PutText(1, "Bobby"));
  t.Events.clear();
  ASSERT_TRUE(t.WriteCurrent());
  // For a rewrite the events carry the record number, where an append sends 0.
  const std::vector<std::pair<int32_t, int32_t>> events = {{evBeforeWrite, 2}, {evAfterWrite, 2}};
  EXPECT_EQ(t.Events, events);
  ASSERT_TRUE(t.DeleteRecord());
  EXPECT_TRUE(t.IsDeleted());
  std::vector<uint8_t> bytes = Bytes(path);
  // Record 2 starts one record length behind the header.
  const size_t at = t.HeaderLength + 43;
  EXPECT_EQ(std::string(bytes.begin() + long(at), bytes.begin() + long(at + 11)), "*Bobby     ");
  // Deleting and recalling write the flag to the file at once, without a WriteCurrent.
  ASSERT_TRUE(t.RecallRecord());
  bytes = Bytes(path);
  EXPECT_EQ(bytes[at], ' ');
  EXPECT_EQ(bytes.size(), t.HeaderLength + 3 * 43 + 1);  // no end mark after a rewrite
  // A record number past the end appends.
  ASSERT_TRUE(t.WriteRecord(9));
  EXPECT_EQ(t.RecordCount, 4);
}

// After OpenTable no record is current and CurrentRecord is 0. The delete has to refuse that
// itself, for a write to a number outside the table can become an append.
TEST_F(TableTest, DeleteWithoutACurrentRecordAppendsNothing) {
  TcvDBFFile t(Put("people.dbf", People()), kPlain);
  ASSERT_TRUE(t.OpenTable());
  EXPECT_FALSE(t.DeleteRecord());
  EXPECT_FALSE(t.RecallRecord());
  EXPECT_EQ(t.RecordCount, 3);
  EXPECT_EQ(t.State, fsOpen);
}

TEST_F(TableTest, CloseWritesADueHeader) {
  const std::string path = Put("people.dbf", People());
  {
    TcvDBFFile t(path, kPlain);
    ASSERT_TRUE(t.OpenTable());
    ASSERT_TRUE(t.GoTo(1));
    // The record is in the file, but the header still owes its count when t goes out of scope.
    ASSERT_TRUE(t.AppendQuick());
    // No Close: destruction writes the header that is due.
  }
  EXPECT_EQ(cvbytes::GetU32LE(&Bytes(path)[4]), 4u);
}

// ---------------------------------------------------------------------------
// Moving

TEST_F(TableTest, GoToFollowsTheRequests) {
  EventTable t(Put("people.dbf", People()), kPlain);
  ASSERT_TRUE(t.OpenTable());
  t.Events.clear();
  ASSERT_TRUE(t.GoTo(RecFirst));
  EXPECT_EQ(t.CurrentRecord, 1);
  // The event before the read carries the request as it was given, the one after it the record
  // number that was reached.
  const std::vector<std::pair<int32_t, int32_t>> events = {{evBeforeRead, RecFirst}, {evAfterRead, 1}};
  EXPECT_EQ(t.Events, events);
  EXPECT_EQ(t.GetText(1), "Ann       ");
  ASSERT_TRUE(t.GoTo(RecNext));
  EXPECT_EQ(t.CurrentRecord, 2);
  ASSERT_TRUE(t.GoTo(RecLast));
  EXPECT_EQ(t.CurrentRecord, 3);
  EXPECT_TRUE(t.IsDeleted());
  ASSERT_TRUE(t.GoTo(RecPrevious));
  EXPECT_EQ(t.CurrentRecord, 2);
  ASSERT_TRUE(t.GoTo(RecCurrent));
  EXPECT_EQ(t.CurrentRecord, 2);
  ASSERT_TRUE(t.GoTo(3));
  EXPECT_EQ(t.SavedRecord, t.RecordBuffer);

  // Past the last record: the end flag, no report.
  EXPECT_FALSE(t.GoTo(RecNext));
  EXPECT_TRUE(t.EndOfTable);
  EXPECT_FALSE(t.GoTo(4));
  EXPECT_TRUE(errors.Reports().empty());
  // One step past the end sets the flag but keeps the current record and its buffer, so a loop
  // over RecNext ends without a report.
  EXPECT_EQ(t.CurrentRecord, 3);
  // Two past: reported.
  EXPECT_FALSE(t.GoTo(5));
  EXPECT_TRUE(t.EndOfTable);
  EXPECT_TRUE(Reported(ecBadRecordNumber, scRecordNumber));

  ASSERT_TRUE(t.GoTo(1));
  EXPECT_FALSE(t.GoTo(RecPrevious));
  EXPECT_TRUE(t.BeginningOfTable);
  // The successful GoTo(1) has cleared the end flag, so the two flags tell the two ends apart.
  EXPECT_FALSE(t.EndOfTable);

  // Neither 0 nor these negative numbers are a request or a record. Such a move sets both flags at
  // once, which otherwise marks an empty table.
  for (int32_t bad : {0, -6, -100}) {
    errors.Clear();
    EXPECT_FALSE(t.GoTo(bad));
    EXPECT_TRUE(t.BeginningOfTable && t.EndOfTable);
    EXPECT_TRUE(Reported(ecBadRecordNumber, scRecordNumber)) << bad;
  }
}

TEST_F(TableTest, GoToClearsTheChangedFlags) {
  TcvDBFFile t(Put("people.dbf", People()), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  ASSERT_TRUE(t.PutText(1, "x"));
  // The index is the field number itself; entry 0 belongs to no field.
  EXPECT_EQ(t.FieldChanged[1], 1);
  ASSERT_TRUE(t.GoTo(2));
  EXPECT_EQ(t.FieldChanged, std::vector<uint8_t>(7, 0));
}

TEST_F(TableTest, EmptyTableSetsBothFlags) {
  TableSpec spec = People();
  spec.Records.clear();
  TcvDBFFile t(Put("empty.dbf", spec), kPlain);
  ASSERT_TRUE(t.OpenTable());
  EXPECT_FALSE(t.GoTo(RecFirst));
  // With no records the beginning and the end are the same place, and going to the first record is
  // no error.
  EXPECT_TRUE(t.BeginningOfTable && t.EndOfTable);
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_F(TableTest, ShortRecordAtTheEndOfATruncatedFile) {
  const std::string path = Put("people.dbf", People());
  TcvDBFFile t(path, kPlain);
  ASSERT_TRUE(t.OpenTable());
  // The file shrinks behind the back of the open table, which still counts three records. Ten
  // bytes of the third remain, so the read itself comes up short.
  std::filesystem::resize_file(path, t.HeaderLength + 2 * 43 + 10);
  EXPECT_FALSE(t.GoTo(3));
  EXPECT_TRUE(t.EndOfTable);
  // The code stays on the object for the caller to look at, though nothing is reported.
  EXPECT_EQ(t.ErrorCode, ecShortRead);
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_F(TableTest, FailedReadKeepsTheRecordBufferWhole) {
  const std::string path = Put("people.dbf", People());
  TcvDBFFile t(path, kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(2));
  const std::vector<uint8_t> before = t.RecordBuffer;
  std::filesystem::resize_file(path, t.HeaderLength + 2 * 43 + 10);
  EXPECT_FALSE(t.GoTo(3));
  EXPECT_EQ(t.CurrentRecord, 2);
  // The 10 bytes that could be read must not end up over record 2, or the buffer would mix two
  // records under one number.
  EXPECT_EQ(t.RecordBuffer, before);
}

// A tail of end marks far longer than any padding: still counted by one read,
// and every whole piece that starts with the mark inside it is discounted.
TEST_F(TableTest, LongTailOfEndMarksIsNoRecords) {
  TableSpec spec;
  spec.Records = {" ", "*"};
  spec.EofMark = false;
  // With no fields R is 1, so by size there are 200002 records. The look back from the end covers
  // 65536 bytes, which leaves 134466.
  spec.Records.push_back(std::string(200000, '\x1A'));
  TcvDBFFile t(Put("marks.dbf", spec), kPlain);
  ASSERT_EQ(t.ObjType, otDBFFile);
  // R = 1: the last 64 KiB of marks are not records; what lies before them is.
  EXPECT_EQ(t.RecordCount, 2 + 200000 - 64 * 1024);
}

TEST_F(TableTest, TableLockIsGivenBackWhenTheHeaderCannotBeRead) {
  const std::string path = Put("people.dbf", People());
  TcvDBFFile t(path, kShared);
  ASSERT_TRUE(t.OpenTable());
  // Another program cut the file below its header: the refresh fails.
  std::filesystem::resize_file(path, 10);
  // The lock is taken before the header is refreshed, so a failed refresh has to give it back;
  // otherwise others would stay shut out by a lock that the caller believes was refused.
  EXPECT_FALSE(t.LockTable());
  EXPECT_FALSE(t.TableLocked);
  EXPECT_FALSE(t.Locked);
  // Growing the file fills the lost part with zeros. There are enough bytes to read again, and
  // that is all the second attempt needs.
  std::filesystem::resize_file(path, t.HeaderLength);
  EXPECT_TRUE(t.LockTable());
  EXPECT_TRUE(t.TableLocked);
  EXPECT_TRUE(t.ReleaseLock());
}

// ---------------------------------------------------------------------------
// Field values

TEST_F(TableTest, StoringTextAlignsByType) {
  TableSpec spec;
  spec.Fields = {{"C", 'C', 5}, {"N", 'N', 5}, {"D", 'D', 8}, {"F", 'F', 6}};
  // 25 bytes is one whole blank record: 1 + 5 + 5 + 8 + 6.
  spec.Records = {std::string(25, ' ')};
  EventTable t(Put("align.dbf", spec), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  t.Events.clear();
  ASSERT_TRUE(t.PutText(1, "ABC"));
  EXPECT_EQ(t.GetText(1), "ABC  ");
  ASSERT_TRUE(t.PutText(2, "ABC"));
  EXPECT_EQ(t.GetText(2), "  ABC");
  ASSERT_TRUE(t.PutText(1, "ABCDEFG"));
  EXPECT_EQ(t.GetText(1), "ABCDE");
  // Text that is too long loses its end in both kinds of field; the alignment matters just for
  // text that is too short.
  ASSERT_TRUE(t.PutText(2, "ABCDEFG"));
  EXPECT_EQ(t.GetText(2), "ABCDE");
  ASSERT_TRUE(t.PutText(1, ""));
  EXPECT_EQ(t.GetText(1), "     ");
  ASSERT_TRUE(t.PutFieldText(4, "1,5"));  // F takes the text as it is
  EXPECT_EQ(t.GetText(4), "   1,5");
  EXPECT_FALSE(t.PutText(5, "x"));
  // The six stores that succeeded sent one event each; the refused one to field 5 sent none.
  EXPECT_EQ(t.Events.size(), 6u);
  EXPECT_EQ(t.Events[1], std::make_pair(int32_t(evFieldChanged), 2));
  // Entry 0 belongs to no field, and the date field in entry 3 was not stored.
  EXPECT_EQ(t.FieldChanged, (std::vector<uint8_t>{0, 1, 1, 0, 1}));
}

TEST_F(TableTest, NumbersAreFormattedToTheirField) {
  TableSpec spec;
  spec.Fields = {{"A", 'N', 6, 2}, {"B", 'N', 5, 0}, {"C", 'N', 3, 0}, {"D", 'N', 5, 2}, {"E", 'N', 20, 4}};
  spec.Records = {std::string(40, ' ')};
  TcvDBFFile t(Put("numbers.dbf", spec), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  // Stored as "******" stands for a refusal, not for text in the field: 999.995 rounds to 1000.00,
  // seven characters for a field of six. Halves go away from zero, so 2.5 gives 3 and -2.5 gives
  // -3, and -0.001 loses its minus when it rounds to zero.
  struct Case {
    int32_t Field;
    long double Value;
    const char* Stored;
  } cases[] = {
      {1, 3.14159L, "  3.14"},
      {1, -0.001L, "  0.00"},
      {1, -1.5L, " -1.50"},
      {1, 999.995L, "******"},
      {3, 2.5L, "  3"},
      {3, -2.5L, " -3"},
      {4, 0.125L, " 0.13"},
      {2, 0, "    0"},
      {5, 1234567.891L, "        1234567.8910"},
      {5, -0.00005L, "             -0.0001"},
  };
  for (const auto& c : cases) {
    errors.Clear();
    const std::string before = t.GetText(c.Field);
    const bool ok = t.PutNumber(c.Field, c.Value);
    if (std::string(c.Stored) == "******") {
      EXPECT_FALSE(ok);
      // A number that does not fit leaves the old text alone; nothing is cut and no stars are
      // written.
      EXPECT_EQ(t.GetText(c.Field), before);
      EXPECT_TRUE(Reported(ecNumberTooWide, scPutNumber));
    } else {
      EXPECT_TRUE(ok) << double(c.Value);
      EXPECT_EQ(t.GetText(c.Field), c.Stored) << double(c.Value);
    }
  }
  errors.Clear();
  ASSERT_TRUE(t.PutText(2, "   12"));
  EXPECT_FALSE(t.PutNumber(2, 123456.0L));
  ASSERT_EQ(errors.Reports().size(), 1u);
  EXPECT_EQ(errors.Reports()[0].Code, ecNumberTooWide);
  EXPECT_EQ(errors.Reports()[0].SubCode, scPutNumber);
  // The report carries the formatted number, here six digits for a field of five.
  EXPECT_EQ(errors.Reports()[0].Info, "123456");
  EXPECT_EQ(t.GetText(2), "   12");
  EXPECT_FALSE(t.PutNumber(2, INFINITY));
}

TEST_F(TableTest, NumbersAreReadFromTheirText) {
  TableSpec spec;
  spec.Fields = {{"N", 'N', 8, 2}};
  spec.Records = {std::string(9, ' ')};
  TcvDBFFile t(Put("people.dbf", spec), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  // A blank field is a valid 0. Text that is no number also reads as 0, so the report is the one
  // sign that tells them apart.
  struct Case {
    const char* Text;
    long double Value;
    bool Valid;
  } cases[] = {{"   12.50", 12.5L, true}, {"        ", 0, true},  {"-3      ", -3, true}, {"  +1.5e2", 150, true},
               {"    .25 ", 0.25L, true}, {"     12.", 12, true}, {"    12,5", 0, false}, {"  1 2   ", 0, false},
               {"   -    ", 0, false},    {"   1e   ", 0, false}, {"  0x10  ", 0, false}, {"     inf", 0, false}};
  for (const auto& c : cases) {
    errors.Clear();
    // PutText does not check the text, which is how bad numbers get into the field. Each text is 8
    // characters long, so alignment changes nothing.
    ASSERT_TRUE(t.PutText(1, c.Text));
    ASSERT_EQ(t.GetText(1), c.Text);
    EXPECT_EQ(t.GetNumber(1), c.Value) << c.Text;
    if (c.Valid) {
      EXPECT_TRUE(errors.Reports().empty()) << c.Text;
    } else {
      ASSERT_EQ(errors.Reports().size(), 1u) << c.Text;
      // The report drops the blanks behind the text but keeps those in front, as in "(    12,5)".
      std::string text = c.Text;
      while (!text.empty() && text.back() == ' ') text.pop_back();
      EXPECT_EQ(errors.Reports()[0].Code, ecBadFieldValue);
      EXPECT_EQ(errors.Reports()[0].SubCode, scInform);
      EXPECT_EQ(errors.Reports()[0].Info, "Invalid number in field PEOPLE->N (" + text + ")");
    }
  }
}

TEST_F(TableTest, NoticeTextIsCutTo79Characters) {
  TableSpec spec;
  spec.Fields = {{"BIRTHDAYAB", 'D', 8}};
  spec.Records = {" 2000XX01"};
  const std::string base = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  TcvDBFFile t(Put(base + ".dbf", spec), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  EXPECT_EQ(t.GetDate(1), 0);
  ASSERT_EQ(errors.Reports().size(), 1u);
  // The full notice has 22 + 36 + 2 + 10 + 11 = 81 characters, two more than fit, so its last two,
  // "1)", are lost.
  const std::string full = "Invalid date in field " + base + "->BIRTHDAYAB (2000XX01)";
  ASSERT_GT(full.size(), 79u);
  EXPECT_EQ(errors.Reports()[0].Info, full.substr(0, 79));
  EXPECT_EQ(errors.Reports()[0].SubCode, scInform);
}

TEST_F(TableTest, DatesReadAndStore) {
  TcvDBFFile t(Put("people.dbf", People()), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  EXPECT_EQ(t.GetDate(4), 2451545);
  EXPECT_EQ(t.GetDateByName("born"), 2451545);
  ASSERT_TRUE(t.GoTo(3));
  EXPECT_EQ(t.GetDate(4), 0);  // blank
  EXPECT_TRUE(errors.Reports().empty());
  ASSERT_TRUE(t.PutDate(4, DateToDayNumber(12, 31, 1999)));
  EXPECT_EQ(t.GetText(4), "19991231");
  // Day number 0 stands for no date in both directions: it is stored as blanks, and blanks are
  // read as 0.
  ASSERT_TRUE(t.PutDate(4, 0));
  EXPECT_EQ(t.GetText(4), "        ");
  EXPECT_FALSE(t.PutDate(4, -1));
  EXPECT_TRUE(Reported(ecBadFieldValue, scPutDate));
  errors.Clear();
  // By field number a wrong type is refused silently; the call by name below reports it.
  EXPECT_FALSE(t.PutDate(1, 2451545));  // not a date field: no report
  EXPECT_TRUE(errors.Reports().empty());
  // The answer is -1 and not 0, which would mean a blank date.
  EXPECT_EQ(t.GetDateByName("NAME"), -1);
  EXPECT_TRUE(Reported(ecBadFieldValue, scFieldType));
  ASSERT_TRUE(t.PutText(4, "2000XX01"));
  errors.Clear();
  EXPECT_EQ(t.GetDate(4), 0);
  ASSERT_EQ(errors.Reports().size(), 1u);
  EXPECT_EQ(errors.Reports()[0].Info, "Invalid date in field PEOPLE->BORN (2000XX01)");
  ASSERT_TRUE(t.PutFieldText(4, "20240229"));
  EXPECT_EQ(t.GetText(4), "20240229");
  errors.Clear();
  // PutFieldText checks the date before storing it, and 2023 has no February 29. PutText above
  // took "2000XX01" as it was.
  EXPECT_FALSE(t.PutFieldText(4, "20230229"));
  EXPECT_TRUE(Reported(ecBadFieldValue, scPutDate));
}

TEST_F(TableTest, LogicalsFollowTheTrueLetters) {
  TcvDBFFile t(Put("people.dbf", People()), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  for (const char* letter : {"T", "t", "Y", "y", "J", "j"}) {
    ASSERT_TRUE(t.PutText(5, letter));
    EXPECT_TRUE(t.GetLogical(5)) << letter;
    EXPECT_EQ(t.GetDisplayText(5), "T");
  }
  // Whatever is not one of the six true letters counts as false, the undecided "?" and the blank
  // included.
  for (const char* letter : {" ", "?", "N", "F", "x"}) {
    ASSERT_TRUE(t.PutText(5, letter));
    EXPECT_FALSE(t.GetLogical(5)) << letter;
    EXPECT_EQ(t.GetDisplayText(5), "F");
  }
  ASSERT_TRUE(t.PutLogical(5, true));
  EXPECT_EQ(t.GetText(5), "T");
  EXPECT_TRUE(t.GetLogicalByName("ok"));
  ASSERT_TRUE(t.PutLogicalByName("OK", false));
  EXPECT_EQ(t.GetText(5), "F");
  // Unlike PutDate, storing a logical by number into a field of another type is reported.
  EXPECT_FALSE(t.PutLogical(1, true));
  EXPECT_TRUE(Reported(ecBadFieldValue, scFieldType));
}

TEST_F(TableTest, DisplayTextByType) {
  TcvDBFFile t(Put("people.dbf", People()), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(2));
  const uint8_t format = cvDateFormat;
  const bool century = cvCenturyOn;
  // The date display follows two global settings. They are fixed for this test and put back at its
  // end.
  cvDateFormat = 8;
  cvCenturyOn = false;
  EXPECT_EQ(t.GetDisplayText(1), "Bob");
  EXPECT_EQ(t.GetDisplayText(2), "7");
  EXPECT_EQ(t.GetDisplayText(3), "1.00");
  EXPECT_EQ(t.GetDisplayText(4), "12/31/99");
  // Capital letters say that there is a memo, here block 12; small ones say that there is none.
  EXPECT_EQ(t.GetDisplayText(6), "---MEMO---");
  ASSERT_TRUE(t.GoTo(1));
  EXPECT_EQ(t.GetDisplayText(6), "---memo---");  // block number 0
  ASSERT_TRUE(t.GoTo(3));
  EXPECT_EQ(t.GetDisplayText(6), "---memo---");  // blank
  EXPECT_EQ(t.GetDisplayText(2), "0");           // an empty N shows 0 formatted
  EXPECT_EQ(t.GetDisplayText(4), "  /  /  ");
  EXPECT_EQ(t.GetDisplayTextByName("price"), "0.00");
  cvDateFormat = format;
  cvCenturyOn = century;
}

TEST_F(TableTest, MemoMarkersByKind) {
  TableSpec spec;
  spec.Version = 0x8B;
  spec.Fields = {{"G", 'G', 10}, {"B", 'B', 10}, {"M", 'M', 10}};
  // The first blank is the deletion flag. Then come three texts of 10 characters: 12, "00" and 1.
  spec.Records = {"         12        00" + std::string("         1")};
  TcvDBFFile t(Put("memo.dbf", spec), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  EXPECT_TRUE(t.Fields[0].IsMemo() && t.Fields[1].IsMemo() && t.Fields[2].IsMemo());
  EXPECT_EQ(t.GetDisplayText(1), "-GENERAL--");
  EXPECT_EQ(t.GetDisplayText(2), "--BINARY--");  // "00" sorts after "0"
  EXPECT_EQ(t.GetDisplayText(3), "---MEMO---");
  EXPECT_EQ(t.GetNumber(1), 12);
  // A memo field takes a number as its block number and aligns it like one.
  ASSERT_TRUE(t.PutNumber(3, 42));
  EXPECT_EQ(t.GetText(3), "        42");
}

TEST_F(TableTest, BlankRecordFillsWithBlanksAndZeros) {
  EventTable t(Put("people.dbf", People()), kPlain);
  ASSERT_TRUE(t.OpenTable());
  // Starting from the deleted record shows that the flag is reset along with the fields.
  ASSERT_TRUE(t.GoTo(3));
  t.Events.clear();
  t.BlankRecord();
  EXPECT_EQ(t.GetText(3), "    0.00");
  EXPECT_EQ(t.GetText(2), "    0");
  EXPECT_EQ(t.GetText(1), std::string(10, ' '));
  EXPECT_EQ(t.GetText(6), std::string(10, ' '));  // memo fields stay blank outside 0x30
  EXPECT_FALSE(t.IsDeleted());
  // All entries are set, also the one with index 0 that belongs to no field.
  EXPECT_EQ(t.FieldChanged, std::vector<uint8_t>(7, 1));
  ASSERT_FALSE(t.Events.empty());
  EXPECT_EQ(t.Events.back(), std::make_pair(int32_t(evBlank), 0));
  EXPECT_EQ(t.RecordBuffer.back(), 0x1A);
}

TEST_F(TableTest, StoringNumbersGivenAsText) {
  TcvDBFFile t(Put("people.dbf", People()), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  // For a number field PutFieldText reads the text and formats it anew with the field's decimals,
  // where PutText would store it as given. Empty text gives a formatted 0.
  ASSERT_TRUE(t.PutFieldText(3, "  12.5  "));
  EXPECT_EQ(t.GetText(3), "   12.50");
  ASSERT_TRUE(t.PutFieldText(3, ""));
  EXPECT_EQ(t.GetText(3), "    0.00");
  EXPECT_FALSE(t.PutFieldText(3, "abc"));
  EXPECT_TRUE(Reported(ecBadFieldValue, scPutNumber));
  ASSERT_TRUE(t.PutFieldTextByName("name", "Zed"));
  EXPECT_EQ(t.GetTextByName("NAME"), "Zed       ");
}

TEST_F(TableTest, FieldLookupsReportUnknownNamesAndWrongTypes) {
  TcvDBFFile t(Put("people.dbf", People()), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  EXPECT_EQ(t.FieldByName("nothing"), nullptr);
  ASSERT_EQ(errors.Reports().size(), 1u);
  EXPECT_EQ(errors.Reports()[0].Code, ecNoSuchField);
  EXPECT_EQ(errors.Reports()[0].SubCode, scFieldName);
  EXPECT_EQ(errors.Reports()[0].Info, "nothing");
  EXPECT_EQ(t.GetTextByName("nothing"), "");
  EXPECT_FALSE(t.PutTextByName("nothing", "x"));
  errors.Clear();
  ASSERT_NE(t.FieldByName("Price"), nullptr);
  // A successful lookup leaves the field it found in LastField.
  EXPECT_EQ(t.LastField, &t.Fields[2]);
  EXPECT_EQ(t.GetNumberByName("price"), 12.5L);
  EXPECT_EQ(t.GetNumberByName("notes"), 0);  // N takes M
  EXPECT_TRUE(errors.Reports().empty());
  // The type is checked by these calls by name: a C field gives 0 and one report, with the name
  // spelled as the caller wrote it and not as in the table.
  EXPECT_EQ(t.GetNumberByName("name"), 0);
  ASSERT_EQ(errors.Reports().size(), 1u);
  EXPECT_EQ(errors.Reports()[0].Code, ecBadFieldValue);
  EXPECT_EQ(errors.Reports()[0].SubCode, scFieldType);
  EXPECT_EQ(errors.Reports()[0].Info, "name");
  EXPECT_FALSE(t.PutNumber(1, 1));  // C takes no number
  EXPECT_FALSE(t.GetLogicalByName("born"));
  EXPECT_FALSE(t.PutNumberByName("ok", 1));
}

// ---------------------------------------------------------------------------
// Binary fields: Visual FoxPro types, also in tables of other versions

TableSpec BinaryTable(uint8_t version) {
  // One field for each binary type and two that could be mistaken for one: BM is a B of length 10,
  // and M has the length of a binary block number. R is 43.
  TableSpec spec;
  spec.Version = version;
  spec.Fields = {{"I", 'I', 4}, {"Y", 'Y', 8, 4}, {"T", 'T', 8}, {"B", 'B', 8}, {"BM", 'B', 10}, {"M", 'M', 4}};
  spec.Records = {std::string(43, ' ')};
  return spec;
}

TEST_F(TableTest, BinaryFieldsRoundTrip) {
  // The forms of I, Y, T and the 8-byte B follow from type and length in either version. The M
  // field is the exception: its 4 bytes are a binary number in version 0x30 and text in version
  // 0x03.
  for (uint8_t version : {uint8_t(0x30), uint8_t(0x03)}) {
    EventTable t(Put("bin.dbf", BinaryTable(version)), kPlain);
    ASSERT_EQ(t.ObjType, otDBFFile);
    ASSERT_TRUE(t.OpenTable());
    ASSERT_TRUE(t.GoTo(1));
    EXPECT_EQ(t.Fields[0].Form, TcvFieldForm::Int32);
    EXPECT_EQ(t.Fields[1].Form, TcvFieldForm::Currency);
    EXPECT_EQ(t.Fields[2].Form, TcvFieldForm::DateTime);
    EXPECT_EQ(t.Fields[3].Form, TcvFieldForm::Double);
    EXPECT_EQ(t.Fields[4].Form, TcvFieldForm::Text);  // a B of length 10 stays a memo
    EXPECT_TRUE(t.Fields[4].IsMemo());
    EXPECT_EQ(t.Fields[5].Form, version == 0x30 ? TcvFieldForm::BlockNumber : TcvFieldForm::Text);

    // Four blanks in a T field: day 2415019 and 0 milliseconds.
    EXPECT_EQ(t.GetNumber(3), (2415019.0L - 1721425) * 86400000);
    t.Events.clear();
    ASSERT_TRUE(t.PutNumber(1, -2));
    EXPECT_EQ(t.GetText(1), std::string("\xFE\xFF\xFF\xFF", 4));
    EXPECT_EQ(t.GetNumber(1), -2);
    ASSERT_TRUE(t.PutNumber(2, 0.29L));  // 2900, not 2899
    // Currency is a 64-bit whole number of ten-thousandths, so 0.29 is stored as 2900.
    EXPECT_EQ(cvbytes::GetU64LE(reinterpret_cast<const uint8_t*>(t.GetText(2).data())), 2900u);
    ASSERT_TRUE(t.PutNumber(2, 123.45L));
    EXPECT_NEAR(double(t.GetNumber(2)), 123.45, 1e-12);
    // As a number a date-time is milliseconds counted from day 1721425. 19:54:47 is 71687 seconds,
    // so the time part is 71687000.
    const long double stamp = (long double)(2460328 - 1721425) * 86400000 + ((19 * 60 + 54) * 60 + 47) * 1000.0L;
    ASSERT_TRUE(t.PutNumber(3, stamp));  // 2024-01-18 19:54:47
    const std::string raw = t.GetText(3);
    // The field holds two 32-bit numbers: the day first and then the milliseconds within that day.
    EXPECT_EQ(cvbytes::GetU32LE(reinterpret_cast<const uint8_t*>(raw.data())), 2460328u);
    EXPECT_EQ(cvbytes::GetU32LE(reinterpret_cast<const uint8_t*>(raw.data()) + 4), 71687000u);
    EXPECT_EQ(t.GetNumber(3), stamp);
    const uint8_t savedFormat = cvDateFormat;
    cvDateFormat = 10;
    EXPECT_EQ(t.GetDisplayText(3), "24/01/18 19:54:47");
    cvDateFormat = savedFormat;
    ASSERT_TRUE(t.PutNumber(4, 1.5));
    EXPECT_EQ(cvbytes::GetF64LE(reinterpret_cast<const uint8_t*>(t.GetText(4).data())), 1.5);
    EXPECT_EQ(t.GetDisplayText(4), "1.5");
    EXPECT_EQ(t.GetDisplayText(1), "-2");
    EXPECT_EQ(t.GetDisplayText(2), "123.4500");
    EXPECT_TRUE(t.Events.empty());  // binary stores send no event
    EXPECT_EQ(t.FieldChanged[1], 1);
    // 3e9 is more than a signed 32-bit integer can hold, so it is refused like a number too wide
    // for a text field.
    EXPECT_FALSE(t.PutNumber(1, 3e9));
    EXPECT_TRUE(Reported(ecNumberTooWide, scPutNumber));
    ASSERT_TRUE(t.PutFieldText(1, " 17 "));
    EXPECT_EQ(t.GetNumber(1), 17);
    EXPECT_EQ(t.GetNumberByName("y"), t.GetNumber(2));

    t.BlankRecord();
    EXPECT_EQ(t.GetText(1), std::string(4, '\0'));
    EXPECT_EQ(t.GetText(2), std::string(8, '\0'));
    EXPECT_EQ(t.GetText(3), std::string(8, '\0'));  // the empty date-time
    EXPECT_EQ(t.GetText(4), std::string(8, '\0'));
    // A B field of a 0x30 table gets the number 0 even when it holds text.
    EXPECT_EQ(t.GetText(5), version == 0x30 ? "         0" : std::string(10, ' '));
    EXPECT_EQ(t.GetDisplayText(3), "");
    // The second version must produce its own report; without this, Reported would find the one
    // from the first pass.
    errors.Clear();
  }
}

TEST_F(TableTest, VisualFoxProMemoNumbersAreBinary) {
  TableSpec spec;
  spec.Version = 0x30;
  spec.Fields = {{"M", 'M', 4}, {"G", 'G', 4}};
  // The flag, then block number 5 for M and 0 for G, each in 4 binary bytes. The length 9 keeps
  // the NULs.
  spec.Records = {std::string(" \x05\x00\x00\x00\x00\x00\x00\x00", 9)};
  TcvDBFFile t(Put("vm.dbf", spec), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  EXPECT_EQ(t.GetNumber(1), 5);
  EXPECT_EQ(t.GetDisplayText(1), "---MEMO---");
  EXPECT_EQ(t.GetDisplayText(2), "-general--");
  t.BlankRecord();
  EXPECT_EQ(t.GetText(1), std::string(4, '\0'));
}

// ---------------------------------------------------------------------------
// Locks

TEST_F(TableTest, LocksAnswerAtOnceWithoutSharing) {
  TcvDBFFile t(Put("people.dbf", People()), kPlain);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  EXPECT_TRUE(t.LockRecord());
  EXPECT_TRUE(t.LockTable());
  EXPECT_FALSE(t.Locked);
  // Success without sharing takes no lock and counts no depth, so there is nothing to give back;
  // ReleaseLock still answers true.
  EXPECT_EQ(t.RecordLockDepth, 0);
  EXPECT_TRUE(t.ReleaseLock());
  EXPECT_EQ(t.LockHeader(), 0);
  EXPECT_EQ(t.HeaderLockDepth, 0);
}

TEST_F(TableTest, RecordLocksNestAndConflict) {
  // Has to live as long as the refusals below, or each of them would wait out the usual retry
  // time.
  RetrySeconds quick(0);
  const std::string path = Put("people.dbf", People());
  // Two objects of one process stand for two users, so the locks must also hold between handles of
  // the same process.
  TcvDBFFile a(path, kShared), b(path, kShared);
  ASSERT_TRUE(a.OpenTable());
  ASSERT_TRUE(b.OpenTable());
  ASSERT_TRUE(a.Sharing);
  ASSERT_TRUE(a.GoTo(2));
  ASSERT_TRUE(a.LockRecord());
  ASSERT_TRUE(a.LockRecord());
  EXPECT_EQ(a.RecordLockDepth, 2);
  const TcvLockRange r = a.RecordLockRange(2, false, a.HeaderLength, a.RecordLength);
  EXPECT_EQ(a.LockOffset, r.Offset);
  // The lock lies far behind the data: 0x40000000 plus the place of record 2 in the file, one
  // record length after the header.
  EXPECT_EQ(a.LockOffset, 0x40000000u + a.HeaderLength + 43);

  ASSERT_TRUE(b.GoTo(2));
  EXPECT_FALSE(b.LockRecord());
  EXPECT_TRUE(Reported(ecLockViolation, scLockRegion));
  // A rewrite by b locks the record itself and is refused too.
  errors.Clear();
  EXPECT_FALSE(b.WriteCurrent());
  EXPECT_TRUE(Reported(ecLockViolation, scLockRegion));

  // Each release takes back one of the two locks. The region stays locked until the second, so b
  // would still be refused here.
  EXPECT_TRUE(a.ReleaseLock());
  EXPECT_TRUE(a.Locked);
  EXPECT_TRUE(a.ReleaseLock());
  EXPECT_FALSE(a.Locked);
  EXPECT_EQ(a.RecordLockDepth, 0);
  errors.Clear();
  EXPECT_TRUE(b.LockRecord());
  EXPECT_TRUE(b.ReleaseLock());
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_F(TableTest, HeaderLockInterlocksTwoObjectsOfOneProcess) {
  RetrySeconds quick(0);
  const std::string path = Put("people.dbf", People());
  TcvDBFFile a(path, kShared), b(path, kShared);
  ASSERT_TRUE(a.OpenTable());
  ASSERT_TRUE(b.OpenTable());
  // The header lock answers 0 for success and an error code otherwise, the reverse of the calls
  // that answer true.
  EXPECT_EQ(a.LockHeader(), 0);
  EXPECT_EQ(a.LockHeader(), 0);
  EXPECT_EQ(a.HeaderLockDepth, 2);
  EXPECT_EQ(b.LockHeader(), ecLockViolation);
  EXPECT_EQ(b.HeaderLockDepth, 0);  // a refused lock is not counted
  b.BlankRecord();
  // An append needs the header lock, so that two writers cannot both take the same next record
  // number. The refused one leaves the count alone.
  EXPECT_FALSE(b.Append());
  EXPECT_TRUE(Reported(ecLockViolation, scHeaderLock));
  EXPECT_EQ(b.RecordCount, 3);
  // The full table lock covers the header too.
  errors.Clear();
  EXPECT_FALSE(b.LockTableFull());
  EXPECT_TRUE(Reported(ecLockViolation, scLockRegion));
  EXPECT_EQ(a.UnlockHeader(), 0);
  // One of a's two header locks is still held after the first unlock, so b gets the same refusal.
  EXPECT_EQ(b.LockHeader(), ecLockViolation);
  EXPECT_EQ(a.UnlockHeader(), 0);
  EXPECT_EQ(a.HeaderLockDepth, 0);
  EXPECT_EQ(b.LockHeader(), 0);
  EXPECT_EQ(b.UnlockHeader(), 0);
  errors.Clear();
  b.BlankRecord();
  EXPECT_TRUE(b.Append());
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_F(TableTest, HeaderRewriteCarriesRecordsAppendedMeanwhile) {
  const std::string path = Put("people.dbf", People());
  TcvDBFFile a(path, kShared);
  TcvDBFFile b(path, kShared);
  ASSERT_TRUE(a.OpenTable());
  ASSERT_TRUE(b.OpenTable());
  ASSERT_TRUE(b.GoTo(1));
  ASSERT_TRUE(b.Append());
  // a has not looked since: its rewrite must still record the fourth record.
  a.State = fsModified;
  ASSERT_TRUE(a.WriteHeader(false));
  EXPECT_EQ(cvbytes::GetU32LE(&Bytes(path)[4]), 4u);
  // The rewrite also corrects a's own count; writing its old 3 would have dropped b's record from
  // the header.
  EXPECT_EQ(a.RecordCount, 4);
}

TEST_F(TableTest, TableLockDefersTheHeaderUntilItIsReleased) {
  const std::string path = Put("people.dbf", People());
  TcvDBFFile t(path, kShared);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.LockTable());
  EXPECT_TRUE(t.TableLocked);
  // The table lock covers the whole span in which the single record locks lie, so it conflicts
  // with each of them.
  EXPECT_EQ(t.LockOffset, t.LockBase);
  EXPECT_EQ(t.LockLength, t.LockSpan);
  ASSERT_TRUE(t.GoTo(1));
  EXPECT_TRUE(t.LockRecord());  // under the table lock: counted, nothing locked
  // The table lock was the first level and this is the second, so two releases are needed below.
  EXPECT_EQ(t.RecordLockDepth, 2);
  t.BlankRecord();
  ASSERT_TRUE(t.Append());
  ASSERT_TRUE(t.Append());
  EXPECT_EQ(t.State, fsModified);
  // Both records are in the file but not yet in its header, which is written once when the lock
  // ends and not for each append.
  EXPECT_EQ(cvbytes::GetU32LE(&Bytes(path)[4]), 3u);
  EXPECT_TRUE(t.ReleaseLock());
  EXPECT_TRUE(t.TableLocked);
  // The last release writes the header that is due, so others who get the lock next see all five
  // records.
  EXPECT_TRUE(t.ReleaseLock());
  EXPECT_FALSE(t.TableLocked);
  EXPECT_FALSE(t.Locked);
  EXPECT_EQ(t.State, fsOpen);
  EXPECT_EQ(cvbytes::GetU32LE(&Bytes(path)[4]), 5u);
  ASSERT_TRUE(t.LockTableFull());
  EXPECT_TRUE(t.WholeFileLocked);
  EXPECT_TRUE(t.ReleaseLock());
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_F(TableTest, AppendLockRefusalFailsTheAppend) {
  RetrySeconds quick(0);
  const std::string path = Put("people.dbf", People());
  TcvDBFFile a(path, kShared), b(path, kShared);
  ASSERT_TRUE(a.OpenTable());
  ASSERT_TRUE(b.OpenTable());
  // The append lock is a lock of its own: a holds no header lock here, and b still cannot append.
  ASSERT_TRUE(a.LockAppend());
  b.BlankRecord();
  EXPECT_FALSE(b.Append());
  EXPECT_TRUE(Reported(ecLockViolation, scLockRegion));
  // The failed append must not keep the header lock, or it would block the other writers.
  EXPECT_EQ(b.HeaderLockDepth, 0);
  EXPECT_EQ(b.RecordCount, 3);
  ASSERT_TRUE(a.ReleaseLock());
}

TEST_F(TableTest, SharedTablesSeeEachOthersRecords) {
  const std::string path = Put("people.dbf", People());
  TcvDBFFile a(path, kShared), b(path, kShared);
  ASSERT_TRUE(a.OpenTable());
  ASSERT_TRUE(b.OpenTable());
  a.BlankRecord();
  ASSERT_TRUE(a.PutText(1, "New"));
  ASSERT_TRUE(a.Append());
  ASSERT_TRUE(a.Append());
  EXPECT_EQ(b.RecordCount, 3);
  // b knows of three records, and 5 would be two past its end. It has to look at the file again
  // before it calls the number bad.
  ASSERT_TRUE(b.GoTo(5));
  EXPECT_EQ(b.RecordCount, 5);
  EXPECT_EQ(b.GetText(1), "New       ");
  EXPECT_TRUE(errors.Reports().empty());
}

// ---------------------------------------------------------------------------
// Number text

TEST(NumberText, FormatsFixedAndRounded) {
  // No field width plays a part here, so a number may grow in front when it rounds up: 99.5 gives
  // 100 and 9.995 gives 10.00. The width is PutNumber's concern. A negative value that rounds to
  // zero has no minus sign.
  struct Case {
    long double Value;
    int Decimals;
    const char* Text;
  } cases[] = {
      {0, 0, "0"},
      {0, 2, "0.00"},
      {3.14159L, 2, "3.14"},
      {-3.14159L, 3, "-3.142"},
      {2.5L, 0, "3"},
      {0.5L, 0, "1"},
      {0.4999L, 0, "0"},
      {-0.001L, 2, "0.00"},
      {9.995L, 2, "10.00"},
      {99.5L, 0, "100"},
      {123456789, 0, "123456789"},
      {1e20L, 0, "100000000000000000000"},
      {0.000123L, 5, "0.00012"},
      {0.006L, 2, "0.01"},
      {12.5L, 4, "12.5000"},
      {1.005L, 2, "1.01"},
  };
  for (const auto& c : cases) EXPECT_EQ(cvdbf::FormatNumber(c.Value, c.Decimals), c.Text) << double(c.Value);
}

TEST(NumberText, ParsesOnlyTheTableSyntax) {
  // Blanks may stand in front but not behind, and empty text is no number. GetNumber is more
  // lenient: it takes blank fields as 0 and allows blanks after the number. A value too large,
  // such as 1e99999, is refused and does not become infinity.
  struct Case {
    const char* Text;
    bool Valid;
    long double Value;
  } cases[] = {{"12", true, 12},      {"  -12.5", true, -12.5L}, {"+3", true, 3},       {".5", true, 0.5L},
               {"5.", true, 5},       {"1E3", true, 1000},       {"1e-2", true, 0.01L}, {"1.5e+2", true, 150},
               {"", false, 0},        {" ", false, 0},           {"-", false, 0},       {".", false, 0},
               {"1,5", false, 0},     {"12 ", false, 0},         {"1e", false, 0},      {"e5", false, 0},
               {"0x1A", false, 0},    {"nan", false, 0},         {"inf", false, 0},     {"--1", false, 0},
               {"1e99999", false, 0}, {"1.2.3", false, 0}};
  for (const auto& c : cases) {
    // The start value is none of the expected ones, so a parse that answers true without setting v
    // is noticed.
    long double v = -99;
    EXPECT_EQ(cvdbf::ParseNumber(c.Text, v), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_NEAR(double(v), double(c.Value), 1e-15) << c.Text;
    }
  }
}

}  // namespace
