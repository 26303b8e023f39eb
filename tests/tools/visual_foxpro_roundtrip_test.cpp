// Visual FoxPro tables made by cvdbf create in each version it writes (0x30,
// 0x31 with an autoincrement field, 0x32 with a varchar field), filled by
// cvdbf append, some values made null through the engine with the CDX open,
// then read back: the CDX tags on I, N, D, T, C, Y and B fields (two of them
// nullable) hold the records in value order with nulls first, cvdbf check
// finds the file sound, and python3-dbfread reads the values we wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

struct Form {
  const char* Name;
  uint8_t Version;
  bool AutoIncrement;
  bool Varchar;
};

const Form kForms[] = {{"plain", 0x30, false, false}, {"autoinc", 0x31, true, false}, {"varchar", 0x32, true, true}};

// dbfread knows no V field and leaves _NullFlags as bytes: the script reads
// V by its length bit and gives null for every field whose null bit is set,
// numbering the bits as FoxPro does (a V field's length bit, then its null
// bit). An empty memo has no block, which dbfread reads as null.
const char* kScript = R"PY(
import sys, json, datetime, decimal
from dbfread import DBF, FieldParser
class Parser(FieldParser):
    def parseV(self, field, data):
        return data
t = DBF(sys.argv[1], parserclass=Parser, load=True)
raw = open(sys.argv[1], 'rb').read()
bits, at = {}, 0
for i, f in enumerate(t.fields):
    if f.name == '_NullFlags': continue
    if f.type in 'VQ': bits[f.name + ':len'] = at; at += 1
    if raw[32 + 32 * i + 18] & 2: bits[f.name] = at; at += 1
def bit(flags, n): return flags[n // 8] >> (n % 8) & 1
def form(v):
    if v is None: return None
    if isinstance(v, datetime.datetime): return v.strftime('%Y-%m-%dT%H:%M:%S')
    if isinstance(v, datetime.date): return v.isoformat()
    if isinstance(v, decimal.Decimal): return format(v, '.4f')
    if isinstance(v, float): return repr(v)
    return v if isinstance(v, str) else str(v)
for r in t.records:
    flags = r.get('_NullFlags', b'')
    out = {}
    for k, v in r.items():
        if k == '_NullFlags': continue
        if k in bits and bit(flags, bits[k]): out[k] = None; continue
        if isinstance(v, bytes):
            if k + ':len' in bits and bit(flags, bits[k + ':len']): v = v[:v[-1]]
            v = v.decode(t.encoding).rstrip()
        out[k] = form(v)
    print(json.dumps(out, sort_keys=True))
)PY";

bool HaveDbfread() {
  return cvtest::CommandOutput("/usr/bin/python3 -c 'import dbfread; print(1)' 2>/dev/null") == "1\n";
}

class VfpRoundTrip : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    const Form& f = GetParam();
    std::vector<std::string> args{"create",    table_,
                                  "--flavour", "vfp",
                                  "--field",   f.AutoIncrement ? "ID;I;;;AUTOINC" : "ID;I",
                                  "--field",   "NAME;C;20;0;NULL"};
    if (f.Varchar) args.insert(args.end(), {"--field", "NOTE;V;30"});
    for (const char* field : {"AMT;N;10;2", "DAY;D;;;NULL", "WHEN;T", "PRICE;Y", "RATE;B;;2", "MEMO;M"})
      args.insert(args.end(), {"--field", field});
    auto r = cvtest::RunCvdbf(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    ASSERT_EQ(cvtest::ReadFileBytes(table_)[0], f.Version);

    std::string csv = std::string(f.AutoIncrement ? "" : "ID,") + "NAME," + (f.Varchar ? "NOTE," : "") +
                      "AMT,DAY,WHEN,PRICE,RATE,MEMO\n";
    const char* rows[][9] = {
        {"3", "Smith", "short", "12.50", "2024-05-06", "2024-05-06T10:11:12.000", "12.3456", "1.5", "first memo"},
        {"1", "Adams", "a longer note than the others", "-3.25", "1999-12-31", "1999-12-31T23:59:59.000", "-0.5",
         "-2.25", ""},
        {"2", "Baker", "", "0", "2000-01-01", "2000-01-01T00:00:00.000", "100", "0", "third"}};
    for (const auto& row : rows) {
      for (size_t c = 0; c < 9; ++c) {
        if ((c == 0 && f.AutoIncrement) || (c == 2 && !f.Varchar)) continue;
        csv += row[c];
        csv += c == 8 ? "\n" : ",";
      }
    }
    const std::string in = dir_.File("in.csv");
    cvtest::WriteFileBytes(in, std::vector<uint8_t>(csv.begin(), csv.end()));
    r = cvtest::RunCvdbf({"append", table_, "--csv", in});
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const char* field : {"ID", "NAME", "AMT", "DAY", "WHEN", "PRICE", "RATE"}) {
      r = cvtest::RunCvdbf({"index", table_, "--file", cdx_, "--tag", field, "--key", field});
      ASSERT_EQ(r.Status, 0) << field << ": " << r.Err;
    }
    // Nulls through the engine, with the CDX open so that its tags follow.
    TcvTableHandler t(table_, 0x02);
    ASSERT_TRUE(t.OpenTable());
    ASSERT_EQ(t.OpenIndexFile(cdx_), 0);
    ASSERT_TRUE(t.GoTo(2));
    ASSERT_TRUE(t.SetNull(t.FieldIndex("NAME"), true));
    ASSERT_TRUE(t.WriteRecord(2));
    ASSERT_TRUE(t.GoTo(3));
    ASSERT_TRUE(t.SetNull(t.FieldIndex("DAY"), true));
    ASSERT_TRUE(t.WriteRecord(3));
    t.Close();
    ASSERT_TRUE(errors_.Reports().empty()) << errors_.Reports()[0].Info;
  }

  // The record numbers of a tag from top to bottom, and the keys as shown.
  std::string Order(const std::string& tag, std::string* keys = nullptr) {
    const auto r = cvtest::RunCvdbf({"keys", cdx_, "--tag", tag, "--table", table_});
    EXPECT_EQ(r.Status, 0) << r.Err;
    std::istringstream in(r.Out);
    std::string line, order;
    while (std::getline(in, line)) {
      const size_t tab = line.find('\t');
      order += (order.empty() ? "" : ",") + line.substr(0, tab);
      if (keys != nullptr) *keys += (keys->empty() ? "" : "|") + line.substr(tab + 1);
    }
    return order;
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::string table_ = dir_.File("vfp.dbf");
  std::string cdx_ = dir_.File("vfp.cdx");
};

TEST_P(VfpRoundTrip, TagsHoldTheValueOrderAndTheFileIsSound) {
  const bool autoinc = GetParam().AutoIncrement;
  EXPECT_EQ(Order("ID"), autoinc ? "1,2,3" : "2,3,1");
  const struct {
    const char* Tag;
    const char* Order;
    const char* Keys;
  } cases[] = {
      {"NAME", "2,3,1", ".NULL.|Baker|Smith"},
      {"AMT", "2,3,1", "-3.25|0|12.5"},
      {"DAY", "3,2,1", ".NULL.|1999-12-31|2024-05-06"},
      // Julian day and the fraction of the day.
      {"WHEN", "2,3,1", "2451544.99998843|2451544.5|2460437.92490741"},
      {"PRICE", "2,1,3", "-0.5|12.3456|100"},
      {"RATE", "2,3,1", "-2.25|0|1.5"},
  };
  for (const auto& c : cases) {
    std::string keys;
    EXPECT_EQ(Order(c.Tag, &keys), c.Order) << c.Tag;
    if (std::strcmp(c.Tag, "WHEN") != 0) {
      EXPECT_EQ(keys, c.Keys) << c.Tag;
    }
  }
  auto r = cvtest::RunCvdbf({"check", table_, "--index", cdx_});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("sound: 7 tags"), std::string::npos) << r.Out;

  // Added through the open file, then rebuilt: the same forms and lengths.
  const std::string in = dir_.File("more.csv");
  const std::string more = std::string(autoinc ? "" : "ID,") + "NAME,AMT,DAY,WHEN,PRICE,RATE\n" +
                           (autoinc ? "" : "4,") + "Aaron,-10,1980-02-29,1980-02-29T12:00:00.000,-1.25,-9\n";
  cvtest::WriteFileBytes(in, std::vector<uint8_t>(more.begin(), more.end()));
  r = cvtest::RunCvdbf({"append", table_, "--csv", in, "--index", cdx_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The tags' lines without their root pages, which a rebuild moves.
  const auto lengths = [&] {
    std::istringstream lines(cvtest::RunCvdbf({"tags", cdx_, "--table", table_}).Out);
    std::string line, kept;
    while (std::getline(lines, line)) kept += line.substr(0, line.rfind('\t')) + "\n";
    return kept;
  };
  const std::string before = lengths();
  r = cvtest::RunCvdbf({"reindex", table_, "--index", cdx_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(lengths(), before);
  EXPECT_NE(before.find("DAY\tDAY\t\tD\t9\t"), std::string::npos) << before;
  EXPECT_NE(before.find("ID\tID\t\tN\t4\t"), std::string::npos) << before;
  EXPECT_NE(before.find("PRICE\tPRICE\t\tN\t8\t"), std::string::npos) << before;
  EXPECT_EQ(Order("ID"), autoinc ? "1,2,3,4" : "2,3,1,4");
  EXPECT_EQ(Order("NAME"), "2,4,3,1");
  EXPECT_EQ(Order("DAY"), "3,4,2,1");
  EXPECT_EQ(Order("WHEN"), "4,2,3,1");
  EXPECT_EQ(Order("PRICE"), "4,2,1,3");
  EXPECT_EQ(Order("RATE"), "4,2,3,1");
  r = cvtest::RunCvdbf({"check", table_, "--index", cdx_});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
}

TEST_P(VfpRoundTrip, DbfreadReadsTheValues) {
  if (!HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed (scripts/ensure-deps.sh)";
  const std::string script = dir_.File("read.py");
  cvtest::WriteFileBytes(script, std::vector<uint8_t>(kScript, kScript + std::strlen(kScript)));
  const std::string out = cvtest::CommandOutput("/usr/bin/python3 '" + script + "' '" + table_ + "' 2>&1");
  const bool autoinc = GetParam().AutoIncrement, varchar = GetParam().Varchar;
  auto line = [&](const char* amt, const char* day, const char* id, const char* memo, const char* name,
                  const char* note, const char* price, const char* rate, const char* when) {
    std::string s = std::string("{\"AMT\": \"") + amt + "\", \"DAY\": " + day + ", \"ID\": \"" + id +
                    "\", \"MEMO\": " + (*memo != 0 ? "\"" + std::string(memo) + "\"" : "null") + ", \"NAME\": " + name;
    if (varchar) s += std::string(", \"NOTE\": \"") + note + "\"";
    return s + ", \"PRICE\": \"" + price + "\", \"RATE\": \"" + rate + "\", \"WHEN\": \"" + when + "\"}\n";
  };
  const std::string expected =
      line("12.5", "\"2024-05-06\"", autoinc ? "1" : "3", "first memo", "\"Smith\"", "short", "12.3456", "1.5",
           "2024-05-06T10:11:12") +
      line("-3.25", "\"1999-12-31\"", autoinc ? "2" : "1", "", "null", "a longer note than the others", "-0.5000",
           "-2.25", "1999-12-31T23:59:59") +
      line("0.0", "null", autoinc ? "3" : "2", "third", "\"Baker\"", "", "100.0000", "0.0", "2000-01-01T00:00:00");
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, VfpRoundTrip, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
