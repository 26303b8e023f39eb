// Every table of the fixture folder against what it must give:
// NAME.jsonl -> `cvdbf dump --format jsonl --deleted NAME.dbf` prints it
// (numbers by value); NAME.error -> the table is refused with that code and
// the tool exits with 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/storage/dbffile.h"
#include "engine/storage/fileservices.h"
#include "engine/storage/memofile.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"
#include "tests/tools/json_lite.h"

namespace {

// Whether memo fields (M, G, B of length 10, the binary M and G of 0x30
// tables) take part in the comparison.
constexpr bool kCompareMemoFields = true;

// Expectations of our own that supersede the fixture folder's, for tables it
// describes otherwise (see the README there).
constexpr const char* kOwnExpectations = CARDECK_SOURCE_TESTS "/fixtures_expected";

struct FixtureTable {
  std::string Table;     // the .dbf
  std::string Expected;  // the .jsonl or .error beside it
  bool Refused = false;  // an .error
  std::string TestName;
};

std::vector<FixtureTable> FindTables() {
  std::vector<FixtureTable> tables;
  const std::string root = cvtest::FixturesDir();
  if (root.empty()) return tables;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; it != end && !ec; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext != ".dbf") continue;
    FixtureTable t;
    t.Table = it->path().string();
    fs::path base = it->path();
    base.replace_extension();
    const fs::path ours = fs::path(kOwnExpectations) / fs::relative(base, root, ec);
    if (fs::exists(ours.string() + ".jsonl")) {
      t.Expected = ours.string() + ".jsonl";
    } else if (fs::exists(base.string() + ".jsonl")) {
      t.Expected = base.string() + ".jsonl";
    } else if (fs::exists(base.string() + ".error")) {
      t.Expected = base.string() + ".error";
      t.Refused = true;
    } else {
      continue;
    }
    std::string name = fs::relative(it->path(), root).string();
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    t.TestName = name;
    tables.push_back(t);
  }
  std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.TestName < b.TestName; });
  return tables;
}

std::string ReadText(const std::string& path) {
  const auto bytes = cvtest::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void PrintTo(const FixtureTable& t, std::ostream* os) { *os << t.Table; }

// Some tables name two fields alike; as JSON objects the later value counts,
// at the place of the first key.
jsonlite::Object Collapse(const jsonlite::Object& o) {
  jsonlite::Object out;
  for (const auto& kv : o) {
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == kv.first; });
    if (it == out.end())
      out.push_back(kv);
    else
      it->second = kv.second;
  }
  return out;
}

class FixtureTableTest : public ::testing::TestWithParam<FixtureTable> {};

TEST_P(FixtureTableTest, ReadsAsItsWriterMeant) {
  const FixtureTable& t = GetParam();
  cvtest::ErrorRecorder recorder;
  TcvDBFFile table(t.Table, 0);
  if (t.Refused) {
    int32_t code = 0;
    std::istringstream(ReadText(t.Expected).substr(6)) >> code;  // "error NNNN"
    EXPECT_NE(table.ObjType, otDBFFile);
    ASSERT_FALSE(recorder.Reports().empty());
    EXPECT_EQ(recorder.Reports()[0].Code, code);
    EXPECT_EQ(recorder.Reports()[0].SubCode, scTableOpen);
    const cvtest::ToolResult r = cvtest::RunCvdbf({"dump", "--format", "jsonl", "--deleted", t.Table});
    EXPECT_EQ(r.Status, 3);
    EXPECT_NE(r.Err.find("Corvane Error " + std::to_string(code)), std::string::npos) << r.Err;
    return;
  }
  ASSERT_EQ(table.ObjType, otDBFFile) << "refused: " << (recorder.Reports().empty() ? 0 : recorder.Reports()[0].Code);
  std::vector<std::pair<std::string, bool>> memo;  // field name -> memo-typed (the last of a name counts)
  int memoFields = 0;
  for (const auto& f : table.Fields) {
    memo.emplace_back(f.Name, f.IsMemo());
    memoFields += f.IsMemo() ? 1 : 0;
  }
  auto isMemo = [&](const std::string& key) {
    bool m = false;
    for (const auto& [name, flag] : memo)
      if (name == key) m = flag;
    return m;
  };

  const cvtest::ToolResult r = cvtest::RunCvdbf({"dump", "--format", "jsonl", "--deleted", t.Table});
  // A table whose memo file is missing still dumps, its memo fields null; the
  // engine's report and exit status 3 come at the end.
  const bool memoMissing =
      table.HasMemo && memoFields > 0 && !cvfs::Exists(cvfs::ResolveName(cvmemo::FileName(table.Name, table.Version)));
  if (memoMissing && r.Status != 0) {
    EXPECT_EQ(r.Status, 3);
    EXPECT_NE(r.Err.find("Corvane Error 2, SubCode 6101"), std::string::npos) << r.Err;
  } else {
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  const std::vector<std::string> got = cvtest::NonEmptyLines(r.Out), want = cvtest::NonEmptyLines(ReadText(t.Expected));
  ASSERT_EQ(got.size(), want.size());
  int mismatches = 0;
  for (size_t i = 0; i < want.size() && mismatches < 5; ++i) {
    jsonlite::Object g, w;
    ASSERT_TRUE(jsonlite::ParseLine(got[i], g)) << got[i];
    ASSERT_TRUE(jsonlite::ParseLine(want[i], w)) << want[i];
    g = Collapse(g);
    w = Collapse(w);
    ASSERT_EQ(g.size(), w.size()) << "record " << i + 1;
    for (size_t k = 0; k < w.size(); ++k) {
      ASSERT_EQ(g[k].first, w[k].first) << "record " << i + 1;
      if (!kCompareMemoFields && k > 0 && isMemo(w[k].first)) continue;
      if (!jsonlite::SameValue(g[k].second, w[k].second)) {
        ++mismatches;
        ADD_FAILURE() << "record " << i + 1 << " field " << w[k].first << ": got " << jsonlite::Show(g[k].second)
                      << ", want " << jsonlite::Show(w[k].second);
      }
    }
  }
  if (!kCompareMemoFields && memoFields > 0) RecordProperty("memo_fields_skipped", memoFields);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTableTest, ::testing::ValuesIn(FindTables()),
                         [](const ::testing::TestParamInfo<FixtureTable>& info) { return info.param.TestName; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FixtureTableTest);

TEST(Fixtures, FolderIsThere) {
  if (cvtest::FixturesDir().empty()) GTEST_SKIP() << "no fixture folder: the fixture tables are not checked";
  EXPECT_FALSE(FindTables().empty());
}

}  // namespace
