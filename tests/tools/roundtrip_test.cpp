// Tables written by cvdbf create and cvdbf append read back value for value:
// by cvdbf dump and memo, and by readers we did not write: python3-dbfread,
// and for the memos Perl's XBase.
// Every flavour create makes, every field type it takes, edge values (empty,
// longest, negative, 19 and 20 digits, memos around block edges and past the
// line form's 65519 bytes) and deleted records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

struct Flavour {
  const char* option;
  bool holdsEndMark;  // whether its memos may hold 0x1A
  bool vfp;           // Visual FoxPro: B is a double, V and null marks exist
};

const Flavour kFlavours[] = {
    {"dbase3", false, false},
    {"dbase4", true, false},
    {"foxpro2", true, false},
    {"vfp", true, true},
};

// A value as append takes it and as dump gives it back.
struct Cell {
  std::string in;
  std::string out;
  std::string bytes;  // of a memo: what the memo file holds
};
Cell V(std::string in) { return {in, in, in}; }
Cell V(std::string in, std::string out) { return {std::move(in), std::move(out), {}}; }

enum class In { All, NotVfp, Vfp };

struct Column {
  const char* name;
  const char* definition;
  char type;  // the field type; 'd' for Visual FoxPro's double B
  In flavours;
};

// Visual FoxPro's Q and W are left out: dbfread refuses a table that has them.
const Column kColumns[] = {
    {"NAME", "NAME;C;30", 'C', In::All},
    {"COUNT", "COUNT;N;20", 'N', In::All},
    {"AMOUNT", "AMOUNT;N;12;2", 'N', In::All},
    {"RATE", "RATE;F;20;4", 'F', In::All},
    {"BORN", "BORN;D", 'D', In::All},
    {"OK", "OK;L", 'L', In::All},
    {"NOTES", "NOTES;M", 'M', In::All},
    {"PIC", "PIC;G", 'G', In::All},
    {"BLOB", "BLOB;B", 'B', In::NotVfp},
    {"QTY", "QTY;I", 'I', In::All},
    {"PRICE", "PRICE;Y", 'Y', In::All},
    {"STAMP", "STAMP;T", 'T', In::All},
    {"DBL", "DBL;B;8;2", 'd', In::Vfp},
    {"VAR", "VAR;V;20", 'V', In::Vfp},
    {"MAYBE", "MAYBE;N;5;0;NULL", 'N', In::Vfp},
};

bool Holds(const Flavour& fl, const Column& c) { return c.flavours == In::All || (c.flavours == In::Vfp) == fl.vfp; }

struct Row {
  bool deleted;
  std::vector<Cell> cells;  // in kColumns order, as many
};

std::string Base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

// Memo text of n bytes: lines with a TAB and trailing blanks ended by CR LF,
// the last bytes blanks, and 0x1A inside where the form holds it.
std::string MemoText(size_t n, bool endMark) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + "\tword  \r\n";
  s.resize(n);
  if (n >= 2) s[n - 1] = s[n - 2] = ' ';
  if (endMark && n >= 10) s[n / 2] = '\x1A';
  return s;
}

// n bytes of every value; 0x1A only where the form holds it, and never 0x1F,
// at which dbfread ends dBase IV memos.
std::string Binary(size_t n, bool endMark) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) {
    const char c = char(i * 37 % 256);
    if (c == '\x1F' || (c == '\x1A' && !endMark)) continue;
    s += c;
  }
  return s;
}

std::vector<Row> Rows(const Flavour& fl) {
  const bool e = fl.holdsEndMark;
  auto memo = [&](size_t n) { return V(MemoText(n, e)); };
  auto blob = [&](size_t n) {
    const std::string bytes = Binary(n, e);
    return Cell{Base64(bytes), Base64(bytes), bytes};
  };
  return {
      {false,
       {V(""), V(""), V(""), V(""), V(""), V(""), memo(0), blob(0), blob(0), V("", "0"), V("", "0.0000"), V(""),
        V("", "0"), V(""), V("")}},
      {false,
       {V("Ann"), V("12345678901234567890"), V("-12345678.99"), V("-1.5000"), V("2024-02-29"), V("T"), memo(511),
        blob(1), blob(511), V("-2147483648"), V("-1234.5678"), V("2024-02-29T13:14:15.678"), V("1.25"), V("abc"),
        V("5")}},
      {false,
       {V(std::string(30, 'Z')), V("99999999999999999999"), V("999999999.99"), V("123456789012345.6789"),
        V("1900-01-01"), V("F"), memo(512), blob(512), blob(2), V("2147483647"), V("99999999999.9999"),
        V("1900-01-01T00:00:00.000"), V("-1e+300"), V(std::string(20, 'v')), V("-9999")}},
      {false,
       {V("  leading blanks"), V("-1234567890123456789"), V("0.01"), V("0.0001"), V("9999-12-31"), V("T"), memo(65519),
        blob(3000), blob(0), V("0"), V("922337203685477.5807"), V("9999-12-31T23:59:59.999"), V("0.1"), V("  lead"),
        V("99999")}},
      {false,
       {V("Gr\xC3\xBC\xC3\x9F"
          "e"),
        V("1234567890123456789"), V("-0.50"), V("-99999999999999.9999"), V("2000-01-01"), V("F"), memo(65520), blob(0),
        blob(70000), V("-1"), V("-922337203685477.5808"), V("2000-01-01T12:00:00.000"), V("-0"), V("x"), V("0")}},
      {false,
       {V("tab\there"), V("-99999999999999999"), V("0.00"), V("0.0000"), V("1999-12-31"), V(""), memo(70000), blob(700),
        blob(1), V("42"), V("1.0000"), V("1999-12-31T00:00:00.001"), V("123456.78"), V("tab\tin"), V("")}},
      {true,
       {V("gone"), V("7"), V("1.00"), V("2.0000"), V("2001-02-03"), V("T"), V("deleted\r\nmemo"), blob(5), blob(6),
        V("7"), V("8.0000"), V("2001-02-03T04:05:06.007"), V("2"), V("gone"), V("1")}},
      {true,
       {V("gone too"), V("-7"), V(""), V(""), V(""), V(""), V(""), blob(0), blob(0), V("", "0"), V("", "0.0000"), V(""),
        V("", "0"), V(""), V("")}},
  };
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// RFC 4180, as dump writes it: rows end with CR LF, quoted cells may hold anything.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(cell);
      cell.clear();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(cell);
      rows.push_back(row);
      row.clear();
      cell.clear();
    } else {
      cell += c;
    }
  }
  if (!cell.empty() || !row.empty()) {
    row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

// Each record as dbfread reads it, one JSON object a line, values in forms
// close to dump's: None null, logicals T/F, dates and date-times as dump
// writes them, currency with 4 decimals, ints as digits, floats tagged (it
// reads N with decimals and F as binary doubles), memos as the hex of their
// bytes (text memos encoded back in the table's encoding).
const char* kDbfreadScript = R"PY(
import sys, json, base64, datetime, decimal
from dbfread import DBF
def form(v, memo):
    if v is None: return None
    if memo: return {'hex': (v.encode(t.encoding) if isinstance(v, str) else bytes(v)).hex()}
    if isinstance(v, bool): return 'T' if v else 'F'
    if isinstance(v, datetime.datetime):
        return v.strftime('%Y-%m-%dT%H:%M:%S.') + '%03d' % (v.microsecond // 1000)
    if isinstance(v, datetime.date): return '%04d-%02d-%02d' % (v.year, v.month, v.day)
    if isinstance(v, decimal.Decimal): return format(v, '.4f')
    if isinstance(v, float): return {'float': repr(v)}
    if isinstance(v, int): return str(v)
    return v
t = DBF(sys.argv[1], load=True)
memos = {f.name for f in t.fields if f.type in 'MGBP' and not (f.type == 'B' and t.header.dbversion in (0x30, 0x31, 0x32))}
for kind, records in (('live', t.records), ('deleted', t.deleted)):
    for r in records:
        values = {k: form(v, k in memos) for k, v in r.items() if k != '_NullFlags'}
        print(json.dumps({'deleted': kind == 'deleted', 'values': values}))
)PY";

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += digits[uint8_t(c) >> 4];
    out += digits[uint8_t(c) & 15];
  }
  return out;
}

bool HaveDbfread() {
  return cvtest::CommandOutput("/usr/bin/python3 -c 'import dbfread; print(1)' 2>/dev/null") == "1\n";
}

class RoundTripTest : public ::testing::TestWithParam<Flavour> {
 protected:
  std::string Table() const { return dir.File("ROUND.DBF"); }

  std::vector<Column> Columns() const {
    std::vector<Column> columns;
    for (const Column& c : kColumns)
      if (Holds(GetParam(), c)) columns.push_back(c);
    return columns;
  }
  std::vector<Row> RowsFor() const {
    std::vector<Row> rows = Rows(GetParam());
    for (Row& r : rows) {
      std::vector<Cell> cells;
      for (size_t c = 0; c < r.cells.size(); ++c)
        if (Holds(GetParam(), kColumns[c])) cells.push_back(r.cells[c]);
      r.cells = cells;
    }
    return rows;
  }

  // Creates and fills the table; false (and a skip) when the flavour is not made by create.
  bool Write() {
    std::vector<std::string> args{"create", Table(), "--flavour", GetParam().option};
    for (const Column& c : Columns()) args.insert(args.end(), {"--field", c.definition});
    const cvtest::ToolResult created = cvtest::RunCvdbf(args);
    if (created.Status == 2 && created.Err.find("--flavour is") != std::string::npos) return false;
    EXPECT_EQ(created.Status, 0) << created.Err;
    std::string csv = "_deleted";
    for (const Column& c : Columns()) csv += std::string(",") + c.name;
    csv += "\r\n";
    for (const Row& r : RowsFor()) {
      csv += r.deleted ? "*" : "";
      for (const Cell& cell : r.cells) csv += "," + Quoted(cell.in);
      csv += "\r\n";
    }
    const std::string in = dir.File("in.csv");
    cvtest::WriteFileBytes(in, std::vector<uint8_t>(csv.begin(), csv.end()));
    const cvtest::ToolResult appended = cvtest::RunCvdbf({"append", Table(), "--csv", in});
    EXPECT_EQ(appended.Status, 0) << appended.Err;
    return created.Status == 0 && appended.Status == 0;
  }

  cvtest::TempDir dir;
};

TEST_P(RoundTripTest, DumpAndMemoGiveBackWhatAppendWrote) {
  if (!Write()) {
    if (!HasFailure()) GTEST_SKIP() << "cvdbf create does not make " << GetParam().option << " tables";
    return;
  }
  const cvtest::ToolResult d = cvtest::RunCvdbf({"dump", Table(), "--deleted"});
  ASSERT_EQ(d.Status, 0) << d.Err;
  const auto rows = ParseCsv(d.Out);
  const std::vector<Row> expected = RowsFor();
  const std::vector<Column> columns = Columns();
  ASSERT_EQ(rows.size(), expected.size() + 1);
  ASSERT_EQ(rows[0].size(), columns.size() + 1);
  for (size_t c = 0; c < columns.size(); ++c) EXPECT_EQ(rows[0][c + 1], columns[c].name);
  for (size_t r = 0; r < expected.size(); ++r) {
    ASSERT_EQ(rows[r + 1].size(), columns.size() + 1) << "record " << r + 1;
    EXPECT_EQ(rows[r + 1][0], expected[r].deleted ? "*" : "") << "record " << r + 1;
    for (size_t c = 0; c < columns.size(); ++c)
      EXPECT_EQ(rows[r + 1][c + 1], expected[r].cells[c].out) << "record " << r + 1 << ", " << columns[c].name;
  }
  // The memo command gives every stored byte.
  for (size_t r = 0; r < expected.size(); ++r) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (std::strchr("MGB", columns[c].type) == nullptr) continue;
      const cvtest::ToolResult m =
          cvtest::RunCvdbf({"memo", Table(), "--record", std::to_string(r + 1), "--field", columns[c].name});
      EXPECT_EQ(m.Status, 0) << m.Err;
      const std::string& bytes = expected[r].cells[c].bytes;
      EXPECT_EQ(m.Out.size(), bytes.size()) << "record " << r + 1 << ", " << columns[c].name;
      EXPECT_TRUE(m.Out == bytes) << "record " << r + 1 << ", " << columns[c].name;
    }
  }
}

TEST_P(RoundTripTest, DbfreadReadsWhatAppendWrote) {
  if (!HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed (scripts/ensure-deps.sh)";
  if (!Write()) {
    if (!HasFailure()) GTEST_SKIP() << "cvdbf create does not make " << GetParam().option << " tables";
    return;
  }
  const std::string script = dir.File("read.py");
  cvtest::WriteFileBytes(script, std::vector<uint8_t>(kDbfreadScript, kDbfreadScript + std::strlen(kDbfreadScript)));
  const std::string out = cvtest::CommandOutput("/usr/bin/python3 '" + script + "' '" + Table() + "'");
  // dbfread gives the live records first, then the deleted ones.
  std::vector<Row> expected;
  for (const bool deleted : {false, true})
    for (const Row& r : RowsFor())
      if (r.deleted == deleted) expected.push_back(r);
  const std::vector<Column> columns = Columns();
  const bool dbase4 = std::string(GetParam().option) == "dbase4";
  size_t at = 0, n = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const nlohmann::json record = nlohmann::json::parse(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
    ASSERT_LT(n, expected.size());
    const Row& want = expected[n++];
    EXPECT_EQ(record["deleted"].get<bool>(), want.deleted);
    const nlohmann::json& values = record["values"];
    ASSERT_EQ(values.size(), columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
      SCOPED_TRACE(std::string("record ") + std::to_string(n) + ", " + columns[c].name);
      const nlohmann::json& got = values[columns[c].name];
      const std::string& text = want.cells[c].out;
      switch (columns[c].type) {
        case 'd':
          EXPECT_EQ(std::strtod(got["float"].get<std::string>().c_str(), nullptr), std::strtod(text.c_str(), nullptr));
          break;
        case 'V':
          // dbfread keeps a shorter varchar's whole field: the text, NUL
          // bytes and its length in the last byte.
          ASSERT_TRUE(got.is_string());
          EXPECT_EQ(got.get<std::string>().substr(0, text.size()), text);
          if (text.size() == 20) {
            EXPECT_EQ(got.get<std::string>(), text);
          }
          break;
        case 'N':
        case 'F':
          if (text.empty()) {
            EXPECT_TRUE(got.is_null());
          } else if (got.is_object()) {
            // Numbers with a decimal point come back as doubles: equal as doubles.
            EXPECT_EQ(std::strtod(got["float"].get<std::string>().c_str(), nullptr),
                      std::strtod(text.c_str(), nullptr));
          } else {
            // Integers come back as Python ints, digit for digit.
            EXPECT_EQ(got.get<std::string>(), text);
          }
          break;
        case 'M':
        case 'G':
        case 'B': {
          const std::string& bytes = want.cells[c].bytes;
          if (bytes.empty()) {
            EXPECT_TRUE(got.is_null()) << got.dump();
            break;
          }
          ASSERT_TRUE(got.is_object()) << got.dump();
          const std::string value = got["hex"].get<std::string>();
          const std::string hex = Hex(bytes);
          if (dbase4) {
            // dbfread takes the length in a dBase IV block header for the
            // memo's without the header's 8 bytes, and so reads up to 8 bytes
            // past each memo: what it gives starts with the memo.
            EXPECT_GE(value.size(), hex.size());
            EXPECT_LE(value.size(), hex.size() + 16);
            EXPECT_TRUE(value.compare(0, hex.size(), hex) == 0);
          } else {
            EXPECT_EQ(value.size(), hex.size());
            EXPECT_TRUE(value == hex);
          }
          break;
        }
        default:
          // Text, dates, logicals, integers, currency, date-times: as dump
          // gives them. dbfread cuts trailing blanks of C fields, as dump does.
          if (text.empty()) {
            EXPECT_TRUE(got.is_null() || got == "") << got.dump();
          } else {
            EXPECT_EQ(got.get<std::string>(), text);
          }
      }
    }
  }
  EXPECT_EQ(n, expected.size()) << out;
}

// Perl's XBase module, a third reader: every record's deletion flag and the
// bytes of its memos, as hex ('-' for none). Its numbers are Perl scalars,
// which round past 2^64, so they are left to the other two readers.
TEST_P(RoundTripTest, PerlXBaseReadsTheMemosWhole) {
  if (cvtest::CommandOutput("perl -MXBase -e 'print 1' 2>/dev/null") != "1")
    GTEST_SKIP() << "Perl's XBase is not installed (libdbd-xbase-perl)";
  if (!Write()) {
    if (!HasFailure()) GTEST_SKIP() << "cvdbf create does not make " << GetParam().option << " tables";
    return;
  }
  const std::vector<Column> columns = Columns();
  std::vector<size_t> memos;
  std::string names;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (std::strchr("MGB", columns[c].type) == nullptr) continue;
    memos.push_back(c);
    names += std::string(names.empty() ? "" : ",") + columns[c].name;
  }
  const std::string out = cvtest::CommandOutput(
      "perl -MXBase -e 'my $t = XBase->new($ARGV[0]) or die XBase->errstr; my @f = split /,/, $ARGV[1];"
      " for my $i (0 .. $t->last_record) { my ($del, @m) = $t->get_record($i, @f);"
      " print join(\" \", $del ? 1 : 0, map { defined $_ && length $_ ? unpack(\"H*\", $_) : \"-\" } @m), \"\\n\" }'"
      " '" +
      Table() + "' " + names + " 2>&1");
  const bool dbase3 = std::string(GetParam().option) == "dbase3";
  const std::vector<Row> expected = RowsFor();
  size_t at = 0;
  for (size_t r = 0; r < expected.size(); ++r) {
    const size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << out.substr(0, 300);
    std::vector<std::string> words;
    for (size_t w = at; w < end;) {
      const size_t space = std::min(out.find(' ', w), end);
      words.push_back(out.substr(w, space - w));
      w = space + 1;
    }
    at = end + 1;
    ASSERT_EQ(words.size(), memos.size() + 1) << "record " << r + 1;
    EXPECT_EQ(words[0], expected[r].deleted ? "1" : "0") << "record " << r + 1;
    for (size_t m = 0; m < memos.size(); ++m) {
      const std::string& bytes = expected[r].cells[memos[m]].bytes;
      const std::string want = bytes.empty() ? "-" : Hex(bytes);
      if (dbase3 && bytes.size() % 512 == 511) {
        // XBase looks for the two end marks within one block, so it misses
        // a pair that a memo of 511 bytes (mod 512) puts across a block
        // edge, and reads on: what it gives starts with the memo.
        EXPECT_EQ(words[m + 1].compare(0, want.size(), want), 0)
            << "record " << r + 1 << ", " << columns[memos[m]].name;
      } else {
        EXPECT_EQ(words[m + 1].size(), want.size()) << "record " << r + 1 << ", " << columns[memos[m]].name;
        EXPECT_TRUE(words[m + 1] == want) << "record " << r + 1 << ", " << columns[memos[m]].name;
      }
    }
  }
  EXPECT_EQ(at, out.size()) << out.substr(at, 300);
}

INSTANTIATE_TEST_SUITE_P(Tools, RoundTripTest, ::testing::ValuesIn(kFlavours),
                         [](const ::testing::TestParamInfo<Flavour>& info) { return std::string(info.param.option); });

}  // namespace
