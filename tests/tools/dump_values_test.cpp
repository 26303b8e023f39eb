// cvdbf dump's value forms byte for byte: numbers keep their stored digits
// in both outputs, text, dates and logicals take the forms of the help, and a
// table longer than one read block comes out whole and in order.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/storage/dbf_images.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;
using cvtest::ToolResult;

class DumpValuesTest : public ::testing::Test {
 protected:
  // Writes to the same path on each call, so a test has to dump one table before it puts the next,
  // as the date test does with its two.
  std::string Put(const cvtest::TableSpec& spec, uint8_t mark = 0) {
    const std::string path = dir.File("values.dbf");
    std::vector<uint8_t> image = cvtest::TableImage(spec);
    // Offset 29 of a DBF header is the language driver byte, which names the code page of the
    // text. It is written for the default 0 as well, so the mark in the file is the caller's,
    // whatever TableImage put there.
    image[29] = mark;
    cvtest::WriteFileBytes(path, image);
    return path;
  }
  cvtest::TempDir dir;
};

// ExpectDumps compares Json and Csv only; the tests turn Stored into the record bytes themselves.
// The cases and the records must therefore stand in the same order.
struct Case {
  std::string Stored;  // the field's bytes, shorter ones padded
  std::string Json;    // the value in the JSON line
  std::string Csv;     // the CSV cell
};

// One field per table, one record per case: the dump's lines against the cases.
void ExpectDumps(const std::string& path, const std::string& name, const std::vector<Case>& cases) {
  ToolResult json = RunCvdbf({"dump", "--format", "jsonl", path});
  ToolResult csv = RunCvdbf({"dump", path});
  // A fatal assertion returns from this function only, which is why it returns void. The calling
  // test goes on, for instance with its next column type.
  ASSERT_EQ(json.Status, 0) << json.Err;
  ASSERT_EQ(csv.Status, 0) << csv.Err;
  // The CSV starts with a line of field names and ends its lines with CR LF. The JSON lines have
  // no such header and end with LF alone.
  std::string wantJson, wantCsv = name + "\r\n";
  for (const Case& c : cases) {
    // Json is pasted in as it stands, so the case itself says whether a string or a bare number is
    // wanted: "1,50" carries its own quotes, 7.50 does not.
    wantJson += "{\"" + name + "\": " + c.Json + "}\n";
    wantCsv += c.Csv + "\r\n";
  }
  EXPECT_EQ(json.Out, wantJson);
  EXPECT_EQ(csv.Out, wantCsv);
}

TEST_F(DumpValuesTest, NumbersKeepTheirStoredDigits) {
  // CSV keeps the stored spelling without the padding, while JSON changes just what its number
  // grammar forbids: .5 gains a zero, 5. loses its point, +0042 becomes 42. Trailing zeros stay,
  // as in 7.50. Text that makes no number, such as 1.2.3, becomes a JSON string. The long digit
  // runs would be rounded if they went through a double, which is exact to some 15 digits.
  const std::vector<Case> cases = {
      {"                  .5", "0.5", ".5"},
      {"                 -.5", "-0.5", "-.5"},
      {"                  5.", "5", "5."},
      {" 12345678901234.1234", "12345678901234.1234", "12345678901234.1234"},
      {"12345678901234567890", "12345678901234567890", "12345678901234567890"},
      {"-1234567890123456789", "-1234567890123456789", "-1234567890123456789"},
      {"               +0042", "42", "+0042"},
      {"              007.50", "7.50", "007.50"},
      {"               -0.00", "-0.00", "-0.00"},
      {"              1.5E+3", "1.5E+3", "1.5E+3"},
      {"               2e-07", "2e-07", "2e-07"},
      {"             1e99999", "\"1e99999\"", "1e99999"},  // past the range of the table's numbers
      {"                1,50", "\"1,50\"", "\"1,50\""},
      {"                   -", "\"-\"", "-"},
      {"               1.2.3", "\"1.2.3\"", "1.2.3"},
      {"                    ", "null", ""},
      {"\t                 3\r", "3", "3"},
  };
  // N and F columns both hold their numbers as text, so the same cases must give the same output
  // for either type.
  for (const char type : {'N', 'F'}) {
    SCOPED_TRACE(type);
    cvtest::TableSpec spec;
    spec.Fields = {{"NUM", type, 20, 4}};
    for (const Case& c : cases) {
      ASSERT_EQ(c.Stored.size(), 20u) << c.Stored;
      // The blank in front is the deletion flag of a live record; the field's 20 bytes follow it.
      spec.Records.push_back(" " + c.Stored);
    }
    ExpectDumps(Put(spec), "NUM", cases);
  }
}

// Seek has to give the number forms of dump too: 18 significant digits come out unrounded, and
// 007.50 loses its zeros in JSON.
TEST_F(DumpValuesTest, SeekWritesNumbersAsDumpDoes) {
  cvtest::TableSpec spec;
  spec.Fields = {{"NAME", 'C', 4}, {"NUM", 'N', 20, 4}};
  spec.Records = {" ANNE 12345678901234.1234", " BOB               007.50"};
  const std::string path = Put(spec);
  // The index is given by bare name here and again in the seek below, so both commands must
  // resolve V.MDX to the same file.
  ToolResult r = RunCvdbf({"index", path, "--key", "NAME", "--tag", "NAME", "--file", "V.MDX"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::vector<std::pair<std::string, std::string>> cases = {{"ANNE", "12345678901234.1234"}, {"BOB", "7.50"}};
  for (const auto& [key, json] : cases) {
    r = RunCvdbf({"seek", path, "--index", "V.MDX", "--tag", "NAME", key, "--format", "jsonl"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "{\"NAME\": \"" + key + "\", \"NUM\": " + json + "}\n");
  }
}

TEST_F(DumpValuesTest, DatesAndLogicalsAsTheHelpSays) {
  cvtest::TableSpec dates;
  dates.Fields = {{"WHEN", 'D', 8}};
  // Eight digits gain dashes only if they name a real day: 2024 is a leap year and 20240229
  // passes, 20230229 does not and stays as stored. Zeros are kept as text too, and a field of
  // blanks alone becomes null.
  const std::vector<Case> dateCases = {
      {"20240229", "\"2024-02-29\"", "2024-02-29"},
      {"00010101", "\"0001-01-01\"", "0001-01-01"},
      {"99991231", "\"9999-12-31\"", "9999-12-31"},
      {"20230229", "\"20230229\"", "20230229"},
      {"00000000", "\"00000000\"", "00000000"},
      {"2023XX01", "\"2023XX01\"", "2023XX01"},
      {"2024 229", "\"2024 229\"", "2024 229"},
      {"1999    ", "\"1999\"", "1999"},
      {"        ", "null", ""},
  };
  for (const Case& c : dateCases) dates.Records.push_back(" " + c.Stored);
  ExpectDumps(Put(dates), "WHEN", dateCases);

  cvtest::TableSpec logicals;
  logicals.Fields = {{"OK", 'L', 1}};
  std::vector<Case> logicalCases;
  // Both cases count, and so do Y and J beside T.
  for (const char c : std::string("TtYyJj")) logicalCases.push_back({std::string(1, c), "true", "T"});
  // Characters with no logical meaning, here x and 0, read as false like F and N; the blank and
  // the question mark below give null instead.
  for (const char c : std::string("FfNnx0")) logicalCases.push_back({std::string(1, c), "false", "F"});
  logicalCases.push_back({" ", "null", ""});
  logicalCases.push_back({"?", "null", ""});
  for (const Case& c : logicalCases) logicals.Records.push_back(" " + c.Stored);
  ExpectDumps(Put(logicals), "OK", logicalCases);
}

TEST_F(DumpValuesTest, TextInItsCodePageQuotedAndEscaped) {
  struct Page {
    uint8_t Mark;
    std::string Stored;  // 10 bytes
    std::string Json;
    std::string Csv;
  };
  // Trailing blanks are cut and leading ones kept. A quote, a comma or a line break puts the CSV
  // cell in quotes, a tab, a backslash or a control character does not; JSON escapes all of these
  // but the comma. Blank text is an empty JSON string, not the null of a blank number or date. The
  // NUL case gives its length because a plain literal would end at the NUL.
  const std::vector<Page> cases = {
      {0x00, "Caf\x82 \xE1    ", "\"Caf\xC3\xA9 \xC3\x9F\"", "Caf\xC3\xA9 \xC3\x9F"},  // 437
      {0x03, "Caf\xE9 \xDF    ", "\"Caf\xC3\xA9 \xC3\x9F\"", "Caf\xC3\xA9 \xC3\x9F"},  // 1252
      {0xC9, "\xCF\xF0\xE8\xE2\xE5\xF2    ", "\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // 1251
      {0x00, "say \"hi\"  ", "\"say \\\"hi\\\"\"", "\"say \"\"hi\"\"\""},
      {0x00, "a,b       ", "\"a,b\"", "\"a,b\""},
      {0x00, "two\r\nlines", "\"two\\r\\nlines\"", "\"two\r\nlines\""},
      {0x00, "tab\tand\\  ", "\"tab\\tand\\\\\"", "tab\tand\\"},
      {0x00, std::string("nul\0\x01", 5) + "     ", "\"nul\\u0000\\u0001\"", std::string("nul\0\x01", 5)},
      {0x00, "  lead    ", "\"  lead\"", "  lead"},
      {0x00, "          ", "\"\"", ""},
  };
  for (const Page& p : cases) {
    SCOPED_TRACE(p.Csv);
    // Escapes make these literals hard to count by eye, so a wrong width stops here and not as a
    // puzzling difference in the dumps.
    ASSERT_EQ(p.Stored.size(), 10u);
    cvtest::TableSpec spec;
    spec.Fields = {{"NAME", 'C', 10}};
    spec.Records = {" " + p.Stored};
    ExpectDumps(Put(spec, p.Mark), "NAME", {{p.Stored, p.Json, p.Csv}});
  }
}

// R = 24: 30000 records are some 720 KB, several read blocks.
TEST_F(DumpValuesTest, ALongTableComesOutWholeAndInOrder) {
  cvtest::TableSpec spec;
  spec.Fields = {{"NAME", 'C', 8}, {"QTY", 'N', 6}, {"WHEN", 'D', 8}, {"OK", 'L', 1}};
  std::string plain = "NAME,QTY,WHEN,OK\r\n", all = "_deleted,NAME,QTY,WHEN,OK\r\n", some = "NAME,QTY\r\n";
  // The wanted outputs grow in the same loop as the records, so a lost, doubled or misplaced
  // record shows. Record 7 is deleted and gives "N7,7,2024-08-08,T" in the dump with --deleted
  // only.
  for (int i = 1; i <= 30000; ++i) {
    const bool deleted = i % 7 == 0;
    char record[32], line[64];
    // One flag byte and fields of 8, 6, 8 and 1 make the 24 bytes. The day runs from 1 to 28, so
    // the date is real in every month.
    std::snprintf(record, sizeof record, "%cN%-7d%6d2024%02d%02d%c", deleted ? '*' : ' ', i, i, i % 12 + 1, i % 28 + 1,
                  i % 2 ? 'T' : 'F');
    spec.Records.push_back(record);
    std::snprintf(line, sizeof line, "N%d,%d,2024-%02d-%02d,%c\r\n", i, i, i % 12 + 1, i % 28 + 1, i % 2 ? 'T' : 'F');
    if (!deleted) plain += line;
    // The _deleted column comes first: a star for a deleted record, an empty cell for a live one.
    all += (deleted ? "*," : ",") + std::string(line);
    // Of the 30 numbers ending in 999, the multiples of 7 (5999, 12999, 19999 and 26999) are
    // deleted, which leaves 26 rows for the filter below.
    if (!deleted && i % 1000 == 999) some += "N" + std::to_string(i) + "," + std::to_string(i) + "\r\n";
  }
  const std::string path = Put(spec);
  ToolResult r = RunCvdbf({"dump", path});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // Comparing inside EXPECT_TRUE keeps a failure from printing both texts, which run to hundreds
  // of kilobytes; the sizes are reported instead.
  EXPECT_TRUE(r.Out == plain) << "the plain dump differs; " << r.Out.size() << " bytes for " << plain.size();
  r = RunCvdbf({"dump", "--deleted", path});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(r.Out == all) << "the dump with --deleted differs; " << r.Out.size() << " bytes for " << all.size();
  r = RunCvdbf({"dump", "--fields", "NAME,QTY", "--for", "MOD(QTY, 1000) = 999", path});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, some);
}

}  // namespace
