// The expressions of real index files and filters over real tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"
#include "tests/tools/json_lite.h"

namespace {

namespace fs = std::filesystem;
using cvtest::RunCvdbf;

const jsonlite::Value* Member(const jsonlite::Object& o, const std::string& key) {
  for (const auto& [k, v] : o)
    if (k == key) return &v;
  return nullptr;
}

// The reference filter is written against the expected JSON Lines, which a
// reference reader made: not deleted, STATE "CA" and AGE over 30.
TEST(ExpressionFixtures, DumpForAgreesWithAReferenceFilter) {
  const std::string dir = cvtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "no fixtures";
  const std::string base = dir + "/XSharp/RddTests_dbfs/TEST10K";
  std::ifstream expected(base + ".jsonl");
  ASSERT_TRUE(expected) << base << ".jsonl";
  std::vector<jsonlite::Object> wanted;
  for (std::string line; std::getline(expected, line);) {
    jsonlite::Object o;
    ASSERT_TRUE(jsonlite::ParseLine(line, o)) << line;
    const jsonlite::Value* deleted = Member(o, "_deleted");
    const jsonlite::Value* state = Member(o, "STATE");
    const jsonlite::Value* age = Member(o, "AGE");
    ASSERT_TRUE(deleted && state && age);
    if (deleted->Truth || state->Text != "CA" || age->Number <= 30) continue;
    o.erase(o.begin());  // the dump without --deleted has no _deleted
    wanted.push_back(o);
  }
  ASSERT_GT(wanted.size(), 10u);

  const auto r = RunCvdbf({"dump", base + ".DBF", "--format", "jsonl", "--for", "STATE = \"CA\" .AND. AGE > 30"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const auto got = cvtest::Lines(r.Out);
  ASSERT_EQ(got.size(), wanted.size());
  for (size_t i = 0; i < got.size(); ++i) {
    jsonlite::Object o;
    ASSERT_TRUE(jsonlite::ParseLine(got[i], o)) << got[i];
    ASSERT_EQ(o.size(), wanted[i].size()) << got[i];
    for (size_t k = 0; k < o.size(); ++k) {
      EXPECT_EQ(o[k].first, wanted[i][k].first);
      EXPECT_TRUE(jsonlite::SameValue(o[k].second, wanted[i][k].second))
          << got[i] << ": " << jsonlite::Show(o[k].second) << ", want " << jsonlite::Show(wanted[i][k].second);
    }
  }
  // The fourteen-function evaluator this compiler replaced kept no record at all here.
  const auto fl = RunCvdbf({"dump", base + ".DBF", "--for", "STATE='FL'"});
  EXPECT_GT(cvtest::Lines(fl.Out).size(), 1u);
}

// Every index file's tags evaluate over its table: the table of the same name,
// or else the first table beside it that has the fields its expressions name.
// check then reports no tag as unreadable.
TEST(ExpressionFixtures, EveryIndexExpressionEvaluates) {
  if (cvtest::FixturesDir().empty()) GTEST_SKIP() << "no fixtures";
  const auto indexes = cvtest::FixtureFiles({".ndx", ".ntx", ".mdx", ".cdx"});
  ASSERT_FALSE(indexes.empty());
  int checked = 0;
  for (const fs::path& index : indexes) {
    SCOPED_TRACE(index.string());
    bool sameName = false;
    const std::vector<fs::path> tables = cvtest::TablesFor(index, sameName);
    bool readable = false;
    for (const fs::path& table : tables) {
      const auto r = RunCvdbf({"check", table.string(), "--index", index.string()});
      if (r.Status == 3) continue;  // the table or the index does not open
      if (r.Out.find(": cannot be read: ") != std::string::npos) {
        EXPECT_FALSE(sameName) << r.Out;  // the table of its own name must serve
        continue;
      }
      readable = true;
      break;
    }
    if (tables.empty() || !readable) {
      EXPECT_FALSE(sameName && RunCvdbf({"check", tables[0].string(), "--index", index.string()}).Status != 3)
          << "no table makes its expressions readable";
      continue;
    }
    ++checked;
  }
  EXPECT_GE(checked, 40);
}

// Tags whose expressions the fourteen-function evaluator could not read
// agree with their tables entry for entry.
TEST(ExpressionFixtures, TagsOfTheFullLanguageAreSound) {
  const std::string dir = cvtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "no fixtures";
  const struct {
    const char* Table;
    const char* Index;
  } pairs[] = {
      {"DBD-XBase/rooms.dbf", "DBD-XBase/rooms.cdx"},                              // TRIM(UPPER(facility))=="AUDIO"
      {"DBD-XBase/ntx-char.dbf", "DBD-XBase/ntx-char.ntx"},                        // ntx_char->v1
      {"XSharp/RddTests_dbfs/TEST10K.DBF", "XSharp/RddTests_dbfs/10kSalary.ntx"},  // -Salary
      {"harbour/cotacao.dbf", "harbour/cotacao.cdx"},  // COTACAO->CDINDX+DTOS(COTACAO->DTCOTA)
      {"harbour/test.dbf", "harbour/test1.ntx"},       // FIELD->LAST
  };
  for (const auto& p : pairs) {
    const auto r = RunCvdbf({"check", dir + "/" + p.Table, "--index", dir + "/" + p.Index});
    EXPECT_EQ(r.Status, 0) << p.Index << "\n" << r.Out << r.Err;
  }
}

// The faults check finds in these fixtures are the files': tables changed
// after their indexes were written, and an order the writer took from its own
// collation without saying so in the file.
TEST(ExpressionFixtures, FaultsOfStaleFixturesAreTheFiles) {
  const std::string dir = cvtest::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "no fixtures";
  // BYOR's sample changed three records of its customer table without its
  // indexes open; against the table they were written for they are sound.
  const std::string byor = dir + "/XSharp/BYOR/";
  auto r =
      RunCvdbf({"check", byor + "customer.dbf", "--index", byor + "CUSTNAME.NTX", "--index", byor + "CUSTNUM.NTX"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(
      r.Out.find("CUSTNAME: record 2: the entry holds key \"Byrne     Maria\", the record gives \"Borne     Maria\"\n"),
      std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("CUSTNAME: 20 entries, 20 records, 3 faults\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("CUSTNUM: 20 entries, 20 records, 1 fault\n"), std::string::npos) << r.Out;
  cvtest::TempDir copy;
  fs::copy_file(dir + "/XSharp/TypedSDK_Explorer/Customer.dbf", copy.File("customer.dbf"));
  for (const char* name : {"CUSTNAME.NTX", "CUSTNUM.NTX"}) fs::copy_file(byor + name, copy.File(name));
  r = RunCvdbf(
      {"check", copy.File("customer.dbf"), "--index", copy.File("CUSTNAME.NTX"), "--index", copy.File("CUSTNUM.NTX")});
  EXPECT_EQ(r.Status, 0) << r.Out;

  // The CUSTOMERID tag's root page is an empty leaf: the tag holds nothing.
  const std::string vfp = dir + "/XSharp/VFP_TestData/";
  r = RunCvdbf({"check", vfp + "customers.dbf", "--index", vfp + "Customers.CDX"});
  EXPECT_NE(r.Out.find("CUSTOMERID: 0 entries, 91 records, 91 faults\n"), std::string::npos) << r.Out;

  // TEST10K.CDX is ordered ignoring case, with '-' and '\'' below a blank,
  // though its header names no collation: every key check finds out of
  // order is in order so.
  const std::string rdd = dir + "/XSharp/RddTests_dbfs/";
  r = RunCvdbf({"check", rdd + "TEST10K.DBF", "--index", rdd + "TEST10K.CDX"});
  EXPECT_EQ(r.Status, 1);
  auto folded = [](std::string s) {
    s.resize(30, ' ');
    for (char& c : s) c = c == '-' || c == '\'' ? '\x01' : c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return s;
  };
  size_t outOfOrder = 0, outOfBounds = 0;
  for (const std::string& line : cvtest::Lines(r.Out)) {
    const struct {
      const char* Text;
      bool Below;
    } sides[] = {{"\" lies below the bound \"", true}, {"\" lies above the bound \"", false}};
    for (const auto& side : sides) {
      const size_t at = line.find(side.Text);
      if (at == std::string::npos) continue;
      const size_t from = line.find("key \"") + 5;
      const std::string key = line.substr(from, at - from);
      const size_t bound = at + std::strlen(side.Text);
      const std::string limit = line.substr(bound, line.find('"', bound) - bound);
      if (side.Below)
        EXPECT_LE(folded(limit), folded(key)) << line;
      else
        EXPECT_LE(folded(key), folded(limit)) << line;
      ++outOfBounds;
    }
    const size_t after = line.find("\") comes after record ");
    if (after == std::string::npos) continue;
    const size_t first = line.find("(key \"") + 6;
    const size_t second = line.find("(key \"", after) + 6;
    const std::string later = line.substr(first, after - first);
    const std::string earlier = line.substr(second, line.size() - 2 - second);
    EXPECT_LE(folded(earlier), folded(later)) << line;
    ++outOfOrder;
  }
  EXPECT_EQ(outOfOrder, 5u) << r.Out;
  EXPECT_EQ(outOfBounds, 35u) << r.Out;
}

}  // namespace
