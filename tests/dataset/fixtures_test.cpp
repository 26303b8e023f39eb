// Every fixture table through the dataset: the field objects give the values
// the engine gives, and `cvdbf dump --dataset` prints what the plain dump
// prints except where the dataset's reading rules say otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "dataset/corvanedataset.h"
#include "engine/base/bytes.h"
#include "engine/base/codepage.h"
#include "engine/base/strings.h"
#include "engine/storage/dates.h"
#include "engine/storage/dbffile.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"
#include "tests/tools/json_lite.h"

namespace {

namespace fs = std::filesystem;
using cvdb::TFieldType;
using jsonlite::Value;

// The tables the engine accepts: those with an expected dump beside them.
std::vector<std::string> AcceptedTables() {
  std::vector<std::string> tables;
  const std::string root = cvtest::FixturesDir();
  if (root.empty()) return tables;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    fs::path expected = e.path();
    if (e.is_regular_file() && ext == ".dbf" && fs::exists(expected.replace_extension(".jsonl")))
      tables.push_back(e.path().string());
  }
  std::sort(tables.begin(), tables.end());
  return tables;
}

// Text in the page the table's mark names, as the dataset reads it.
std::string Utf8(const TcvDBFFile& t, std::string_view stored) {
  return cvcodepages::TextToUtf8(cvcodepages::PageOfMark(t.HeaderImage[29]), stored);
}

// The engine's number; a text number wider than the engine's 31 characters is read whole.
long double Number(TcvDBFFile& t, int32_t k) {
  const TcvFieldDescriptor& f = *t.Field(k);
  if (f.Form != TcvFieldForm::Text || f.Length <= 31) return t.GetNumber(k);
  long double v = 0;
  return cvdbf::ParseNumber(TrimLeft(TrimRight(t.GetText(k))), v) ? v : 0;
}

// The value field k of the table's current record has by the engine, in the
// dataset's reading rules; "<null>" for null.
std::string EngineValue(TcvDBFFile& t, TFieldType type, int32_t k) {
  const TcvFieldDescriptor& f = *t.Field(k);
  if (t.IsNull(k)) return "<null>";
  char buf[64];
  switch (type) {
    case TFieldType::String: {
      // Zero-terminated in the buffer: the text ends at a NUL.
      std::string text = t.GetDisplayText(k);
      text = std::string(TrimRight(text.substr(0, text.find('\0'))));
      return text.empty() ? "<null>" : Utf8(t, text);
    }
    case TFieldType::Smallint:
    case TFieldType::Integer: return std::to_string(int64_t(std::nearbyint(Number(t, k))));
    case TFieldType::Float: std::snprintf(buf, sizeof buf, "%.17g", double(Number(t, k))); return buf;
    case TFieldType::Boolean: return t.GetLogical(k) ? "True" : "False";
    case TFieldType::Date: {
      const int32_t day = t.GetDate(k);
      const std::string raw(TrimRight(t.GetText(k)));
      // The dataset reads only the eight digits of the stored form.
      if (day <= 0 || raw.size() != 8 || raw.find_first_not_of("0123456789") != std::string::npos) return "<null>";
      return cvdb::FormatDays(day - 1721425);
    }
    case TFieldType::DateTime: {
      if (cvbytes::GetU32LE(t.RecordBuffer.data() + f.Offset) == 0) return "<null>";
      std::snprintf(buf, sizeof buf, "%.17g", double(t.GetNumber(k)));
      return buf;
    }
    case TFieldType::Memo:
    case TFieldType::Blob: {
      std::string bytes;
      if (t.MemoBlock(k) != 0 && t.MemoFile(k) != nullptr) {
        uint32_t size = t.MemoSize(k);
        bytes.resize(size);
        if (size > 0 && !t.MemoRead(k, bytes.data(), size)) size = 0;
        bytes.resize(size);
      }
      return type == TFieldType::Memo ? Utf8(t, bytes) : bytes;
    }
    default: return "?";
  }
}

std::string DatasetValue(cvdb::TField& f) {
  if (f.IsBlob()) return f.AsString();
  if (f.IsNull()) return "<null>";
  char buf[64];
  switch (f.DataType()) {
    case TFieldType::Float:
    case TFieldType::DateTime: std::snprintf(buf, sizeof buf, "%.17g", f.AsFloat()); return buf;
    default: return f.AsString();
  }
}

TEST(DatasetFixtures, BrowsingGivesTheValuesTheEngineGives) {
  const std::vector<std::string> tables = AcceptedTables();
  if (tables.empty()) GTEST_SKIP() << "no fixture folder";
  for (const std::string& path : tables) {
    SCOPED_TRACE(path);
    cvtest::ErrorRecorder errors;
    TcvDBFFile t(path, 0x40);
    ASSERT_EQ(t.ObjType, otDBFFile);
    ASSERT_TRUE(t.OpenTable());
    TCorvaneDataSet ds;
    ds.SetTableName(path);
    ds.SetReadOnly(true);
    ds.SetUseDeleted(true);
    ds.OnCorvaneError = [](int32_t& code, int32_t, std::string_view) { code = 0; };  // a missing memo file
    ds.Open();
    int32_t records = 0, mismatches = 0;
    bool more = t.GoTo(RecFirst) && !t.EndOfTable;
    for (ds.First(); !ds.Eof() && mismatches < 5; ds.Next(), more = t.GoTo(RecNext) && !t.EndOfTable) {
      ASSERT_TRUE(more) << "record " << records + 1;
      ++records;
      ASSERT_EQ(ds.RecNo(), t.CurrentRecord);
      EXPECT_EQ(ds.CurrentRecordDeleted(), t.IsDeleted());
      for (int32_t i = 0; i < ds.FieldCount(); ++i) {
        cvdb::TField& f = ds.Fields(i);
        const std::string want = EngineValue(t, f.DataType(), f.FieldNo());
        const std::string got = DatasetValue(f);
        if (got != want && !(want.empty() && f.IsBlob())) {
          ++mismatches;
          ADD_FAILURE() << "record " << records << " field " << f.FieldName << ": got " << got << ", want " << want;
        }
      }
    }
    if (mismatches == 0) {
      EXPECT_FALSE(more) << "the dataset stopped early after " << records;
    }
  }
}

// ---------------------------------------------------------------------------
// cvdbf dump --dataset against the plain dump

// Whether the dataset's value d may stand for the plain dump's p in a field
// of type letter `type`: the reading rules of the dataset, numbers through
// doubles.
bool Permitted(char type, const Value& p, const Value& d) {
  using K = Value::Kind;
  if (jsonlite::SameValue(p, d)) return true;
  if (p.Type == K::Number && d.Type == K::Number)
    return std::fabs(p.Number - d.Number) <= 1e-15 * std::max(std::fabs(p.Number), 1.0);
  switch (type) {
    case 'C': {  // blank, or ended at a NUL
      if (p.Type != K::String || (d.Type != K::Null && d.Type != K::String)) return false;
      const std::string_view rest = std::string_view(p.Text).substr(std::min(d.Text.size(), p.Text.size()));
      const size_t first = rest.find_first_not_of(' ');
      return p.Text.compare(0, d.Text.size(), d.Text) == 0 && (first == rest.npos || rest[first] == '\0');
    }
    case 'D': return p.Type == K::String && d.Type != K::Number;  // a text that is no date, a 10-byte date
    case 'N':
    case 'F':  // blank, or a text that is no number
      return (p.Type == K::Null || p.Type == K::String) && d.Type == K::Number && d.Number == 0;
    case 'L': return p.Type == K::Null && d.Type == K::Boolean && !d.Truth;
    case 'M':
    case 'G':
    case 'B': return p.Type == K::String && p.Text.empty() && d.Type == K::Null;  // an empty memo
    default: return false;
  }
}

// The type letter of every field, in field order.
std::string FieldTypes(const std::string& path) {
  cvtest::ErrorRecorder errors;
  TcvDBFFile t(path, 0x40);
  std::string types;
  for (const auto& f : t.Fields) types += f.Type;
  return types;
}

bool KeptType(char type) { return std::string_view("CNFDLMBGIT").find(type) != std::string_view::npos; }

TEST(DatasetFixtures, DumpThroughTheDatasetPrintsWhatThePlainDumpPrints) {
  const std::vector<std::string> tables = AcceptedTables();
  if (tables.empty()) GTEST_SKIP() << "no fixture folder";
  int exact = 0;
  for (const std::string& path : tables) {
    SCOPED_TRACE(path);
    const std::string types = FieldTypes(path);
    const auto plain = cvtest::RunCvdbf({"dump", "--format", "jsonl", "--deleted", path});
    const auto viaDataset = cvtest::RunCvdbf({"dump", "--format", "jsonl", "--deleted", "--dataset", path});
    // Both go on past a memo file that is missing and say so at the end.
    EXPECT_EQ(viaDataset.Status, plain.Status) << viaDataset.Err;
    const std::vector<std::string> p = cvtest::NonEmptyLines(plain.Out), d = cvtest::NonEmptyLines(viaDataset.Out);
    ASSERT_EQ(d.size(), p.size());
    bool same = std::all_of(types.begin(), types.end(), KeptType);
    int mismatches = 0;
    for (size_t i = 0; i < p.size() && mismatches < 5; ++i) {
      jsonlite::Object po, dobj;
      ASSERT_TRUE(jsonlite::ParseLine(p[i], po));
      ASSERT_TRUE(jsonlite::ParseLine(d[i], dobj));
      size_t j = 0;
      for (size_t at = 0; at < po.size(); ++at) {
        const auto& [key, value] = po[at];
        const char type = at == 0 ? 'L' : types.at(at - 1);  // _deleted first
        if (!KeptType(type) || (j < dobj.size() && dobj[j].first != key)) {
          same = false;
          continue;  // left out by the dataset (a T or B that is no binary field too)
        }
        ASSERT_LT(j, dobj.size()) << "record " << i + 1 << " lacks " << key;
        const Value& dv = dobj[j++].second;
        if (jsonlite::SameValue(value, dv)) continue;
        same = false;
        if (!Permitted(type, value, dv)) {
          ++mismatches;
          ADD_FAILURE() << "record " << i + 1 << " field " << key << " (" << type << "): plain "
                        << jsonlite::Show(value) << ", dataset " << jsonlite::Show(dv);
        }
      }
      EXPECT_EQ(j, dobj.size()) << "record " << i + 1 << " has fields the plain dump lacks";
    }
    // Where nothing differs in value, the CSV forms must be the same bytes.
    const auto plainCsv = cvtest::RunCvdbf({"dump", "--deleted", path});
    const auto datasetCsv = cvtest::RunCvdbf({"dump", "--deleted", "--dataset", path});
    if (same) {
      EXPECT_EQ(datasetCsv.Out, plainCsv.Out);
      ++exact;
    } else {
      EXPECT_EQ(cvtest::NonEmptyLines(datasetCsv.Out).size(), cvtest::NonEmptyLines(plainCsv.Out).size());
    }
  }
  EXPECT_GT(exact, 0);
  RecordProperty("tables_byte_equal", exact);
}

TEST(DatasetFixtures, HelpDumpNamesTheDatasetsDifferences) {
  const auto help = cvtest::RunCvdbf({"help", "dump"});
  EXPECT_NE(help.Out.find("--dataset"), std::string::npos);
  EXPECT_NE(help.Out.find("leaves out"), std::string::npos);
}

}  // namespace
