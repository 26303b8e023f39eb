// FoxPro's CDX key forms for dates, date-times, currency and doubles, byte
// for byte: the value as a big-endian double with the sign bit set for a
// positive value and every bit flipped for a negative one. A date key is the
// Julian day, a date-time key the Julian day and the fraction of the day
// gone, a currency key the value (not its stored ten-thousandths).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/index/indexfile.h"
#include "engine/index/indextag.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out += digits[uint8_t(c) >> 4];
    out += digits[uint8_t(c) & 15];
  }
  return out;
}

TEST(CdxKeyForms, DatesDateTimesCurrencyAndDoublesAsFoxProOrdersThem) {
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  const std::string table = dir.File("forms.dbf"), cdx = dir.File("forms.cdx");
  ASSERT_EQ(cvtest::RunCvdbf({"create", table, "--flavour", "vfp", "--field", "DAY;D", "--field", "WHEN;T", "--field",
                              "PRICE;Y", "--field", "RATE;B;;2", "--field", "AMT;N;8;2"})
                .Status,
            0);
  const std::string csv = "DAY,WHEN,PRICE,RATE,AMT\n2024-05-06,2024-05-06T10:11:12.000,12.3456,-2.25,12.5\n";
  const std::string in = dir.File("in.csv");
  cvtest::WriteFileBytes(in, std::vector<uint8_t>(csv.begin(), csv.end()));
  ASSERT_EQ(cvtest::RunCvdbf({"append", table, "--csv", in}).Status, 0);
  const struct {
    const char* Tag;
    const char* Form;  // the 8 bytes in hexadecimal
  } cases[] = {
      {"DAY", "C142C58A80000000"},    // Julian day 2460437
      {"WHEN", "C142C58AB6543210"},   // 2460437 + 36672 / 86400
      {"PRICE", "C028B0F27BB2FEC5"},  // 12.3456
      {"RATE", "3FFDFFFFFFFFFFFF"},   // -2.25
      {"AMT", "C029000000000000"},    // 12.5
  };
  for (const auto& c : cases)
    ASSERT_EQ(cvtest::RunCvdbf({"index", table, "--file", cdx, "--tag", c.Tag, "--key", c.Tag}).Status, 0) << c.Tag;

  TcvTableHandler t(table, 0x02);
  ASSERT_TRUE(t.OpenTable());
  ASSERT_EQ(t.OpenIndexFile(cdx), 0);
  for (const auto& c : cases) {
    TcvIndexTag* tag = t.IndexFileAt(1)->FindTag(c.Tag);
    ASSERT_NE(tag, nullptr) << c.Tag;
    EXPECT_EQ(tag->KeyLength, 8) << c.Tag;
    ASSERT_EQ(tag->KeyRead(RecFirst), 1) << c.Tag;
    std::string form(tag->CurKey.View());
    form.resize(8, '\0');  // the leaf drops trailing zero bytes
    EXPECT_EQ(Hex(form), c.Form) << c.Tag;
  }
  EXPECT_TRUE(errors.Reports().empty());
}

}  // namespace
