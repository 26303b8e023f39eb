// The cvdbf program from outside: conventions, exit statuses and the output
// forms of info, dump, create and append.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/bytes.h"
#include "engine/storage/fileservices.h"
#include "tests/storage/dbf_images.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;
using cvtest::ToolResult;

// Put and Text write files without going through cvdbf, so info and dump are tested on bytes that
// create and append had no part in.
class CvdbfTest : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const cvtest::TableSpec& spec) {
    const std::string path = dir.File(name);
    cvtest::WriteFileBytes(path, cvtest::TableImage(spec));
    return path;
  }
  // Copies the string by its length, so zero bytes and control characters in memo images reach the
  // file intact.
  std::string Text(const std::string& name, const std::string& text) {
    const std::string path = dir.File(name);
    cvtest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  cvtest::TempDir dir;
};

// NAME C12 (with code page 437 text), QTY N5.1, WHEN D, OK L, and a memo.
cvtest::TableSpec Stock() {
  // The records mix clean and malformed values on purpose. The second is deleted and otherwise
  // blank but for its name; the third has a comma in its number and letters in its date, which
  // dump must pass through as text.
  cvtest::TableSpec spec;
  spec.Version = 0x83;
  spec.Fields = {{"NAME", 'C', 12}, {"QTY", 'N', 5, 1}, {"WHEN", 'D', 8}, {"OK", 'L', 1}, {"NOTES", 'M', 10}};
  // Each record must be exactly 37 bytes: the deletion flag, then 12 + 5 + 8 + 1 + 10 for the
  // fields. A changed value needs its padding adjusted, or the fields after it shift. 0x82 is é in
  // page 437, and the 1 that ends the first record is its memo block number.
  spec.Records = {std::string(" ") + "Caf\x82, \"A\"   " + "  2.5" + "20240229" + "T" + "         1",
                  std::string("*") + "gone        " + "     " + "        " + "?" + "          ",
                  std::string(" ") + "x           " + " 1,50" + "2023XX01" + "n" + "          "};
  return spec;
}

// The memo file of Stock(): record 1's memo at block 1.
std::string StockMemo() {
  // Block 0 is the 512-byte header, whose first byte gives the next free block, 2 since block 1 is
  // in use. The text therefore starts at byte 512, and two 0x1A bytes end it.
  std::string memo(512, '\0');
  memo[0] = 2;
  return memo + "note one\x1A\x1A";
}

TEST_F(CvdbfTest, HelpVersionAndUsageErrors) {
  ToolResult r = RunCvdbf({"--help"});
  EXPECT_EQ(r.Status, 0);
  for (const char* command : {"info", "dump", "create", "append"}) EXPECT_NE(r.Out.find(command), std::string::npos);
  r = RunCvdbf({"--version"});
  EXPECT_EQ(r.Status, 0);
  // rfind with position 0 can match only at the start, so a result of 0 means that the output
  // begins with this text. The tests below use the same idiom on error messages.
  EXPECT_EQ(r.Out.rfind("cvdbf ", 0), 0u);
  r = RunCvdbf({"help", "dump"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out.rfind("usage: cvdbf dump", 0), 0u);
  r = RunCvdbf({"dump", "--help"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out.rfind("usage: cvdbf dump", 0), 0u);
  // No command at all is a usage error, like an unknown one.
  EXPECT_EQ(RunCvdbf({}).Status, 2);
  r = RunCvdbf({"frobnicate"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err.rfind("cvdbf: ", 0), 0u);
  EXPECT_EQ(RunCvdbf({"help", "frobnicate"}).Status, 2);
  // x.dbf does not exist, yet the status is 2 and not 3, so the options are checked before the
  // table is opened. The unknown format below relies on the same order.
  r = RunCvdbf({"dump", "--colour", "x.dbf"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("--colour"), std::string::npos);
  EXPECT_EQ(RunCvdbf({"dump"}).Status, 2);
  EXPECT_EQ(RunCvdbf({"dump", "--format", "xml", "x.dbf"}).Status, 2);
  // Here the option is last and has no value to take.
  EXPECT_EQ(RunCvdbf({"dump", "--format"}).Status, 2);
}

TEST_F(CvdbfTest, EngineErrorsEndWithStatus3AndTheReport) {
  ToolResult r = RunCvdbf({"dump", dir.File("missing.dbf")});
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Err.rfind("cvdbf: ", 0), 0u);
  EXPECT_NE(r.Err.find("Corvane Error 2, SubCode 1204"), std::string::npos) << r.Err;
  // A single newline means that the whole report is one line.
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1);
  // The file exists and is 41 bytes long, but its version byte 0x04 is followed by zeros. The
  // error is therefore 1001, not the 2 of a missing file, while the SubCode stays 1204.
  const std::string bad = Text("bad.dbf", std::string("\x04") + std::string(40, '\0'));
  r = RunCvdbf({"info", bad});
  EXPECT_EQ(r.Status, 3);
  EXPECT_NE(r.Err.find("Corvane Error 1001, SubCode 1204"), std::string::npos) << r.Err;
}

TEST_F(CvdbfTest, InfoShowsHeaderAndFields) {
  cvtest::TableSpec spec = Stock();
  // Sets the header's production index flag. No index file is written, so the yes in the output
  // comes from the header alone.
  spec.Flags = 0x01;
  const std::string path = Put("stock.dbf", spec);
  // The memo file only has to exist for this output; none of its content appears there.
  Text("STOCK.DBT", std::string(512, '\0'));
  const ToolResult r = RunCvdbf({"info", path});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The header length is 32 + 5 * 32 + 1 = 193: the fixed part, five field descriptors and the
  // terminator. Offsets count from the start of the record, whose byte 0 is the deletion flag, so
  // NAME is at 1 and QTY at 1 + 12 = 13.
  const std::string expected = "file: " + path + "\n" +
                               "version: 0x83 dBase III with memo\n"
                               "last update: 1999-12-31\n"
                               "records: 3\n"
                               "header length: 193\n"
                               "record length: 37\n"
                               "memo file: expected (STOCK.DBT)\n"
                               "production index: yes\n"
                               "code page: 437 (mark 0x00)\n"
                               "fields: 5\n"
                               "    # name       type length decimals offset\n"
                               "    1 NAME       C        12        0      1\n"
                               "    2 QTY        N         5        1     13\n"
                               "    3 WHEN       D         8        0     18\n"
                               "    4 OK         L         1        0     26\n"
                               "    5 NOTES      M        10        0     27\n";
  EXPECT_EQ(r.Out, expected);
  // With the memo file gone, info still prints its report and marks the file as missing.
  std::filesystem::remove(dir.File("STOCK.DBT"));
  EXPECT_NE(RunCvdbf({"info", path}).Out.find("memo file: expected (STOCK.DBT, missing)"), std::string::npos);
}

TEST_F(CvdbfTest, DumpWritesCsvByDefault) {
  const std::string path = Put("stock.dbf", Stock());
  Text("STOCK.DBT", StockMemo());
  ToolResult r = RunCvdbf({"dump", path});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The deleted record is left out. 0x82 comes out as UTF-8 é, inner quotes are doubled, and the
  // valid date gets dashes. 1,50 is no number and 2023XX01 no date, so both appear as stored, the
  // first quoted because of its comma.
  EXPECT_EQ(r.Out,
            "NAME,QTY,WHEN,OK,NOTES\r\n"
            "\"Caf\xC3\xA9, \"\"A\"\"\",2.5,2024-02-29,T,note one\r\n"
            "x,\"1,50\",2023XX01,F,\r\n");
  // Field names match in any case, and the columns follow the order asked for. --deleted adds the
  // gone record and puts a _deleted column first, with * for a deleted record and nothing for the
  // others.
  r = RunCvdbf({"dump", "--deleted", "--fields", "ok,name", path});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "_deleted,OK,NAME\r\n"
            ",T,\"Caf\xC3\xA9, \"\"A\"\"\"\r\n"
            "*,,gone\r\n"
            ",F,x\r\n");
  // An unknown field is reported by the engine with status 3, not as a usage error.
  r = RunCvdbf({"dump", "--fields", "NAME,PRICE", path});
  EXPECT_EQ(r.Status, 3);
  EXPECT_NE(r.Err.find("Corvane Error 1003, SubCode 1298, PRICE"), std::string::npos) << r.Err;
}

TEST_F(CvdbfTest, DumpWritesJsonLines) {
  const std::string path = Put("stock.dbf", Stock());
  Text("STOCK.DBT", StockMemo());
  const ToolResult r = RunCvdbf({"dump", "--format=jsonl", "--deleted", path});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // A valid number is written bare, but 1,50 becomes a string so that its text is kept. Blank
  // fields, the ? logical and an empty memo reference become null. Lines end in LF, where the CSV
  // form has CRLF.
  EXPECT_EQ(r.Out,
            "{\"_deleted\": false, \"NAME\": \"Caf\xC3\xA9, \\\"A\\\"\", \"QTY\": 2.5, \"WHEN\": \"2024-02-29\", "
            "\"OK\": true, \"NOTES\": \"note one\"}\n"
            "{\"_deleted\": true, \"NAME\": \"gone\", \"QTY\": null, \"WHEN\": null, \"OK\": null, "
            "\"NOTES\": null}\n"
            "{\"_deleted\": false, \"NAME\": \"x\", \"QTY\": \"1,50\", \"WHEN\": \"2023XX01\", \"OK\": false, "
            "\"NOTES\": null}\n");
}

TEST_F(CvdbfTest, DumpShowsBinaryTypes) {
  cvtest::TableSpec spec;
  spec.Version = 0x30;
  // The fields take 4 + 8 + 8 + 8 + 2 bytes after the flag, 31 in all, so they start at 1, 5, 13,
  // 21 and 29. The Put calls below write to these offsets and must change along with the list.
  spec.Fields = {{"I", 'I', 4}, {"Y", 'Y', 8, 4}, {"T", 'T', 8}, {"B", 'B', 8}, {"NUL", '0', 2}};
  std::string rec(31, '\0');
  rec[0] = ' ';
  cvbytes::PutU32LE(reinterpret_cast<uint8_t*>(&rec[1]), uint32_t(-7));
  // Y holds an integer scaled by 10000, so -1234567 reads as -123.4567.
  cvbytes::PutU64LE(reinterpret_cast<uint8_t*>(&rec[5]), uint64_t(int64_t(-1234567)));
  cvbytes::PutU32LE(reinterpret_cast<uint8_t*>(&rec[13]), 5373484);   // 9999-12-31 as other programs count
  // The time half of T counts milliseconds since midnight: 12 * 3600000 + 34 * 60000 + 56789 =
  // 45296789.
  cvbytes::PutU32LE(reinterpret_cast<uint8_t*>(&rec[17]), 45296789);  // 12:34:56.789
  cvbytes::PutF64LE(reinterpret_cast<uint8_t*>(&rec[21]), 0.1);
  // 0xF0 is ≡ in page 437, and the second byte of NUL stays zero. The output must show both, so
  // the zero byte may not end the text.
  rec[29] = '\xF0';
  // All zero after the flag. I, Y and B read that as the number 0, while T has no day and gives
  // null.
  std::string empty(31, '\0');
  empty[0] = ' ';
  spec.Records = {rec, empty};
  const std::string path = Put("bin.dbf", spec);
  ToolResult r = RunCvdbf({"dump", "--format", "jsonl", path});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "{\"I\": -7, \"Y\": -123.4567, \"T\": \"9999-12-31T12:34:56.789\", \"B\": 0.1, \"NUL\": "
            "\"\xE2\x89\xA1\\u0000\"}\n"
            "{\"I\": 0, \"Y\": 0.0000, \"T\": null, \"B\": 0, \"NUL\": \"\\u0000\\u0000\"}\n");
  r = RunCvdbf({"dump", path});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The header with its line end takes 13 characters, so a search from 14 finds the end of the
  // first record. The expected text is joined from pieces because a plain literal would stop at
  // its zero byte.
  EXPECT_EQ(r.Out.substr(0, r.Out.find("\r\n", 14) + 2), "I,Y,T,B,NUL\r\n-7,-123.4567,9999-12-31T12:34:56.789,0.1," +
                                                             std::string("\xE2\x89\xA1", 3) + std::string(1, '\0') +
                                                             "\r\n");
}

TEST_F(CvdbfTest, CreateWritesAnEmptyTable) {
  const std::string path = dir.File("cards.dbf");
  // Covers both spellings of the option and a lower-case field with no length: BORN comes out in
  // capitals, and type D supplies its own width of 8.
  ToolResult r =
      RunCvdbf({"create", path, "--flavour", "dbase4", "--field", "NAME;C;40", "--field=born;d", "--field", "NOTES;M"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const auto bytes = cvtest::ReadFileBytes(dir.File("cards.dbf"));
  // 32 + 3 * 32 + 1 = 129 bytes of header and one closing byte.
  ASSERT_EQ(bytes.size(), 130u);
  EXPECT_EQ(bytes[0], 0x8B);
  // Bytes 10 and 11 hold the record length: the flag, 40 for NAME, 8 for BORN and 10 for the memo
  // reference make 59.
  EXPECT_EQ(cvbytes::GetU16LE(&bytes[10]), 59);
  EXPECT_EQ(cvtest::ReadFileBytes(dir.File("cards.dbt")).size(), 24u);
  r = RunCvdbf({"info", path});
  EXPECT_NE(r.Out.find("    2 BORN       D         8        0     41\n"), std::string::npos) << r.Out;

  // The table exists from the first create, so this one must refuse and point to --force.
  r = RunCvdbf({"create", path, "--field", "A;C;5"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("--force"), std::string::npos);
  r = RunCvdbf({"create", path, "--force", "--field", "A;C;5"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // The version byte has gone from 0x8B to 0x03, which shows that the old table was really
  // replaced.
  EXPECT_EQ(cvtest::ReadFileBytes(dir.File("cards.dbf"))[0], 0x03);

  // One fault a line: no field, no length, zero length, a name that starts with a digit, a name of
  // 11 characters, an unknown type, as many decimals as digits, two names that differ only in
  // case, and an unknown flavour.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"create", dir.File("x.dbf")},
        {"create", dir.File("x.dbf"), "--field", "A;C"},
        {"create", dir.File("x.dbf"), "--field", "A;C;0"},
        {"create", dir.File("x.dbf"), "--field", "1A;C;5"},
        {"create", dir.File("x.dbf"), "--field", "ELEVENCHARS;C;5"},
        {"create", dir.File("x.dbf"), "--field", "A;Q;5"},
        {"create", dir.File("x.dbf"), "--field", "A;N;5;5"},
        {"create", dir.File("x.dbf"), "--field", "A;C;5", "--field", "a;N;3"},
        {"create", dir.File("x.dbf"), "--flavour", "dbase5", "--field", "A;C;5"}}) {
    r = RunCvdbf(bad);
    EXPECT_EQ(r.Status, 2) << bad.back();
    EXPECT_EQ(r.Err.rfind("cvdbf: create: ", 0), 0u) << r.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("X.DBF")));
}

TEST_F(CvdbfTest, AppendedRowsDumpAsTheyWereGiven) {
  const std::string path = dir.File("shop.dbf");
  ASSERT_EQ(RunCvdbf({"create", path, "--field", "NAME;C;10", "--field", "QTY;N;6;2", "--field", "WHEN;D", "--field",
                      "OK;L", "--field", "N;I", "--field", "AT;T", "--field", "PRICE;Y"})
                .Status,
            0);
  const std::string csv =
      "_deleted,NAME,QTY,WHEN,OK,N,AT,PRICE\r\n"
      ",\"Caf\xC3\xA9, \"\"A\"\"\",2.50,2024-02-29,T,-5,2024-01-18T19:54:47.250,12.3400\r\n"
      "*,gone,,,,0,,0.0000\r\n"
      ",\xE2\x82\xAC,-0.75,1999-12-31,F,2147483647,1970-01-01T00:00:00.000,-0.2900\r\n";
  const std::string in = Text("in.csv", csv);
  ToolResult r = RunCvdbf({"append", path, "--csv", in, "--replace-unmappable"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "appended 3 records\nreplaced 1 unmappable character with '?'\n");
  r = RunCvdbf({"dump", "--deleted", path});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::string expected = csv;
  // The euro sign is three bytes in UTF-8 and becomes a single question mark. It is the one
  // difference allowed between what went in and what comes out.
  expected.replace(expected.find("\xE2\x82\xAC"), 3, "?");  // no euro sign in code page 437
  EXPECT_EQ(r.Out, expected);

  // From standard input, with columns in another order and some left out.
  const std::string more = Text("more.csv", "QTY,NAME\n1,one\n");
  r = RunCvdbf({"append", path, "--csv", "-"}, more);
  ASSERT_EQ(r.Status, 0) << r.Err;
  // WHEN was not among the columns, so it stays blank, and the 1 is shown with the field's two
  // decimals.
  r = RunCvdbf({"dump", "--fields", "NAME,QTY,WHEN", path});
  EXPECT_NE(r.Out.find("one,1.00,\r\n"), std::string::npos) << r.Out;
}

TEST_F(CvdbfTest, BadRowsChangeNothing) {
  const std::string path = dir.File("shop.dbf");
  ASSERT_EQ(RunCvdbf({"create", path, "--field", "NAME;C;4", "--field", "QTY;N;4;1", "--field", "WHEN;D"}).Status, 0);
  const std::vector<uint8_t> before = cvtest::ReadFileBytes(dir.File("SHOP.DBF"));
  // Status 1 stands for faults found in the CSV itself, 3 for those the engine reports, such as
  // 12345 in a field 4 wide or a column the table lacks. In the first case row 1 is good, so it
  // shows that rows before the fault are dropped too.
  struct Case {
    std::string Csv;
    int Status;
    std::string Message;
  } cases[] = {
      {"NAME,QTY\nok,1\nbad,x\n", 1, "row 2, field QTY: not a number"},
      {"NAME,WHEN\nok,2023-02-29\n", 1, "row 1, field WHEN: not a date"},
      {"NAME\ntoolong\n", 1, "row 1, field NAME: longer than the field's 4 bytes"},
      {"NAME,QTY\nok\n", 1, "row 1: 1 values for 2 columns"},
      {"NAME,QTY\nok,12345\n", 3, "row 1, field QTY: Corvane Error 1011, SubCode 1261, 12345.0"},
      {"NAME,PRICE\nok,1\n", 3, "Corvane Error 1003, SubCode 1298, PRICE"},
      {"NAME,NAME\na,b\n", 1, "field NAME is named twice"},
      {"NAME\n\"open\n", 1, "a quoted field is not closed"},
      {"", 1, "no header row"},
  };
  for (const auto& c : cases) {
    const ToolResult r = RunCvdbf({"append", path, "--csv", Text("bad.csv", c.Csv)});
    EXPECT_EQ(r.Status, c.Status) << c.Csv << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.rfind("cvdbf: ", 0), 0u);
    // Compares the whole file, header included, so a changed record count would fail here as well
    // as a stray record.
    EXPECT_EQ(cvtest::ReadFileBytes(dir.File("SHOP.DBF")), before) << c.Csv;
  }
  // Leaving out --csv is a usage error, 2, while a CSV file that cannot be found gives 1. A
  // missing table, by contrast, ends with 3.
  EXPECT_EQ(RunCvdbf({"append", path}).Status, 2);
  EXPECT_EQ(RunCvdbf({"append", path, "--csv", dir.File("none.csv")}).Status, 1);
}

}  // namespace
