// The table images the tests are made of: checked byte for byte, read back by
// an independent reader, and made the same by the older builders that lean on it.
#include "tests/support/dbf_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/dbflayout.h"
#include "tests/storage/dbf_images.h"
#include "tests/support/testing.h"

namespace {

using cvtest::DbfImage;
using cvtest::DbfImageSpec;
using cvtest::DbfSpecFor;
using cvtest::Hex;

// The caller picks the flavour through the argument; fields and records are replaced whatever it
// held. A record is 8 bytes: the deletion flag, NAME padded on the right to 4, AGE on the left to
// 3.
DbfImageSpec People(DbfImageSpec spec) {
  spec.Fields = {{"NAME", 'C', 4}, {"AGE", 'N', 3}};
  spec.Records = {" Bob  42", "*Al    7"};
  return spec;
}

DbfImageSpec VisualFoxProWithMemo() {
  DbfImageSpec spec = DbfSpecFor(TcvDBFTypes::VisualFoxPro, true);
  spec.LanguageMark = 0x03;
  spec.Fields = {{"ID", 'I', 4, 0, 0x04}, {"NOTES", 'M', 4, 0, 0x04}};
  // The length 9 must be given, because the literal holds NUL bytes and would otherwise end after
  // \x07. The bytes are the flag, the little-endian integer 7 for ID and a zero block number for
  // NOTES.
  spec.Records = {std::string(" \x07\0\0\0\0\0\0\0", 9)};
  return spec;
}

// 300 is 0x012C, so the length byte holds 2c and the decimals byte 01. The record length is 1 +
// 300 + 1 = 302, or 2e 01 in the header. The second name has 12 characters, one more than a
// descriptor's name can hold.
DbfImageSpec FoxProLongText() {
  DbfImageSpec spec = DbfSpecFor(TcvDBFTypes::FoxPro2, false);
  spec.Fields = {{"TEXT", 'C', 300}, {"LONGERNAME1X", 'L', 1}};
  return spec;
}

// The false numbers go into the header, but the record data keeps its real size: both 8-byte
// records are written in full although the header says 3. A header length of 40 leaves 8 bytes
// after the fixed 32, so the image holds just the start of the first descriptor and no 0d
// terminator.
DbfImageSpec LyingHeader() {
  DbfImageSpec spec = People({});
  spec.UpdateYear = 99;
  spec.UpdateMonth = 12;
  spec.UpdateDay = 31;
  spec.RecordCount = 10;
  spec.HeaderLength = 40;
  spec.RecordLength = 3;
  spec.EndMark = false;
  return spec;
}

TEST(DbfImage, ByteForByte) {
  struct Case {
    const char* What;
    DbfImageSpec Spec;
    const char* Hex;
  };
  // The expected text writes a run of four or more zero bytes as "00*n". The header lengths can be
  // checked by hand: two fields give 32 + 2 * 32 + 1 = 97, or 61 00, and Visual FoxPro adds 263
  // backlink bytes for 360, or 68 01. The FoxPro flavours also carry each field's offset in its
  // descriptor, while dBase III leaves those four bytes zero.
  const Case cases[] = {
      {"dBase III, two records, one deleted", People({}),
       "03 7c 01 01 02 00 00 00 61 00 08 00*21 "
       "4e 41 4d 45 00*7 43 00*4 04 00*15 "
       "41 47 45 00*8 4e 00*4 03 00*15 "
       "0d 20 42 6f 62 20 20 34 32 2a 41 6c 20 20 20 20 37 1a"},
      {"Visual FoxPro: memo flag, language mark, offsets, field flags, backlink area", VisualFoxProWithMemo(),
       "30 7c 01 01 01 00 00 00 68 01 09 00*17 02 03 00 00 "
       "49 44 00*9 49 01 00 00 00 04 00 04 00*13 "
       "4e 4f 54 45 53 00*6 4d 05 00 00 00 04 00 04 00*13 "
       "0d 00*263 20 07 00*7 1a"},
      {"FoxPro: a long C field keeps its high byte in the decimals, a long name is cut", FoxProLongText(),
       "03 7c 01 01 00*4 61 00 2e 01 00*20 "
       "54 45 58 54 00*7 43 01 00 00 00 2c 01 00*14 "
       "4c 4f 4e 47 45 52 4e 41 4d 45 31 4c 2d 01 00 00 01 00*15 "
       "0d 1a"},
      {"a header that lies: count, lengths cutting the descriptors, no end mark", LyingHeader(),
       "03 63 0c 1f 0a 00 00 00 28 00 03 00*21 "
       "4e 41 4d 45 00*4 "
       "20 42 6f 62 20 20 34 32 2a 41 6c 20 20 20 20 37"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(DbfImage(c.Spec)), c.Hex) << c.What;
}

// Without a memo the first three flavours share one version byte, so the flavour shows there only
// when the table has a memo. Visual FoxPro keeps its version byte and tells of the memo in the
// table flags instead.
TEST(DbfImage, Flavours) {
  struct Case {
    TcvDBFTypes Flavour;
    bool Memo;
    uint8_t Version;
    uint8_t Flags;
    // 65 is the fixed 32 bytes, one 32-byte descriptor and the terminator.
    uint32_t HeaderLength;  // of one field
  };
  const Case cases[] = {
      {TcvDBFTypes::DBaseIII, false, dbflayout::kVersionDBase3, 0, 65},
      {TcvDBFTypes::DBaseIII, true, dbflayout::kVersionDBase3Memo, 0, 65},
      {TcvDBFTypes::DBaseIV, false, dbflayout::kVersionDBase3, 0, 65},
      {TcvDBFTypes::DBaseIV, true, dbflayout::kVersionDBase4Memo, 0, 65},
      {TcvDBFTypes::FoxPro2, false, dbflayout::kVersionDBase3, 0, 65},
      {TcvDBFTypes::FoxPro2, true, dbflayout::kVersionFoxProMemo, 0, 65},
      {TcvDBFTypes::VisualFoxPro, false, dbflayout::kVersionVfp, 0, 65 + dbflayout::kVfpBacklinkSize},
      {TcvDBFTypes::VisualFoxPro, true, dbflayout::kVersionVfp, dbflayout::kFlagMemo, 65 + dbflayout::kVfpBacklinkSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Flavour) << (c.Memo ? " with memo" : ""));
    DbfImageSpec spec = DbfSpecFor(c.Flavour, c.Memo);
    spec.Fields = {{"A", 'C', 1}};
    const auto image = DbfImage(spec);
    EXPECT_EQ(image[dbflayout::kVersion], c.Version);
    EXPECT_EQ(image[dbflayout::kTableFlags], c.Flags);
    EXPECT_EQ(cvtest::NaturalHeaderLength(spec), c.HeaderLength);
    // There are no records, so the single byte after the header is the end mark.
    EXPECT_EQ(image.size(), c.HeaderLength + 1);
  }
}

// What /usr/bin/python3 with dbfread prints for program, its argument path;
// empty when dbfread is not there.
std::string Dbfread(const std::string& program, const std::string& path) {
  // The program and the path both stand inside single quotes for the shell, so neither may contain
  // one. Error output is dropped, which makes a failed import come back as an empty string.
  return cvtest::CommandOutput("/usr/bin/python3 -c 'import sys, dbfread\n" + program + "' '" + path + "' 2>/dev/null");
}

TEST(DbfImage, ReadByDbfread) {
  // The probe needs no table: it prints something as soon as the import works, so an empty answer
  // means that the reader cannot be used here.
  if (Dbfread("print(1)", "").empty()) GTEST_SKIP() << "python3-dbfread is not installed (scripts/ensure-deps.sh)";
  // Python strings in here use double quotes because of the shell quoting in Dbfread. No memo file
  // is written next to the table, so the reader is told to do without it and shows the memo as
  // None. Deleted records are printed first and are not part of len(t).
  const std::string program =
      "t = dbfread.DBF(sys.argv[1], ignore_missing_memofile=True)\n"
      "print(t.dbversion, len(t), [(f.name, f.type, f.length, f.decimal_count) for f in t.fields])\n"
      "for r in t.deleted: print(\"deleted\", list(r.values()))\n"
      "for r in t: print(list(r.values()))";
  struct Case {
    const char* What;
    DbfImageSpec Spec;
    const char* Read;
  };
  DbfImageSpec fox = DbfSpecFor(TcvDBFTypes::FoxPro2, false);
  fox.Fields = {{"NAME", 'C', 4}, {"AMOUNT", 'N', 6, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}};
  // The record is 20 bytes: flag, "Ann ", "  1.50", "19991231" and "T", with no separators between
  // the fields.
  fox.Records = {" Ann   1.5019991231T"};
  const Case cases[] = {
      {"dBase III", People({}),
       "FoxBASE+/Dbase III plus, no memory 1 [('NAME', 'C', 4, 0), ('AGE', 'N', 3, 0)]\n"
       "deleted ['Al', 7]\n"
       "['Bob', 42]\n"},
      {"FoxPro", fox,
       "FoxBASE+/Dbase III plus, no memory 1 [('NAME', 'C', 4, 0), ('AMOUNT', 'N', 6, 2), ('BORN', 'D', 8, 0), "
       "('OK', 'L', 1, 0)]\n"
       "['Ann', 1.5, datetime.date(1999, 12, 31), True]\n"},
      {"Visual FoxPro", VisualFoxProWithMemo(),
       "Visual FoxPro 1 [('ID', 'I', 4, 0), ('NOTES', 'M', 4, 0)]\n"
       "[7, None]\n"},
  };
  cvtest::TempDir dir;
  for (const Case& c : cases) {
    // Each case overwrites the same file, so it must be read before the next one is written.
    const std::string path = dir.File("T.DBF");
    cvtest::WriteDbfImage(path, c.Spec);
    EXPECT_EQ(Dbfread(program, path), c.Read) << c.What;
  }
}

// The storage tests' older spec says the same in its own words.
TEST(DbfImage, TableImageIsTheSame) {
  // Builds the common spec afresh and lets the caller change it, so that a change made for one
  // case cannot leak into another.
  auto with = [](auto change) {
    cvtest::TableSpec spec;
    spec.Fields = {{"NAME", 'C', 4}, {"AGE", 'N', 3}, {"PRICE", 'N', 7, 2}, {"ELEVENCHARS", 'L', 1}};
    spec.Records = {" Bob   42   1.50T", "*Al     7   0.25F"};
    change(spec);
    return spec;
  };
  // The natural header of the four fields is 32 + 4 * 32 + 1 = 161 bytes, plus the backlink area
  // for version 0x30. A length of 20 ends inside the fixed part and 400 lies past the end; both
  // builders must treat such lengths alike.
  const std::vector<cvtest::TableSpec> cases = {
      with([](cvtest::TableSpec&) {}),
      with([](cvtest::TableSpec& s) { s.Version = dbflayout::kVersionVfp; }),
      with([](cvtest::TableSpec& s) { s.Version = dbflayout::kVersionVfpAuto; }),
      with([](cvtest::TableSpec& s) {
        s.Version = dbflayout::kVersionVfp;
        s.Flags = 0x03;
        s.HeaderLength = 32 + 64 + 1;
      }),
      with([](cvtest::TableSpec& s) {
        s.RecordLength = 10;
        s.ClaimedCount = 7;
        s.EofMark = false;
      }),
      with([](cvtest::TableSpec& s) { s.HeaderLength = 20; }),
      with([](cvtest::TableSpec& s) { s.HeaderLength = 400; }),
      with([](cvtest::TableSpec& s) {
        s.Fields.clear();
        s.Records.clear();
      }),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const cvtest::TableSpec& old = cases[i];
    // This repeats by hand the translation that TableImage does, so a change to one mapping that
    // is not made in the other shows up as a difference.
    DbfImageSpec spec;
    spec.Version = old.Version;
    spec.UpdateYear = 99;
    spec.UpdateMonth = 12;
    spec.UpdateDay = 31;
    spec.Flags = old.Flags;
    for (const auto& f : old.Fields) spec.Fields.push_back({f.Name, f.Type, f.Length, f.Decimals});
    spec.Records = old.Records;
    spec.EndMark = old.EofMark;
    // A negative length in the older spec means the natural one. It must not be copied, since as
    // an unsigned number it would become a huge length; leaving the member unset has DbfImage work
    // it out.
    if (old.HeaderLength >= 0) spec.HeaderLength = uint32_t(old.HeaderLength);
    if (old.RecordLength >= 0) spec.RecordLength = uint32_t(old.RecordLength);
    if (old.ClaimedCount != 0xFFFFFFFF) spec.RecordCount = old.ClaimedCount;
    // The backlink area goes with this one version byte; the kVersionVfpAuto case gets none on
    // either side.
    spec.VfpBacklink = old.Version == dbflayout::kVersionVfp;
    EXPECT_EQ(Hex(cvtest::TableImage(old)), Hex(DbfImage(spec))) << "case " << i;
  }
}

}  // namespace
