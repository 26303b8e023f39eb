// cvdbf dump --dataset --index F --tag T walks the table through the dataset's
// IndexFiles and IndexName: for every fixture index it visits the records the
// handler's dump --index F --tag T visits, in the same order.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

namespace fs = std::filesystem;

// The table, its memo files and the index, copied beside each other.
void CopyFiles(const fs::path& table, const fs::path& index, const cvtest::TempDir& dir) {
  for (const auto& e : fs::directory_iterator(table.parent_path())) {
    const std::string ext = cvtest::LowerExtension(e.path());
    if (cvtest::SameStem(e.path(), table) && (ext == ".dbt" || ext == ".fpt")) dir.Copy(e.path());
  }
  dir.Copy(table);
  dir.Copy(index);
}

// The names of the tags of the index; none when the engine refuses the table
// or the index. With `fitting`, only the tags whose key the table's first
// record evaluates: a tag of another table is not worth a dump.
std::vector<std::string> TagNames(const std::string& table, const std::string& index, bool fitting) {
  cvtest::ErrorRecorder errors;
  std::vector<std::string> names;
  TcvTableHandler t(table, 0x40);
  if (t.ObjType != otTableHandler || !t.OpenTable() || t.OpenIndexFile(index) != 0 || !errors.Reports().empty())
    return names;
  t.GoTo(RecFirst);
  for (int32_t n = 1; TcvIndexTag* tag = t.TagByOrdinal(n); ++n) {
    errors.Clear();
    std::string text;
    char type = 0;
    bool changed = false;
    if (!fitting || (tag->EvaluateExpression(tag->KeyExpr, text, type, changed) && errors.Reports().empty()))
      names.push_back(tag->TagName);
  }
  return names;
}

// The dataset writes some values in its own forms (blank numbers as 0, and so
// on; the fixture test of the dataset checks those). What the index adds is
// the order: the dataset's walk through the tag must give the records of the
// plain walk, in the same order. Each record's plain line is matched to its
// dataset line through the two dumps in file order; where those agree, the
// walks through the tag must agree byte for byte.
TEST(DumpDataset, WalksEveryFixtureIndexAsThePlainDumpDoes) {
  if (cvtest::FixturesDir().empty()) GTEST_SKIP() << "no fixture folder";
  int compared = 0, identical = 0;
  for (const fs::path& indexSource : cvtest::FixtureFiles({".mdx", ".cdx", ".ntx", ".ndx"})) {
    bool sameName = false;
    for (const fs::path& source : cvtest::TablesFor(indexSource, sameName)) {
      cvtest::TempDir dir;
      CopyFiles(source, indexSource, dir);
      const std::string table = dir.File(source.filename().string());
      const std::string index = dir.File(indexSource.filename().string());
      // The tags that fit this table: a key of other fields, or a damaged
      // file, makes the plain dump fail.
      std::vector<std::pair<std::string, cvtest::ToolResult>> walks;
      for (const std::string& tag : TagNames(table, index, !sameName)) {
        cvtest::ToolResult plain =
            cvtest::RunCvdbf({"dump", table, "--format", "jsonl", "--index", index, "--tag", tag});
        if (plain.Status == 0) walks.emplace_back(tag, std::move(plain));
      }
      if (walks.empty()) continue;
      const cvtest::ToolResult plainFile = cvtest::RunCvdbf({"dump", table, "--format", "jsonl"});
      const cvtest::ToolResult datasetFile = cvtest::RunCvdbf({"dump", table, "--format", "jsonl", "--dataset"});
      const std::vector<std::string> p = cvtest::Lines(plainFile.Out), d = cvtest::Lines(datasetFile.Out);
      // The dataset's own fixture test reports a table it reads otherwise.
      if (plainFile.Status != 0 || datasetFile.Status != 0 || p.size() != d.size()) continue;
      std::map<std::string, std::string> asDataset;
      for (size_t i = 0; i < p.size(); ++i) asDataset.emplace(p[i], d[i]);
      for (const auto& [tag, plain] : walks) {
        SCOPED_TRACE(indexSource.string() + " on " + source.filename().string() + ", tag " + tag);
        const cvtest::ToolResult viaDataset =
            cvtest::RunCvdbf({"dump", table, "--format", "jsonl", "--dataset", "--index", index, "--tag", tag});
        ASSERT_EQ(viaDataset.Status, 0) << viaDataset.Err;
        ++compared;
        if (p == d) {
          EXPECT_EQ(viaDataset.Out, plain.Out);
          ++identical;
          continue;
        }
        const std::vector<std::string> pi = cvtest::Lines(plain.Out), di = cvtest::Lines(viaDataset.Out);
        ASSERT_EQ(di.size(), pi.size());
        for (size_t i = 0, misses = 0; i < pi.size() && misses < 3; ++i) {
          const auto it = asDataset.find(pi[i]);
          const bool same = it != asDataset.end() && it->second == di[i];
          if (!same) ++misses;
          EXPECT_TRUE(same) << "line " << i + 1 << ": plain " << pi[i].substr(0, 200) << "\n dataset "
                            << di[i].substr(0, 200);
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
  RecordProperty("tags_compared", compared);
  RecordProperty("tags_byte_equal", identical);
}

}  // namespace
