// Numbers given as decimal text keep every digit the field can hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/base/bytes.h"
#include "engine/base/errors.h"
#include "engine/base/object.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "tests/storage/dbf_images.h"
#include "tests/support/testing.h"

namespace {

TEST(NumberDigits, DecimalTextIsRoundedInDecimal) {
  struct Case {
    const char* In;
    int Decimals;
    const char* Out;
  } cases[] = {
      {"12345678901234567890", 0, "12345678901234567890"},
      {"99999999999999999999", 0, "99999999999999999999"},
      {"-1234567890123456789", 0, "-1234567890123456789"},
      {"  +42", 0, "42"},
      {"007", 2, "7.00"},
      {"1.005", 2, "1.01"},  // a double holds 1.00499999...
      {"2.5", 0, "3"},
      {"-2.5", 0, "-3"},
      {"0.4999999999999999999999", 0, "0"},
      {"-0.004", 2, "0.00"},  // no sign on a zero
      {"9.995", 2, "10.00"},
      {"99999999999999999999.5", 0, "100000000000000000000"},
      {".5", 1, "0.5"},
      {"5.", 0, "5"},
      {"1.23e3", 1, "1230.0"},
      {"12345e-4", 3, "1.235"},
      {"1E+19", 0, "10000000000000000000"},
      {"7e-99999999999", 2, "0.00"},
      {"0.000123", 5, "0.00012"},
      {"123456789012345678.9", 1, "123456789012345678.9"},
  };
  for (const auto& c : cases) {
    std::string out = "untouched";
    ASSERT_TRUE(cvdbf::FormatNumberText(c.In, c.Decimals, out)) << c.In;
    EXPECT_EQ(out, c.Out) << c.In;
  }
  // Leading blanks pass, as in the "  +42" row above, but a trailing blank does not, so padded
  // text has to be trimmed before it gets here. A refusal must leave the output string as it was,
  // which the preset text shows.
  for (const char* bad : {"", " ", "-", ".", "1.2.3", "1e", "1e+", "12a", "0x10", "1 ", "--1", "inf", "nan"}) {
    std::string out = "untouched";
    EXPECT_FALSE(cvdbf::FormatNumberText(bad, 0, out)) << bad;
    EXPECT_EQ(out, "untouched");
  }
  // Far past any field: the text is too wide, not an endless string.
  std::string huge;
  // The call still succeeds, because refusing by width is left to the field. The result must be
  // too long to pass for a fitting value, yet stay bounded whatever the exponent.
  ASSERT_TRUE(cvdbf::FormatNumberText("1e99999999999", 0, huge));
  EXPECT_GT(huge.size(), 255u);
  EXPECT_LT(huge.size(), 2000u);
}

class NumberFieldTest : public ::testing::Test {
 protected:
  // BIG N20, PRICE N20.3, RATE F10.2, NOTES M; one blank record.
  std::string Table() {
    cvtest::TableSpec spec;
    spec.Version = 0x83;
    spec.Fields = {{"BIG", 'N', 20}, {"PRICE", 'N', 20, 3}, {"RATE", 'F', 10, 2}, {"NOTES", 'M', 10}};
    // The record is 61 bytes: one for the deletion mark, then 20 + 20 + 10 + 10 for the fields.
    // Changing a field's width means changing this count too.
    spec.Records = {std::string(61, ' ')};
    const std::string path = dir.File("NUMBERS.DBF");
    cvtest::WriteFileBytes(path, cvtest::TableImage(spec));
    return path;
  }
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
};

// All rows write into the same record, so each value must also wipe what the row before left: "-0"
// follows a full twenty-character value and must read back as nineteen blanks and a 0. Rounding
// uses the field's own decimals, so 0.0005 in PRICE becomes 0.001.
TEST_F(NumberFieldTest, TextIsStoredDigitForDigitAndRightAligned) {
  TcvDBFFile t(Table(), cvfs::fmReadWrite);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  struct Case {
    int32_t Field;
    const char* In;
    const char* Stored;
  } cases[] = {
      {1, "12345678901234567890", "12345678901234567890"},
      {1, "99999999999999999999", "99999999999999999999"},
      {1, "-1234567890123456789", "-1234567890123456789"},
      {1, "-0", "                   0"},
      {2, "1234567890123456.8915", "1234567890123456.892"},
      {2, "-999999999999999.999", "-999999999999999.999"},
      {2, "0.0005", "               0.001"},
      {3, "1234567.125", "1234567.13"},
      {3, "-5", "     -5.00"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(t.PutNumberText(c.Field, c.In)) << c.In;
    EXPECT_EQ(t.GetText(c.Field), c.Stored) << c.In;
  }
  // The field-text door of N fields takes the same road.
  ASSERT_TRUE(t.PutFieldText(1, "12345678901234567891  "));
  EXPECT_EQ(t.GetText(1), "12345678901234567891");
  ASSERT_TRUE(t.PutFieldText(2, " 1.0005"));
  EXPECT_EQ(t.GetText(2), "               1.001");
  EXPECT_TRUE(errors.Reports().empty());
}

TEST_F(NumberFieldTest, TooWideOrNoNumberIsRefusedAndTheFieldKept) {
  TcvDBFFile t(Table(), cvfs::fmReadWrite);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  ASSERT_TRUE(t.PutNumberText(1, "7"));
  ASSERT_TRUE(t.PutNumberText(2, "7"));
  struct Case {
    int32_t Field;
    const char* In;
    int32_t Code;
    // For a number that is too wide this is the text after rounding, not the input:
    // 9999999999999999.9995 rounds to 17 digits, a point and three decimals, 21 characters for a
    // field of 20. For text that is no number it is the field's name.
    const char* Info;
  } cases[] = {
      {1, "123456789012345678901", ecNumberTooWide, "123456789012345678901"},
      {1, "-99999999999999999999", ecNumberTooWide, "-99999999999999999999"},
      {1, "99999999999999999999.5", ecNumberTooWide, "100000000000000000000"},
      {2, "9999999999999999.9995", ecNumberTooWide, "10000000000000000.000"},
      {1, "12x", ecBadFieldValue, "BIG"},
  };
  for (const auto& c : cases) {
    errors.Clear();
    EXPECT_FALSE(t.PutNumberText(c.Field, c.In)) << c.In;
    ASSERT_EQ(errors.Reports().size(), 1u) << c.In;
    EXPECT_EQ(errors.Reports()[0].Code, c.Code) << c.In;
    EXPECT_EQ(errors.Reports()[0].SubCode, scPutNumber) << c.In;
    EXPECT_EQ(errors.Reports()[0].Info, c.Info) << c.In;
  }
  EXPECT_EQ(t.GetText(1), "                   7");
  EXPECT_EQ(t.GetText(2), "               7.000");
}

TEST_F(NumberFieldTest, CurrencyTakesAllNineteenDigitsFromTheText) {
  cvtest::TableSpec spec;
  spec.Version = 0xF5;
  spec.Fields = {{"PRICE", 'Y', 8, 4}};
  // One byte for the deletion mark, which data() + 1 skips below, and eight for the value.
  spec.Records = {std::string(9, ' ')};
  const std::string path = dir.File("PRICES.DBF");
  cvtest::WriteFileBytes(path, cvtest::TableImage(spec));
  TcvDBFFile t(path, cvfs::fmReadWrite);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  struct Case {
    const char* In;
    int64_t Units;  // ten-thousandths as stored
  } cases[] = {
      {"922337203685477.5807", INT64_MAX},
      {"-922337203685477.5808", INT64_MIN},
      {"123456789012345.6789", 1234567890123456789},
      {"0.00005", 1},
      {"-0.00004", 0},
      {"12", 120000},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(t.PutNumberText(1, c.In)) << c.In;
    EXPECT_EQ(int64_t(cvbytes::GetU64LE(t.RecordBuffer.data() + 1)), c.Units) << c.In;
  }
  // The field-text door takes the same road.
  ASSERT_TRUE(t.PutFieldText(1, " -922337203685477.5807 "));
  EXPECT_EQ(int64_t(cvbytes::GetU64LE(t.RecordBuffer.data() + 1)), INT64_MIN + 1);
  ASSERT_TRUE(t.PutNumberText(1, "12"));
  EXPECT_TRUE(errors.Reports().empty());
  // Rounds to 922337203685477.5808, one unit past INT64_MAX. The same digits with a minus sign
  // fit, since the negative range reaches one unit further.
  EXPECT_FALSE(t.PutNumberText(1, "922337203685477.58075"));
  ASSERT_EQ(errors.Reports().size(), 1u);
  EXPECT_EQ(errors.Reports()[0].Code, ecNumberTooWide);
  EXPECT_EQ(errors.Reports()[0].Info, "922337203685477.5808");
  EXPECT_EQ(int64_t(cvbytes::GetU64LE(t.RecordBuffer.data() + 1)), 120000);
}

TEST_F(NumberFieldTest, DoublesStillTakeTheDoubleRoad) {
  TcvDBFFile t(Table(), cvfs::fmReadWrite);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_TRUE(t.GoTo(1));
  // A double carries about 18 significant digits; the rest are rounded.
  ASSERT_TRUE(t.PutNumber(1, 12345678901234567890.0L));
  EXPECT_EQ(t.GetText(1), "12345678901234567900");
  ASSERT_TRUE(t.PutNumber(2, 1.5L));
  EXPECT_EQ(t.GetText(2), "               1.500");
}

}  // namespace
