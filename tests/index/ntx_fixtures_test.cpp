// NTX files written by Clipper, Harbour, X# and others open, and walk both
// ways in key order; where an index is in step with its table, every entry
// holds the key its record gives and every record has its entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/expr/evaluator.h"
#include "engine/index/ntxfile.h"
#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

namespace fs = std::filesystem;

struct Known {
  const char* index;  // below the fixtures folder
  const char* table;  // beside it
  bool inStep;        // the index matches its table
  bool negated;       // the key is the negated number expression ("-Salary")
};

// Tables of the fixture indexes; some indexes were left behind their tables
// by the programs that wrote them (records appended or changed afterwards).
const Known kKnown[] = {
    {"DBD-XBase/ntx-char.ntx", "ntx-char.dbf", true, false},
    {"clip-itk/custlast.ntx", "customer.dbf", false, false},  // 251 entries, 250 records
    {"clip-itk/custname.ntx", "customer.dbf", false, false},  // 578 entries
    {"XSharp/TypedSDK_Explorer/Ordcust.ntx", "Orders.dbf", false, false},
    {"XSharp/TypedSDK_Explorer/Ordernum.ntx", "Orders.dbf", false, false},
    {"XSharp/TypedSDK_Explorer/Custnum.ntx", "Customer.dbf", true, false},
    {"XSharp/TypedSDK_Explorer/Custname.ntx", "Customer.dbf", true, false},
    {"XSharp/RddTests_dbfs/10kState.ntx", "TEST10K.DBF", false, false},
    {"XSharp/RddTests_dbfs/10kDate.ntx", "TEST10K.DBF", true, false},
    {"XSharp/RddTests_dbfs/10kSalary.ntx", "TEST10K.DBF", true, true},
    {"XSharp/RddTests/TESTNTX2.NTX", "TESTNTX2.DBF", true, false},
    {"XSharp/BYOR/CUSTNAME.NTX", "customer.dbf", false, false},
    {"XSharp/BYOR/CUSTNUM.NTX", "customer.dbf", false, false},
    {"harbour/test1.ntx", "test.dbf", true, false},
};

constexpr uint8_t kReadShared = uint8_t(cvfs::fmRead | cvfs::fmShareDenyNone);

struct Entry {
  int32_t rec;
  std::string key;
};

std::vector<Entry> WalkForward(TcvIndexTag& tag, size_t limit) {
  std::vector<Entry> seen;
  for (int32_t r = tag.KeyRead(RecFirst); r != 0 && seen.size() <= limit; r = tag.KeyRead(RecNext))
    seen.push_back({r, std::string(tag.CurKey.View())});
  return seen;
}

std::vector<int32_t> WalkBackward(TcvIndexTag& tag, size_t limit) {
  std::vector<int32_t> seen;
  for (int32_t r = tag.KeyRead(RecLast); r != 0 && seen.size() <= limit; r = tag.KeyRead(RecPrevious))
    seen.push_back(r);
  return seen;
}

TEST(NtxFixtures, EveryNtxOpensAndWalksInOrder) {
  const std::string dir = cvtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "no fixtures (CARDECK_FIXTURES)";
  const auto indexes = cvtest::FixtureFiles({".ntx"});
  if (indexes.empty()) GTEST_SKIP() << "no NTX fixtures";
  size_t checkedAgainstTable = 0;
  for (const fs::path& path : indexes) {
    SCOPED_TRACE(path.string());
    const std::string relative = fs::relative(path, dir).generic_string();
    const Known* known = nullptr;
    for (const Known& k : kKnown)
      if (relative == k.index) known = &k;
    EXPECT_NE(known, nullptr) << "a new NTX fixture: add it with its table";

    cvtest::ErrorRecorder errors;
    // Opened without the table: a Clipper expression ("FIELD->X") that the
    // evaluator does not know must not spoil the walk.
    TcvNTXFile file(nullptr, path.string(), kReadShared);
    ASSERT_TRUE(file.Opened);
    ASSERT_EQ(file.TagCount(), 1);
    TcvNTXTag& tag = *static_cast<TcvNTXTag*>(file.TagAt(0));
    EXPECT_EQ(cvtest::AsciiLower(tag.TagName), cvtest::AsciiLower(path.stem().string()));

    std::unique_ptr<TcvDBFFile> table;
    int32_t records = 1000000;
    if (known) {
      table = std::make_unique<TcvDBFFile>((path.parent_path() / known->table).string(), kReadShared);
      ASSERT_TRUE(table->OpenTable());
      records = table->RecordCount;
    }
    // The expression as this evaluator reads it: without alias prefixes.
    const std::string expr = std::regex_replace(tag.KeyExpr, std::regex("[A-Za-z_0-9]+->"), "");
    std::vector<std::string> expected(size_t(records) + 1), texts(size_t(records) + 1);
    bool evaluated = table != nullptr;
    for (int32_t r = 1; evaluated && r <= records; ++r) {
      ASSERT_TRUE(table->GoTo(r));
      std::string text;
      char type = 0;
      bool changed = false;
      const std::string e = known->negated ? expr.substr(1) : expr;
      if (!Evaluate(table.get(), &tag, tag.TagName, e, changed, type, text)) {
        evaluated = false;
        break;
      }
      if (r == 1) tag.KeyType = type == 'F' ? 'N' : type;
      if (known->negated) text = "-" + std::string(TrimLeft(text));
      texts[size_t(r)] = text;
      TcvIndexKey key;
      key.SetKeyText(text);
      tag.KeyToIndexForm(key);
      expected[size_t(r)] = std::string(key.View());
    }
    // Evaluation failures were part of the probe, not of the index.
    errors.Clear();

    // A stale index may hold more entries than its table has records, but no walk is endless.
    const size_t limit = size_t(file.PageCount / 1024) * size_t(tag.MaxKeys + 1);
    const auto forward = WalkForward(tag, limit);
    ASSERT_LE(forward.size(), limit);
    for (size_t i = 1; i < forward.size(); ++i) {
      TcvIndexKey a, b;
      a.SetKeyText(forward[i - 1].key);
      b.SetKeyText(forward[i].key);
      ASSERT_LE(tag.CompareKeys(a, b), 0) << "entry " << i;
    }
    std::vector<int32_t> recs;
    for (const auto& e : forward) recs.push_back(e.rec);
    auto backward = WalkBackward(tag, limit);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, recs);
    for (const auto& e : forward) ASSERT_GE(e.rec, 1);
    if (known && known->inStep) {
      ASSERT_LE(forward.size(), size_t(records));
      for (const auto& e : forward) ASSERT_LE(e.rec, records);
      ASSERT_TRUE(evaluated) << tag.KeyExpr;
      ++checkedAgainstTable;
      for (const auto& e : forward) EXPECT_EQ(e.key, expected[size_t(e.rec)]) << "record " << e.rec;
      std::vector<int32_t> sorted = recs;
      std::sort(sorted.begin(), sorted.end());
      std::vector<int32_t> all;
      for (int32_t r = 1; r <= records; ++r) all.push_back(r);
      if (!tag.Unique) {
        EXPECT_EQ(sorted, all);
      }
      // Every record is found by its key.
      for (int32_t r = 1; r <= records; r += std::max(1, records / 50)) {
        TcvIndexKey key;
        key.SetKeyText(texts[size_t(r)]);
        key.Ref = r;
        EXPECT_EQ(tag.KeyFind(key), r) << "seek of record " << r;
      }
    }
    for (const auto& r : errors.Reports()) ADD_FAILURE() << "report " << r.Code << " " << r.SubCode << " " << r.Info;
  }
  EXPECT_GE(checkedAgainstTable, 6u);
}

// cvdbf tags, keys and check read NTX files as they read MDX files.
TEST(NtxFixtures, CvdbfReadsNtxFiles) {
  const std::string dir = cvtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "no fixtures (CARDECK_FIXTURES)";
  const std::string base = dir + "/XSharp/TypedSDK_Explorer/";
  if (!fs::exists(base + "Custname.ntx")) GTEST_SKIP() << "fixture missing";
  auto r = cvtest::RunCvdbf({"tags", base + "Custname.ntx"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("CUSTNAME\tlastname+firstname"), std::string::npos) << r.Out;
  r = cvtest::RunCvdbf({"keys", base + "Custnum.ntx", "--tag", "custnum", "--table", base + "Customer.dbf"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.substr(0, 16), "1\t1\n2\t2\n4\t3\n3\t4\n");  // records 3 and 4 hold 4 and 3
  r = cvtest::RunCvdbf(
      {"check", base + "Customer.dbf", "--index", base + "Custname.ntx", "--index", base + "Custnum.ntx"});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("CUSTNAME: 20 entries, 20 records, 0 faults"), std::string::npos) << r.Out;
  // A stale one is found out.
  r = cvtest::RunCvdbf({"check", base + "Orders.dbf", "--index", base + "Ordernum.ntx"});
  EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("record 95: has no entry"), std::string::npos) << r.Out;
}

}  // namespace
