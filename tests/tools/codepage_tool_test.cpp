// Text in the table's own code page: the page chosen by --codepage, a .cpg and
// the language mark; names written by create and append read back the same by
// python3-dbfread; what a page cannot hold is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

using cvtest::RunCvdbf;
using cvtest::ToolResult;

// What /usr/bin/python3 with dbfread prints for program, its argument path.
// Empty when dbfread is not there.
std::string Dbfread(const std::string& program, const std::string& path) {
  // The program sits inside single quotes for the shell, so neither it nor the path may hold a
  // single quote; Python strings in it use double quotes. The import runs ahead of the program,
  // and stderr is dropped, so a failed import or a Python error before any print comes back as an
  // empty string.
  const std::string command = "/usr/bin/python3 -c 'import sys, dbfread\n" + program + "' '" + path + "' 2>/dev/null";
  return cvtest::CommandOutput(command);
}

// The import comes before print(1), so any output at all proves that dbfread loaded.
bool HaveDbfread() { return !Dbfread("print(1)", "").empty(); }

// The NAME values as dbfread reads them, one a line; enc forces an encoding.
std::string NamesByDbfread(const std::string& path, const std::string& enc = "") {
  // With enc empty, dbfread picks the encoding from the table's own language mark, which makes it
  // an independent witness of the mark cvdbf wrote. The loop and its print stay on one line
  // because a single-statement body needs no indentation.
  return Dbfread(
      "for r in dbfread.DBF(sys.argv[1]" + (enc.empty() ? "" : ", encoding=\"" + enc + "\"") + "): print(r[\"NAME\"])",
      path);
}

// Returns the path so that a call can stand inside an argument list. The temporary stream closes
// at the end of its statement, so the text is on disk before cvdbf starts. An existing file is
// replaced, which lets the loops reuse in.csv.
std::string WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Reads the file unconverted for a byte-for-byte comparison. A file that cannot be opened gives an
// empty string, not an error.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest builds a new fixture object for each test, so tests have folders of their own and may
// reuse file names such as ru.dbf.
class CodePageToolTest : public ::testing::Test {
 protected:
  cvtest::TempDir dir;
};

TEST_F(CodePageToolTest, CodepageOverCpgOverMark) {
  const std::string fixture = cvtest::FixturesDir() + "/infused-dbf/cp1251.dbf";
  if (cvtest::FixturesDir().empty()) GTEST_SKIP() << "no fixture folder";
  if (!HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed (scripts/ensure-deps.sh)";
  // Works on a copy, because a .cpg file is written beside the table later and must not land in
  // the fixture folder.
  const std::string table = dir.File("names.dbf");
  std::filesystem::copy_file(fixture, table);
  // The same bytes read under two pages. If both gave the same text, the comparisons below could
  // not tell which page cvdbf had used, hence the assertion that they differ.
  const std::string in1251 = NamesByDbfread(table), in866 = NamesByDbfread(table, "cp866");
  ASSERT_NE(in1251, in866);
  auto names = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "dump");
    args.insert(args.end(), {"--fields", "NAME", table});
    const ToolResult r = RunCvdbf(args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    // If there is no newline, npos + 1 wraps to 0 and the whole output is kept, so a failed dump
    // shows up in the comparison.
    return r.Out.substr(r.Out.find('\n') + 1);  // past the header
  };
  // Brings dump's CSV to the form dbfread prints: CRLF becomes LF and the quotes around fields go.
  // It drops every quote, so it suits names that have none of their own.
  auto unquoted = [](std::string s) {
    std::string out;
    for (const char c : s)
      if (c != '"' && c != '\r') out += c;
    return out;
  };
  // Has to run before the .cpg exists, since the same call gives the 866 reading once names.cpg
  // lies beside the table.
  EXPECT_EQ(unquoted(names({})), in1251);  // the mark 0xC9
  WriteText(dir.File("names.cpg"), "866\n");
  EXPECT_EQ(unquoted(names({})), in866);
  EXPECT_NE(RunCvdbf({"info", table}).Out.find("code page: 866 (mark 0xC9, by .cpg)"), std::string::npos);
  // names.cpg still says 866 here, so getting the 1251 text back shows that the option beats the
  // .cpg as well as the mark. The next line checks the = form and the CP prefix.
  EXPECT_EQ(unquoted(names({"--codepage", "1251"})), in1251);
  EXPECT_EQ(unquoted(names({"--codepage=CP1251"})), in1251);
  EXPECT_NE(RunCvdbf({"info", "--codepage", "1251", table}).Out.find("code page: 1251 (mark 0xC9, by --codepage)"),
            std::string::npos);
  // An unknown page is a usage error, status 2, not an engine error, status 3.
  const ToolResult bad = RunCvdbf({"dump", "--codepage", "4711", table});
  EXPECT_EQ(bad.Status, 2);
  EXPECT_NE(bad.Err.find("no such code page"), std::string::npos) << bad.Err;
}

// Each table is read back twice, by dump and by dbfread. If append and dump shared a conversion
// mistake, they would still agree with each other, but dbfread would not.
TEST_F(CodePageToolTest, NamesRoundTripThroughCreateAppendAndDump) {
  if (!HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed (scripts/ensure-deps.sh)";
  struct Case {
    // Names is UTF-8 with one name a line. It serves as the CSV body and as the expected output of
    // both readers, so it must hold nothing that CSV would quote.
    std::string Page, Flavour, Mark, Names;
  };
  const Case cases[] = {
      {"1251", "dbase3", "0xC9", "Иванов\nЁлкина\nЩукин\n"},
      {"866", "dbase4", "0x65", "Москва\nСанкт-Петербург\n"},
      {"1253", "foxpro2", "0xCB", "Παπαδόπουλος\nΑθήνα\n"},
      {"852", "dbase3", "0x64", "Łódź\nŻółć\nŚwięty\n"},
      {"1250", "foxpro2", "0xC8", "Dvořák\nŠťastný\nŽluťoučký\n"},
      {"437", "dbase3", "0x01", "Müller\nStraße\nFrançois\n"},
      {"1252", "foxpro2", "0x03", "Müller\nGroße\nFrançoise Œuvre\n"},
      {"850", "dbase4", "0x02", "Bäcker\nCôté\nÅse\n"},
  };
  for (const Case& c : cases) {
    // The page and flavour in the name give each case a new file; create refuses an existing table
    // unless --force is given.
    const std::string table = dir.File("p" + c.Page + c.Flavour + ".dbf");
    // The width counts bytes in the table's page. Санкт-Петербург takes 15 bytes in 866 but 29 in
    // UTF-8, so it fits 24 only when it is converted before it is stored.
    ToolResult r = RunCvdbf({"create", table, "--flavour", c.Flavour, "--codepage", c.Page, "--field", "NAME;C;24"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(RunCvdbf({"info", table}).Out.find("code page: " + c.Page + " (mark " + c.Mark + ")"), std::string::npos)
        << c.Page;
    r = RunCvdbf({"append", table, "--csv", WriteText(dir.File("in.csv"), "NAME\n" + c.Names)});
    ASSERT_EQ(r.Status, 0) << c.Page << ": " << r.Err;
    r = RunCvdbf({"dump", table});
    std::string lines;
    for (const char ch : r.Out)
      if (ch != '\r') lines += ch;
    EXPECT_EQ(lines, "NAME\n" + c.Names) << c.Page;
    EXPECT_EQ(NamesByDbfread(table), c.Names) << c.Page;
  }
}

TEST_F(CodePageToolTest, NewTablesAreMarkedByFlavour) {
  if (!HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed (scripts/ensure-deps.sh)";
  // No --codepage is passed below, so the mark depends on the flavour alone. dbfread's encoding
  // attribute is derived from that mark.
  const std::pair<std::string, std::string> cases[] = {{"dbase3", "cp437"}, {"dbase4", "cp437"}, {"foxpro2", "cp1252"}};
  for (const auto& [flavour, encoding] : cases) {
    const std::string table = dir.File(flavour + ".dbf");
    ASSERT_EQ(RunCvdbf({"create", table, "--flavour", flavour, "--field", "NAME;C;10"}).Status, 0);
    EXPECT_EQ(Dbfread("print(dbfread.DBF(sys.argv[1]).encoding)", table), encoding + "\n") << flavour;
  }
  // UTF-8 is recognised as page 65001, but a table header has no mark to record it, so create
  // refuses it as a usage error.
  const ToolResult r = RunCvdbf({"create", dir.File("u.dbf"), "--codepage", "UTF-8", "--field", "NAME;C;10"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("no language mark names code page 65001"), std::string::npos) << r.Err;
}

TEST_F(CodePageToolTest, WhatThePageCannotHoldRefusesTheRowUnlessReplaced) {
  // Refusal is the message of the plain append, Stored the dump after the append with replacement,
  // and Replaced the number of characters turned into question marks. Rows count from 1 after the
  // header, so Jürgen is in row 2.
  struct Case {
    std::string Page, Csv, Refusal, Stored;
    int Replaced;
  };
  // In the 1252 case, Ł and ź are missing from the page while ó and € are in it, so Łódź becomes
  // ?ód? with two replacements, and the refusal names Ł, the first one met. The 437 case puts its
  // bad character in NOTE, a memo field, so memo text goes through the same check.
  const Case cases[] = {
      {"1251", "NAME,NOTE\nИван,ok\nJürgen,ok\n", "row 2, field NAME: 'ü' cannot be stored in code page 1251",
       "NAME,NOTE\nИван,ok\nJ?rgen,ok\n", 1},
      {"437", "NAME,NOTE\nok,5 €\n", "row 1, field NOTE: '€' cannot be stored in code page 437", "NAME,NOTE\nok,5 ?\n",
       1},
      {"1252", "NAME,NOTE\nŁódź,€\n", "row 1, field NAME: 'Ł' cannot be stored in code page 1252",
       "NAME,NOTE\n?ód?,€\n", 2},
  };
  for (const Case& c : cases) {
    const std::string table = dir.File("t" + c.Page + ".dbf");
    ASSERT_EQ(RunCvdbf({"create", table, "--codepage", c.Page, "--field", "NAME;C;10", "--field", "NOTE;M"}).Status, 0);
    const std::string before = Bytes(table);
    const std::string csv = WriteText(dir.File("in.csv"), c.Csv);
    // The 1251 case has a good row ahead of the bad one. The unchanged bytes show that the good
    // row was not kept either.
    ToolResult r = RunCvdbf({"append", table, "--csv", csv});
    EXPECT_EQ(r.Status, 1) << c.Page;
    EXPECT_NE(r.Err.find(c.Refusal), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("the table is unchanged"), std::string::npos) << r.Err;
    EXPECT_EQ(Bytes(table), before) << c.Page;
    // The same CSV goes in again. Had the refused run left a row behind, the dump below would show
    // it twice.
    r = RunCvdbf({"append", table, "--csv", csv, "--replace-unmappable"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // The text stops before a plural ending, so it matches both 1 character and 2 characters.
    EXPECT_NE(r.Out.find("replaced " + std::to_string(c.Replaced) + " unmappable character"), std::string::npos)
        << r.Out;
    r = RunCvdbf({"dump", table});
    std::string lines;
    for (const char ch : r.Out)
      if (ch != '\r') lines += ch;
    EXPECT_EQ(lines, c.Stored) << c.Page;
  }
}

// Literals and search text reach cvdbf as UTF-8 while the records hold 1251 bytes, so a match
// needs both sides in one page. The results must come back as UTF-8.
TEST_F(CodePageToolTest, EvalScanAndForLiteralsInTheTablesPage) {
  const std::string table = dir.File("ru.dbf");
  ASSERT_EQ(RunCvdbf({"create", table, "--codepage", "1251", "--field", "NAME;C;12"}).Status, 0);
  ASSERT_EQ(RunCvdbf({"append", table, "--csv", WriteText(dir.File("in.csv"), "NAME\nИванов\nПетров\n")}).Status, 0);
  ToolResult r = RunCvdbf({"dump", "--for", "NAME = \"Петров\"", table});
  EXPECT_EQ(r.Out, "NAME\r\nПетров\r\n") << r.Err;
  // The same filter with --dataset must select the same record.
  r = RunCvdbf({"dump", "--dataset", "--for", "NAME = \"Петров\"", table});
  EXPECT_EQ(r.Out, "NAME\r\nПетров\r\n") << r.Err;
  // NAME is 12 wide and Иванов fills 6, so without TRIM six blanks would stand before the added
  // ending.
  r = RunCvdbf({"eval", table, "TRIM(NAME) + \"ый\"", "--record", "1"});
  EXPECT_NE(r.Out.find("Ивановый"), std::string::npos) << r.Out << r.Err;
  // The search text lies inside Петров, the second record, and does not occur in Иванов.
  r = RunCvdbf({"scan", table, "тро"});
  EXPECT_NE(r.Out.find("2\tNAME\t"), std::string::npos) << r.Out << r.Err;
}

}  // namespace

namespace {

// What Python prints for program (no dbfread needed).
std::string Python(const std::string& program) { return Dbfread(program, ""); }

TEST_F(CodePageToolTest, UpperKeysOrderByThePagesOwnLetters) {
  const std::string names = "щукин\nАнна\nёлкин\nборис\nЯков\nвера\nЖанна\nигорь\n";
  // The expected order is that of the upper-cased names as 1251 bytes, not alphabetical order. Ё
  // is 0xA8 in that page and А is 0xC0, so ЁЛКИН comes first, ahead of АННА.
  const std::string want =
      Python("names = \"\"\"" + names +
             "\"\"\".split()\n"
             "for b in sorted(n.upper().encode(\"cp1251\") for n in names): print(b.decode(\"cp1251\"))");
  if (want.empty()) GTEST_SKIP() << "no /usr/bin/python3";
  const std::string table = dir.File("ru.dbf");
  ASSERT_EQ(RunCvdbf({"create", table, "--flavour", "dbase4", "--codepage", "1251", "--field", "NAME;C;12"}).Status, 0);
  ASSERT_EQ(RunCvdbf({"append", table, "--csv", WriteText(dir.File("in.csv"), "NAME\n" + names)}).Status, 0);
  ToolResult r = RunCvdbf({"index", table, "--tag", "UNAME", "--key", "UPPER(NAME)"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // index was given no --file, so the tag is looked up in the MDX named after the table.
  r = RunCvdbf({"keys", dir.File("RU.MDX"), "--tag", "UNAME", "--table", table});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::string keys;
  // Takes the text between the tab and the newline of each line, so it relies on both being there.
  // Keys are padded to the field width; cutting after the last non-blank leaves the bare name, and
  // an all-blank key becomes empty, because npos + 1 is 0.
  for (size_t at = 0; at < r.Out.size();) {
    const size_t tab = r.Out.find('\t', at), end = r.Out.find('\n', at);
    std::string key = r.Out.substr(tab + 1, end - tab - 1);
    keys += key.substr(0, key.find_last_not_of(' ') + 1) + "\n";
    at = end + 1;
  }
  EXPECT_EQ(keys, want);
  // Яков is the fifth row of the CSV. Its capital first letter is what LOWER has to change.
  r = RunCvdbf({"eval", table, "LOWER(NAME)", "--record", "5"});
  EXPECT_NE(r.Out.find("яков"), std::string::npos) << r.Out << r.Err;
  // A table marked 437 keeps the engine's tables: Ä upper-cases there as ever.
  const std::string dos = dir.File("dos.dbf");
  ASSERT_EQ(RunCvdbf({"create", dos, "--field", "NAME;C;8"}).Status, 0);
  ASSERT_EQ(RunCvdbf({"append", dos, "--csv", WriteText(dir.File("de.csv"), "NAME\nmüller\n")}).Status, 0);
  // In page 437 ü is 0x81 and Ü is 0x9A, so the result depends on a table for that page.
  r = RunCvdbf({"eval", dos, "UPPER(NAME)", "--record", "1"});
  EXPECT_NE(r.Out.find("MÜLLER"), std::string::npos) << r.Out << r.Err;
}

}  // namespace
