/*
 * Builds small tables in a temporary folder and compares the files on disk byte by byte with
 * images put together by hand, then in several cases reopens them with TcvDBFFile to show that
 * writer and reader agree. A builder collects fields through AddField, which settles their final
 * form and refuses what cannot be stored, and WriteTable then creates the table and, where a memo
 * field asks for it, the memo file. A builder that goes out of scope unwritten writes its table in
 * the destructor, so tests use inner blocks to force the write and set Written to prevent it.
 */
#include "engine/storage/tablebuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "tests/support/testing.h"

namespace {

class BuilderTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> Bytes(const std::string& name) { return cvtest::ReadFileBytes(dir.File(name)); }
  bool Exists(const std::string& name) { return std::filesystem::exists(dir.File(name)); }

  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
};

// Gives the 32 bytes expected for one field: name from byte 0, type at 11, length at 16, decimals
// at 17. All else stays zero, so comparing whole descriptors also proves that nothing stray was
// written. The name must stay within ten characters to keep a zero before the type byte.
std::vector<uint8_t> Descriptor(const char* name, char type, uint8_t length, uint8_t decimals) {
  std::vector<uint8_t> d(32, 0);
  for (size_t i = 0; name[i] != 0; ++i) d[i] = uint8_t(name[i]);
  d[11] = uint8_t(type);
  d[16] = length;
  d[17] = decimals;
  return d;
}

TEST_F(BuilderTest, DateFieldGetsItsFixedForm) {
  TcvTableBuilder b(dir.File("T"), TcvDBFTypes::DBaseIII);
  ASSERT_TRUE(b.AddField("name", 'd', 20, 3));
  ASSERT_TRUE(b.WriteTable());
  const auto bytes = Bytes("T.DBF");
  // 32 bytes of header, 32 for the one descriptor, the terminator and the end mark. The given
  // length 20 and decimals 3 are overruled by the type.
  ASSERT_EQ(bytes.size(), 66u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 64), Descriptor("NAME", 'D', 8, 0));
}

TEST_F(BuilderTest, WritesHeaderDescriptorsTerminatorAndEndMark) {
  TcvTableBuilder b(dir.File("people.dbf"), TcvDBFTypes::DBaseIV);
  ASSERT_TRUE(b.AddField("Name", 'C', 40, 0));
  ASSERT_TRUE(b.AddField("born", 'D', 0, 0));
  ASSERT_TRUE(b.AddField("notes", 'm', 4, 2));
  // One byte for the deletion mark, then 40 + 8 + 10: the date and memo widths come from their
  // types, not from the 0 and 4 passed in.
  EXPECT_EQ(b.RecordLength, 59u);
  EXPECT_TRUE(b.HasMemo);
  ASSERT_TRUE(b.WriteTable());
  EXPECT_TRUE(errors.Reports().empty());

  const auto bytes = Bytes("people.dbf");
  ASSERT_EQ(bytes.size(), 130u);
  const cvfs::Date today = cvfs::Today();
  std::vector<uint8_t> header(32, 0);
  header[0] = 0x8B;
  header[1] = uint8_t(today.Year % 100);
  header[2] = uint8_t(today.Month);
  header[3] = uint8_t(today.Day);
  // The header length counts everything before the first record: 32 + 3 * 32 + 1 for the
  // terminator. The end mark lies behind it and is not counted.
  cvbytes::PutU16LE(&header[8], 129);
  cvbytes::PutU16LE(&header[10], 59);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32), header);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 64), Descriptor("NAME", 'C', 40, 0));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 64, bytes.begin() + 96), Descriptor("BORN", 'D', 8, 0));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 96, bytes.begin() + 128), Descriptor("NOTES", 'M', 10, 0));
  EXPECT_EQ(bytes[128], 0x0D);
  EXPECT_EQ(bytes[129], 0x1A);

  // The table reads back.
  TcvDBFFile t(dir.File("people.dbf"), cvfs::fmRead);
  ASSERT_EQ(t.ObjType, otDBFFile);
  EXPECT_EQ(t.RecordCount, 0);
  EXPECT_EQ(t.FieldCount, 3);
  EXPECT_EQ(t.RecordLength, 59u);
}

TEST_F(BuilderTest, MemoVersionAndMemoFileByFlavour) {
  struct Case {
    TcvDBFTypes Flavour;
    uint8_t Version;
    const char* Memo;
    size_t MemoSize;
  } cases[] = {{TcvDBFTypes::DBaseIII, 0x83, "CARDS.DBT", 513},
               {TcvDBFTypes::DBaseIV, 0x8B, "CARDS.DBT", 24},
               {TcvDBFTypes::FoxPro2, 0xF5, "CARDS.FPT", 512},
               {TcvDBFTypes::VisualFoxPro, 0x30, "CARDS.FPT", 512}};
  for (const auto& c : cases) {
    // Two flavours share each memo name, so the file of the case before has to go; otherwise a
    // leftover could stand in for one that was never written.
    std::filesystem::remove(dir.File(c.Memo));
    {
      TcvTableBuilder b(dir.File("CARDS"), c.Flavour);
      ASSERT_TRUE(b.AddField("NOTES", 'M', 0, 0));
      ASSERT_TRUE(b.WriteTable());
    }
    EXPECT_EQ(Bytes("CARDS.DBF")[0], c.Version);
    const auto memo = Bytes(c.Memo);
    ASSERT_EQ(memo.size(), c.MemoSize) << c.Memo;
    std::vector<uint8_t> expected(c.MemoSize, 0);
    switch (c.Flavour) {
      case TcvDBFTypes::DBaseIII:
        expected[0] = 1;
        std::copy_n("CARDS", 5, expected.begin() + 8);
        expected[512] = 0x1A;
        break;
      case TcvDBFTypes::DBaseIV:
        expected[0] = 1;
        std::copy_n("CARDS", 5, expected.begin() + 8);
        expected[18] = 2;
        expected[19] = 1;
        expected[21] = 2;  // block size 512
        break;
      case TcvDBFTypes::FoxPro2:
      case TcvDBFTypes::VisualFoxPro:
        // Blocks are 64 bytes, so the 512-byte header takes up blocks 0 to 7 and the first free
        // one is 8.
        expected[3] = 8;   // next free block, big-endian
        expected[7] = 64;  // block size, big-endian
        break;
    }
    EXPECT_EQ(memo, expected) << c.Memo;
  }
}

TEST_F(BuilderTest, NoMemoFieldMeansVersion3AndNoMemoFile) {
  TcvTableBuilder b(dir.File("PLAIN"), TcvDBFTypes::DBaseIV);
  ASSERT_TRUE(b.AddField("A", 'N', 5, 2));
  // A logical field is one byte without decimals whatever is asked for, while the N field above
  // keeps its 5 and 2.
  ASSERT_TRUE(b.AddField("B", 'L', 7, 7));
  ASSERT_TRUE(b.WriteTable());
  const auto bytes = Bytes("PLAIN.DBF");
  EXPECT_EQ(bytes[0], 0x03);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 64), Descriptor("A", 'N', 5, 2));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 64, bytes.begin() + 96), Descriptor("B", 'L', 1, 0));
  EXPECT_FALSE(Exists("PLAIN.DBT"));
  EXPECT_EQ(b.MemoFileName(), "");
}

TEST_F(BuilderTest, NamesAreCutAndEmptyNamesAddNothing) {
  TcvTableBuilder b(dir.File("NAMES"), TcvDBFTypes::DBaseIII);
  ASSERT_TRUE(b.AddField("averylongfieldname", 'c', 3, 0));
  // An empty name counts as success but adds no field. Had its 50 bytes been counted, the record
  // would be 54 long instead of 1 + 3.
  ASSERT_TRUE(b.AddField("", 'C', 50, 0));
  EXPECT_EQ(b.Descriptors.size(), 1u);
  EXPECT_EQ(b.RecordLength, 4u);
  ASSERT_TRUE(b.WriteTable());
  const auto bytes = Bytes("NAMES.DBF");
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 64), Descriptor("AVERYLONGF", 'C', 3, 0));
}

TEST_F(BuilderTest, WideCharacterFieldsKeepTheHighByteInTheDecimals) {
  {
    TcvTableBuilder b(dir.File("WIDE"), TcvDBFTypes::DBaseIII);
    ASSERT_TRUE(b.AddField("TEXT", 'C', 300, 0));
    ASSERT_TRUE(b.AddField("N", 'N', 4, 1));
  }  // written by the destructor
  const auto bytes = Bytes("WIDE.DBF");
  // 300 is 1 * 256 + 44, so 44 goes into the length byte and 1 into the decimals byte. The reader
  // has to join them again to find the second field at 1 + 300.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 64), Descriptor("TEXT", 'C', 44, 1));
  EXPECT_EQ(cvbytes::GetU16LE(&bytes[10]), 305);
  TcvDBFFile t(dir.File("WIDE"), cvfs::fmRead);
  ASSERT_EQ(t.ObjType, otDBFFile);
  EXPECT_EQ(t.FieldLength(1), 300);
  EXPECT_EQ(t.FieldOffset(2), 301);
}

// Readers take the decimals byte of a C field as its length's high byte when
// the record length agrees, so decimals given for a C field must not be written.
TEST_F(BuilderTest, CharacterFieldsStoreNoDecimals) {
  {
    TcvTableBuilder b(dir.File("MIXED"), TcvDBFTypes::DBaseIII);
    // Were the 2 written, the descriptor could be read as a length of 2 * 256 + 10 = 522. The wide
    // field B next to it makes sure that the reader does have a high byte to take into account in
    // this table.
    ASSERT_TRUE(b.AddField("A", 'C', 10, 2));
    ASSERT_TRUE(b.AddField("B", 'C', 300, 0));
  }
  const auto bytes = Bytes("MIXED.DBF");
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 64), Descriptor("A", 'C', 10, 0));
  TcvDBFFile t(dir.File("MIXED"), cvfs::fmRead);
  ASSERT_EQ(t.ObjType, otDBFFile);
  EXPECT_EQ(t.FieldLength(1), 10);
  EXPECT_EQ(t.FieldLength(2), 300);
}

TEST_F(BuilderTest, RefusesFieldsTheFileCannotHold) {
  TcvTableBuilder b(dir.File("BIG"), TcvDBFTypes::DBaseIII);
  EXPECT_FALSE(b.AddField("N", 'N', 300, 0));
  EXPECT_FALSE(b.AddField("C", 'C', -1, 0));
  EXPECT_FALSE(b.AddField("D", 'N', 10, 300));
  ASSERT_TRUE(b.AddField("A", 'C', 65000, 0));
  // 1 + 65000 + 600 is 65601, and the header has only 16 bits for the record length. The refused
  // field must leave the earlier one in place, as the descriptor count below shows.
  EXPECT_FALSE(b.AddField("B", 'C', 600, 0));  // the record would pass 65535 bytes
  ASSERT_EQ(errors.Reports().size(), 4u);
  EXPECT_EQ(errors.Reports()[0].Code, ecCollectionIndex);
  EXPECT_EQ(errors.Reports()[0].SubCode, scCollection);
  EXPECT_EQ(errors.Reports()[0].Info, "N");
  EXPECT_EQ(b.Descriptors.size(), 1u);
  b.Written = true;  // nothing to keep
}

TEST_F(BuilderTest, ReplacesAnExistingFileButNotOneThisProgramHoldsOpen) {
  {
    TcvTableBuilder b(dir.File("T"), TcvDBFTypes::DBaseIII);
    ASSERT_TRUE(b.AddField("A", 'C', 1, 0));
  }
  {
    TcvTableBuilder b(dir.File("T"), TcvDBFTypes::DBaseIII);
    ASSERT_TRUE(b.AddField("A", 'C', 2, 0));
    ASSERT_TRUE(b.AddField("B", 'C', 2, 0));
  }
  // The first table had one descriptor and was 66 bytes long, so 98 proves that the second
  // replaced it.
  EXPECT_EQ(Bytes("T.DBF").size(), 32u + 64 + 2);
  TcvDBFFile open(dir.File("T"), cvfs::fmRead);
  ASSERT_TRUE(open.OpenTable());
  // Declared after the open table and therefore destroyed before it, so the file is still held
  // open when this builder's destructor runs.
  TcvTableBuilder b(dir.File("T"), TcvDBFTypes::DBaseIII);
  ASSERT_TRUE(b.AddField("A", 'C', 9, 0));
  EXPECT_FALSE(b.WriteTable());
  ASSERT_FALSE(errors.Reports().empty());
  EXPECT_EQ(errors.Reports().back().Code, ecAlreadyOpen);
  EXPECT_EQ(Bytes("T.DBF").size(), 32u + 64 + 2);
}

// Offset, flags and autoincrement counter sit in the descriptor as Visual
// FoxPro writes them; _NullFlags comes last with one bit per nullable field
// and per V field, and 263 zero bytes follow the terminator.
TEST_F(BuilderTest, VisualFoxProTableImage) {
  TcvTableBuilder b(dir.File("vfp.dbf"), TcvDBFTypes::VisualFoxPro);
  b.LanguageMark = 0x03;
  ASSERT_TRUE(b.AddField("ID", 'I', 0, 0, cvdbf::kFieldAutoIncrement));
  ASSERT_TRUE(b.AddField("NAME", 'C', 20, 0, cvdbf::kFieldNullable));
  ASSERT_TRUE(b.AddField("NOTE", 'V', 10, 0));
  ASSERT_TRUE(b.AddField("MEMO", 'M', 0, 0));
  ASSERT_TRUE(b.AddField("AMOUNT", 'Y', 0, 0, cvdbf::kFieldNullable));
  ASSERT_TRUE(b.WriteTable());
  EXPECT_TRUE(errors.Reports().empty());

  const auto bytes = Bytes("vfp.dbf");
  // 32 + 6 * 32 + 1 + 263 gives the header length of 488, and the end mark makes 489. The sixth
  // descriptor is the _NullFlags field that the builder adds by itself.
  ASSERT_EQ(bytes.size(), 489u);
  EXPECT_EQ(bytes[0], 0x32);
  EXPECT_EQ(cvbytes::GetU16LE(&bytes[8]), 488);
  // 1 + 4 + 20 + 10 + 4 + 8 + 1. A memo field takes 4 bytes in this flavour, not 10, and the last
  // byte holds the three bits for NAME, NOTE and AMOUNT.
  EXPECT_EQ(cvbytes::GetU16LE(&bytes[10]), 48);
  EXPECT_EQ(bytes[28], 0x02);  // a memo file belongs to the table
  EXPECT_EQ(bytes[29], 0x03);
  const struct {
    const char* Name;
    char Type;
    uint32_t Offset;
    uint8_t Length, Decimals, Flags;
    uint32_t Next;
    uint8_t Step;
  } fields[] = {{"ID", 'I', 1, 4, 0, 0x0C, 1, 1},      {"NAME", 'C', 5, 20, 0, 0x02, 0, 0},
                {"NOTE", 'V', 25, 10, 0, 0x00, 0, 0},  {"MEMO", 'M', 35, 4, 0, 0x00, 0, 0},
                {"AMOUNT", 'Y', 39, 8, 4, 0x06, 0, 0}, {"_NullFlags", '0', 47, 1, 0, 0x05, 0, 0}};
  for (size_t k = 0; k < std::size(fields); ++k) {
    auto d = Descriptor(fields[k].Name, fields[k].Type, fields[k].Length, fields[k].Decimals);
    cvbytes::PutU32LE(&d[12], fields[k].Offset);
    d[18] = fields[k].Flags;
    cvbytes::PutU32LE(&d[19], fields[k].Next);
    d[23] = fields[k].Step;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32 + 32 * k, bytes.begin() + 64 + 32 * k), d) << fields[k].Name;
  }
  EXPECT_EQ(bytes[224], 0x0D);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 225, bytes.begin() + 488), std::vector<uint8_t>(263, 0));
  EXPECT_EQ(bytes[488], 0x1A);
  EXPECT_EQ(Bytes("vfp.fpt").size(), 512u);

  TcvDBFFile t(dir.File("vfp.dbf"), cvfs::fmRead);
  ASSERT_EQ(t.ObjType, otDBFFile);
  // _NullFlags counts as a field for the reader, and field numbers start at 1.
  EXPECT_EQ(t.FieldCount, 6);
  EXPECT_EQ(t.NullFlagsField, 6);
  EXPECT_TRUE(t.HasMemo);
}

TEST_F(BuilderTest, VisualFoxProVersionByFields) {
  const struct {
    char Type;
    uint8_t Flags;
    uint8_t Version;
    // The 264 is the terminator plus the 263 zero bytes. Q needs a bit in _NullFlags even when it
    // is not nullable, hence its second descriptor. In the test above an autoincrement field and a
    // V field occur together, and the higher version 0x32 wins.
    size_t Size;  // no _NullFlags without a bit to hold
  } cases[] = {{'N', 0, 0x30, 32 + 32 + 264 + 1},
               {'I', cvdbf::kFieldAutoIncrement, 0x31, 32 + 32 + 264 + 1},
               {'Q', 0, 0x32, 32 + 64 + 264 + 1},
               {'D', cvdbf::kFieldNullable, 0x30, 32 + 64 + 264 + 1}};
  for (const auto& c : cases) {
    {
      TcvTableBuilder b(dir.File("KIND"), TcvDBFTypes::VisualFoxPro);
      ASSERT_TRUE(b.AddField("F", c.Type, 5, 0, c.Flags));
    }
    const auto bytes = Bytes("KIND.DBF");
    ASSERT_EQ(bytes.size(), c.Size) << c.Type;
    EXPECT_EQ(bytes[0], c.Version) << c.Type;
  }
}

TEST_F(BuilderTest, RefusesWhatTheFlavourCannotHold) {
  TcvTableBuilder dbase(dir.File("D3"), TcvDBFTypes::DBaseIII);
  EXPECT_FALSE(dbase.AddField("A", 'C', 5, 0, cvdbf::kFieldNullable));
  EXPECT_FALSE(dbase.AddField("B", 'V', 5, 0));
  dbase.Written = true;
  TcvTableBuilder vfp(dir.File("VFP"), TcvDBFTypes::VisualFoxPro);
  EXPECT_FALSE(vfp.AddField("A", 'N', 5, 0, cvdbf::kFieldAutoIncrement));
  EXPECT_FALSE(vfp.AddField("B", 'V', 255, 0));
  // The system flag is not for callers to set, even in the flavour whose own _NullFlags field is
  // written by the builder.
  EXPECT_FALSE(vfp.AddField("C", 'C', 5, 0, cvdbf::kFieldSystem));
  vfp.Written = true;
  EXPECT_EQ(errors.Reports().size(), 5u);
}

// New files keep the spelling they were given; the memo file takes the base
// name as spelled and the case of the table's extension.
TEST_F(BuilderTest, FilesAreNamedAsSpelled) {
  const struct {
    const char* Given;
    TcvDBFTypes Flavour;
    const char* Table;
    const char* Memo;
  } cases[] = {{"out.dbf", TcvDBFTypes::DBaseIV, "out.dbf", "out.dbt"},
               {"CARDECK.DBF", TcvDBFTypes::DBaseIII, "CARDECK.DBF", "CARDECK.DBT"},
               {"Mixed.Dbf", TcvDBFTypes::FoxPro2, "Mixed.Dbf", "Mixed.fpt"},
               {"bare", TcvDBFTypes::VisualFoxPro, "bare.DBF", "bare.FPT"}};
  for (const auto& c : cases) {
    TcvTableBuilder b(dir.File(c.Given), c.Flavour);
    ASSERT_TRUE(b.AddField("NOTES", 'M', 0, 0));
    ASSERT_TRUE(b.WriteTable());
    // Listing the whole folder catches stray files as well as wrong spelling. Both lists are
    // sorted because a directory is read in no fixed order.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{c.Table, c.Memo};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << c.Given;
    // The builder is still alive here. Having written once, it must not write again when
    // destroyed, or the next case would find an extra file.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) std::filesystem::remove(e.path());
  }
}

TEST_F(BuilderTest, RefusesADirectoryOrADevice) {
  std::filesystem::create_directory(dir.File("folder"));
  for (const std::string& name : {dir.File("folder"), std::string("/dev/null")}) {
    // Also drops anything the previous builder reported while being destroyed, so the count below
    // belongs to this name alone.
    errors.Clear();
    TcvTableBuilder b(name, TcvDBFTypes::DBaseIII);
    ASSERT_TRUE(b.AddField("A", 'C', 1, 0));
    EXPECT_FALSE(b.WriteTable()) << name;
    ASSERT_EQ(errors.Reports().size(), 1u) << name;
    EXPECT_EQ(errors.Reports()[0].Code, ecAccessDenied);
  }
  // A name that is taken by a directory or device must not fall back to the same name with an
  // extension added.
  EXPECT_FALSE(std::filesystem::exists(dir.File("folder.DBF")));
  EXPECT_FALSE(std::filesystem::exists("/dev/null.DBF"));
}

}  // namespace
