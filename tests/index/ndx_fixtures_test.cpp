// NDX files written by other programs open, walk in key order the same both
// ways, and hold for each record the key its table gives (an index that no
// longer matches its table is only checked for order); cvdbf tags, keys and
// check read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/index/keyforms.h"
#include "engine/index/ndxfile.h"
#include "engine/storage/dbffile.h"
#include "tests/support/testing.h"
#include "tests/tools/cvdbf_runner.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FixtureIndexes() { return cvtest::FixtureFiles({".ndx"}); }

// The tables of the index's folder, the one of the same base name first.
std::vector<fs::path> TablesBeside(const fs::path& index) {
  std::vector<fs::path> tables;
  for (const auto& e : fs::directory_iterator(index.parent_path())) {
    if (cvtest::LowerExtension(e.path()) != ".dbf") continue;
    if (cvtest::SameStem(e.path(), index))
      tables.insert(tables.begin(), e.path());
    else
      tables.push_back(e.path());
  }
  return tables;
}

// Owns the temporary folder that holds both copies, so it must outlive every table and index
// opened from them. An empty `table` means that no table fitted the index.
struct Copy {
  cvtest::TempDir dir;
  std::string index;
  std::string table;
};

// Copies of the index and of the first table beside it on whose first record
// the key expression can be evaluated, so that the fixtures stay as they are.
bool CopyWithTable(const fs::path& source, Copy& copy) {
  copy.index = copy.dir.Copy(source);
  for (const fs::path& t : TablesBeside(source)) {
    cvtest::ErrorRecorder quiet;
    const std::string tableCopy = copy.dir.Copy(t);
    TcvDBFFile table(tableCopy, 0);
    if (table.ObjType != otDBFFile || !table.OpenTable() || table.RecordCount < 1 || !table.GoTo(1)) continue;
    TcvNDXFile ndx(&table, copy.index, 0);
    if (!ndx.Opened) return false;
    std::string text;
    char type = 0;
    bool changed = false;
    if (ndx.TagAt(0)->EvaluateExpression(ndx.TagAt(0)->KeyExpr, text, type, changed) && quiet.Reports().empty()) {
      copy.table = tableCopy;
      return true;
    }
  }
  return true;
}

TEST(NDXFixtures, OpenAndWalkConsistently) {
  const auto indexes = FixtureIndexes();
  if (indexes.empty()) GTEST_SKIP() << "no NDX fixtures (CARDECK_FIXTURES)";
  int matching = 0;
  for (const fs::path& source : indexes) {
    SCOPED_TRACE(source.string());
    Copy copy;
    ASSERT_TRUE(CopyWithTable(source, copy));
    cvtest::ErrorRecorder errors;
    std::unique_ptr<TcvDBFFile> table;
    if (!copy.table.empty()) {
      table = std::make_unique<TcvDBFFile>(copy.table, 0);
      ASSERT_TRUE(table->OpenTable());
    }
    TcvNDXFile ndx(table.get(), copy.index, 0);
    ASSERT_TRUE(ndx.Opened);
    ASSERT_EQ(ndx.TagCount(), 1);
    TcvIndexTag* tag = ndx.TagAt(0);
    EXPECT_FALSE(tag->KeyExpr.empty());

    struct Entry {
      int32_t record;
      std::unique_ptr<TcvIndexKey> key;
    };
    std::vector<Entry> forward;
    for (int32_t r = tag->KeyRead(RecFirst); r != 0 && forward.size() < 1000000; r = tag->KeyRead(RecNext)) {
      EXPECT_GE(r, 1);
      if (!forward.empty()) {
        EXPECT_LE(tag->CompareKeys(*forward.back().key, tag->CurKey), 0) << r;
      }
      forward.push_back({r, tag->CurKey.Clone()});
    }
    std::vector<int32_t> backward;
    for (int32_t r = tag->KeyRead(RecLast); r != 0 && backward.size() <= forward.size(); r = tag->KeyRead(RecPrevious))
      backward.insert(backward.begin(), r);
    std::vector<int32_t> records;
    for (const Entry& e : forward) records.push_back(e.record);
    EXPECT_EQ(records, backward);
    EXPECT_FALSE(forward.empty());
    EXPECT_TRUE(errors.Reports().empty());

    // Every record's key as the expression gives it, against the entry.
    if (!table) continue;
    bool matches = int32_t(forward.size()) == table->RecordCount;
    std::vector<int> seen(size_t(table->RecordCount) + 1, 0);
    for (const Entry& e : forward) {
      if (e.record > table->RecordCount || !table->GoTo(e.record)) {
        matches = false;
        continue;
      }
      ++seen[size_t(e.record)];
      std::string text;
      char type = 0;
      bool changed = false;
      ASSERT_TRUE(tag->EvaluateExpression(tag->KeyExpr, text, type, changed));
      TcvIndexKey key;
      key.SetKeyText(text);
      tag->KeyToIndexForm(key);
      if (tag->CompareKeys(key, *e.key) != 0) matches = false;
    }
    for (int32_t r = 1; r <= table->RecordCount; ++r)
      if (seen[size_t(r)] != 1) matches = false;
    // A seek of each entry's key finds the first entry of that key.
    if (matches) {
      ++matching;
      for (size_t i = 0; i < forward.size(); ++i) {
        if (i > 0 && tag->CompareKeys(*forward[i - 1].key, *forward[i].key) == 0) continue;
        TcvIndexKey seek;
        seek.SetKeyText(tag->KeyType == 'C' ? std::string(forward[i].key->View())
                                            : tag->KeyDisplayText(*forward[i].key));
        if (tag->KeyType == 'D') {
          if (seek.Length == 0) continue;
          char type = 'D';
          seek.SetKeyText(
              tag->DateToKeyText(std::to_string(int64_t(cvkeys::FormToDouble(forward[i].key->View()))), type));
        }
        seek.Ref = -1;
        EXPECT_EQ(tag->KeyFind(seek), forward[i].record) << i;
      }
    }
    std::printf("%s: %zu entries, %s\n", source.filename().string().c_str(), forward.size(),
                matches              ? "matches its table"
                : copy.table.empty() ? "no table"
                                     : "stale: order only");
  }
  EXPECT_GE(matching, 4);
}

TEST(NDXFixtures, CvdbfReadsThem) {
  const auto indexes = FixtureIndexes();
  if (indexes.empty()) GTEST_SKIP() << "no NDX fixtures (CARDECK_FIXTURES)";
  for (const fs::path& source : indexes) {
    SCOPED_TRACE(source.string());
    Copy copy;
    ASSERT_TRUE(CopyWithTable(source, copy));
    std::vector<std::string> withTable;
    if (!copy.table.empty()) withTable = {"--table", copy.table};
    std::vector<std::string> args = {"tags", copy.index};
    args.insert(args.end(), withTable.begin(), withTable.end());
    auto r = cvtest::RunCvdbf(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("tags: 1\n"), std::string::npos);
    const std::string tagName = cvtest::AsciiLower(source.stem().string());
    args = {"keys", copy.index, "--tag", tagName};
    args.insert(args.end(), withTable.begin(), withTable.end());
    r = cvtest::RunCvdbf(args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_FALSE(r.Out.empty());
    if (copy.table.empty()) continue;
    r = cvtest::RunCvdbf({"check", copy.table, "--index", copy.index});
    // A stale index is reported as such; a sound one passes.
    EXPECT_TRUE(r.Status == 0 || r.Out.find("not sound") != std::string::npos) << r.Out << r.Err;
    EXPECT_EQ(r.Out.find("well-formed"), std::string::npos) << r.Out;
  }
}

}  // namespace
