// cvdbf and memo fields: create, append, dump and memo.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

// Takes memo fields through create, append, dump and memo, once for each table flavour listed in
// kFlavours. The flavour decides the name of the memo file, its size when empty, the code page of
// the stored text and whether the byte 0x1A can be held. Each test calls Create() first, since the
// fixture only supplies an empty folder, and then goes through Append() and Dump() or runs the
// memo command directly. Tests of refused input keep the bytes of both the table and the memo file
// and compare them afterwards, because the two must change together or not at all.
struct Flavour {
  const char* option;
  const char* memoFile;
  size_t emptyMemoSize;
};

const Flavour kFlavours[] = {
    {"dbase3", "NOTES.DBT", 513},
    {"dbase4", "NOTES.DBT", 24},
    {"foxpro2", "NOTES.FPT", 512},
};

class MemoToolTest : public ::testing::TestWithParam<Flavour> {
 protected:
  std::string Table() const { return dir.File("NOTES.DBF"); }
  std::string Memo() const { return dir.File(GetParam().memoFile); }
  // A failed ASSERT here leaves only this helper; the calling test goes on and will report further
  // failures, so the first one is the one to read.
  void Create() {
    const cvtest::ToolResult r =
        cvtest::RunCvdbf({"create", Table(), "--flavour", GetParam().option, "--field", "NAME;C;8", "--field", "TEXT;M",
                          "--field", "PIC;G", "--field", "BLOB;B"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  cvtest::ToolResult Append(const std::string& csv) { return cvtest::AppendCsv(Table(), csv); }
  cvtest::ToolResult Dump() { return cvtest::RunCvdbf({"dump", Table(), "--format", "jsonl"}); }

  cvtest::TempDir dir;
};

TEST_P(MemoToolTest, CreateWritesAnEmptyMemoFile) {
  Create();
  EXPECT_EQ(cvtest::ReadFileBytes(Memo()).size(), GetParam().emptyMemoSize);
}

TEST_P(MemoToolTest, AppendThenDumpAndMemo) {
  Create();
  // The literal is split before the e because e is a hex digit and would be read as part of the
  // \x9F escape. The BLOB value aGk comes without base64 padding and is accepted; the dump writes
  // it back padded, as aGk=.
  const cvtest::ToolResult a = Append(
      "NAME,TEXT,PIC,BLOB\r\n"
      "ann,\"Gr\xC3\xBC\xC3\x9F"
      "e\r\nzwei\",AAEC/w==,aGk\r\n"
      "bob,,,\r\n"
      "cy," +
      std::string(2000, 'x') + ",,\r\n");
  ASSERT_EQ(a.Status, 0) << a.Err;
  const cvtest::ToolResult d = Dump();
  ASSERT_EQ(d.Status, 0) << d.Err;
  EXPECT_EQ(d.Out,
            "{\"NAME\": \"ann\", \"TEXT\": \"Gr\xC3\xBC\xC3\x9F"
            "e\\r\\nzwei\", \"PIC\": \"AAEC/w==\", \"BLOB\": \"aGk=\"}\n"
            "{\"NAME\": \"bob\", \"TEXT\": null, \"PIC\": null, \"BLOB\": null}\n"
            "{\"NAME\": \"cy\", \"TEXT\": \"" +
                std::string(2000, 'x') + "\", \"PIC\": null, \"BLOB\": null}\n");
  EXPECT_TRUE(d.Err.empty()) << d.Err;

  // The raw bytes: text in the page a new table of the flavour gets (437,
  // FoxPro 1252), the binary as it was given.
  cvtest::ToolResult m = cvtest::RunCvdbf({"memo", Table(), "--record", "1", "--field", "text"});
  ASSERT_EQ(m.Status, 0) << m.Err;
  EXPECT_EQ(m.Out, std::string(GetParam().option) == "foxpro2" ? "Gr\xFC\xDF"
                                                                 "e\r\nzwei"
                                                               : "Gr\x81\xE1"
                                                                 "e\r\nzwei");
  m = cvtest::RunCvdbf({"memo", Table(), "--record", "1", "--field", "PIC"});
  ASSERT_EQ(m.Status, 0) << m.Err;
  // The length is given because the value starts with a NUL; built from the bare literal, the
  // string would be empty.
  EXPECT_EQ(m.Out, std::string("\x00\x01\x02\xFF", 4));
  // An empty memo is a success with no output, unlike a record that does not exist, which
  // MemoCommandRefusals expects to exit with 1.
  m = cvtest::RunCvdbf({"memo", Table(), "--record", "2", "--field", "TEXT"});
  EXPECT_EQ(m.Status, 0) << m.Err;
  EXPECT_EQ(m.Out, "");
  m = cvtest::RunCvdbf({"memo", Table(), "--record", "3", "--field", "TEXT"});
  EXPECT_EQ(m.Out, std::string(2000, 'x'));
}

// The table has one record. A field that is no memo and a record past the end give 1, a record
// number of 0, one that is not a number or a missing --field gives 2, and an unknown field gives
// 3.
TEST_P(MemoToolTest, MemoCommandRefusals) {
  Create();
  ASSERT_EQ(Append("NAME,TEXT\r\nann,hello\r\n").Status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--record", "1", "--field", "NAME"}, 1},
      {{"--record", "2", "--field", "TEXT"}, 1},
      {{"--record", "0", "--field", "TEXT"}, 2},
      {{"--record", "x", "--field", "TEXT"}, 2},
      {{"--record", "1"}, 2},
      {{"--record", "1", "--field", "NOPE"}, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"memo", Table()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const cvtest::ToolResult r = cvtest::RunCvdbf(args);
    EXPECT_EQ(r.Status, c.status) << c.args.back() << ": " << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

// The first row is good and the second is not, so unchanged files show that no row is written
// until all of them have been decoded.
TEST_P(MemoToolTest, BadBase64ChangesNothing) {
  Create();
  const std::vector<uint8_t> table = cvtest::ReadFileBytes(Table());
  const std::vector<uint8_t> memo = cvtest::ReadFileBytes(Memo());
  const cvtest::ToolResult r = Append("NAME,TEXT,PIC\r\nann,fine,AAEC\r\nbob,fine,not base64!\r\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("row 2, field PIC: not base64"), std::string::npos) << r.Err;
  EXPECT_EQ(cvtest::ReadFileBytes(Table()), table);
  EXPECT_EQ(cvtest::ReadFileBytes(Memo()), memo);
}

// The dump writes both rows with null memos before it exits with 3, so the other fields can still
// be recovered. Bob's memo was empty to begin with and is null either way.
TEST_P(MemoToolTest, MissingMemoFileStillDumpsThenFails) {
  Create();
  ASSERT_EQ(Append("NAME,TEXT\r\nann,hello\r\nbob,\r\n").Status, 0);
  ASSERT_EQ(std::remove(Memo().c_str()), 0);
  const cvtest::ToolResult d = Dump();
  EXPECT_EQ(d.Status, 3);
  EXPECT_EQ(d.Out,
            "{\"NAME\": \"ann\", \"TEXT\": null, \"PIC\": null, \"BLOB\": null}\n"
            "{\"NAME\": \"bob\", \"TEXT\": null, \"PIC\": null, \"BLOB\": null}\n");
  EXPECT_NE(d.Err.find("Corvane Error 2, SubCode 6101"), std::string::npos) << d.Err;
  const cvtest::ToolResult m = cvtest::RunCvdbf({"memo", Table(), "--record", "1", "--field", "TEXT"});
  EXPECT_EQ(m.Status, 3);
  EXPECT_NE(m.Err.find("Corvane Error 2, SubCode 6101"), std::string::npos) << m.Err;
}

TEST_P(MemoToolTest, MemosPastTheLineFormLimitComeBackWhole) {
  Create();
  std::string text;
  // Numbered lines make a lost, repeated or swapped piece visible, and the tabs, trailing blanks
  // and line ends would show any trimming. The loop overshoots and resize then cuts the text to
  // exactly 70000 bytes. It holds no quote character, so the CSV form is the text between two
  // quotes.
  for (int i = 0; text.size() < 70000; ++i) text += "line " + std::to_string(i) + "\t with blanks  \r\n";
  text.resize(70000);
  // The CSV quotes the text: it holds line ends.
  ASSERT_EQ(Append("NAME,TEXT\r\nlong,\"" + text + "\"\r\n").Status, 0);
  cvtest::ToolResult m = cvtest::RunCvdbf({"memo", Table(), "--record", "1", "--field", "TEXT"});
  ASSERT_EQ(m.Status, 0) << m.Err;
  EXPECT_EQ(m.Out.size(), 70000u);
  EXPECT_EQ(m.Out, text);
  // Read by the engine and through the dataset's blob stream alike.
  for (const bool dataset : {false, true}) {
    std::vector<std::string> args{"dump", Table(), "--fields", "TEXT"};
    if (dataset) args.push_back("--dataset");
    const cvtest::ToolResult d = cvtest::RunCvdbf(args);
    ASSERT_EQ(d.Status, 0) << d.Err;
    EXPECT_EQ(d.Out, "TEXT\r\n\"" + text + "\"\r\n") << (dataset ? "dataset" : "engine");
  }
}

TEST_P(MemoToolTest, EndMarkInAMemoIsRefusedWhereTheFormCannotHoldIt) {
  Create();
  const std::vector<uint8_t> table = cvtest::ReadFileBytes(Table());
  const std::vector<uint8_t> memo = cvtest::ReadFileBytes(Memo());
  const bool holds = std::string(GetParam().option) != "dbase3";
  // YRpi is base64 for the bytes 61 1A 62, so the BLOB case has the end mark only after decoding,
  // while the TEXT case has it in the CSV itself.
  struct Case {
    const char* field;
    std::string value;  // as the CSV gives it
    std::string bytes;  // as the memo holds it
  } cases[] = {
      {"TEXT",
       "a\x1A"
       "b",
       "a\x1A"
       "b"},
      {"BLOB", "YRpi",
       "a\x1A"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const cvtest::ToolResult r = Append(std::string("NAME,") + c.field + "\r\nann," + c.value + "\r\n");
    if (!holds) {
      EXPECT_EQ(r.Status, 1);
      EXPECT_NE(r.Err.find(std::string("row 1, field ") + c.field + ": a dBase III memo cannot hold the byte 0x1A"),
                std::string::npos)
          << r.Err;
      EXPECT_EQ(cvtest::ReadFileBytes(Table()), table);
      EXPECT_EQ(cvtest::ReadFileBytes(Memo()), memo);
      continue;
    }
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Both cases append to the same table, so the TEXT row is record 1 and the BLOB row is record
    // 2. The std::string makes this a comparison of text rather than of pointers.
    const std::string last = std::to_string(c.field == std::string("TEXT") ? 1 : 2);
    const cvtest::ToolResult m = cvtest::RunCvdbf({"memo", Table(), "--record", last, "--field", c.field});
    EXPECT_EQ(m.Out, c.bytes);
  }
}

// The option becomes the suffix of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Memo, MemoToolTest, ::testing::ValuesIn(kFlavours),
                         [](const ::testing::TestParamInfo<Flavour>& info) { return std::string(info.param.option); });

}  // namespace
