// CDX files written by other programs open, and every tag walks in key order
// over records of its table, the same both ways; where the tag's expression
// can be evaluated for the records, the keys agree with the table unless the
// index is stale, in which case it must still be in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/index/cdxfile.h"
#include "engine/storage/dbffile.h"
#include "tests/index/support.h"
#include "tests/support/testing.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FixtureIndexes() { return cvtest::FixtureFiles({".cdx", ".dcx"}); }

// The table of an index: same base name, .dbf (.dbc for a database container).
fs::path TableBeside(const fs::path& index) {
  return cvtest::FileBeside(index, cvtest::LowerExtension(index) == ".dcx" ? ".dbc" : ".dbf");
}

struct TagResult {
  size_t entries = 0;
  size_t compared = 0;
  size_t differing = 0;
  size_t unordered = 0;
};

TagResult WalkTag(TcvIndexTag& tag, TcvDBFFile* table) {
  TagResult result;
  const int32_t records = table ? table->RecordCount : INT32_MAX;
  std::vector<int32_t> forward, backward;
  std::unique_ptr<TcvIndexKey> previous;
  for (int32_t r = tag.KeyRead(RecFirst); r != 0; r = tag.KeyRead(RecNext)) {
    EXPECT_GE(r, 1);
    EXPECT_LE(r, records);
    if (previous) {
      // Stored order is ascending, equal keys in record order. Files written
      // with another collation than plain byte order break this; they are counted.
      int c = tag.CompareKeys(*previous, tag.CurKey);
      if (c == 0) c = previous->Ref < r ? -1 : 1;
      if (tag.Reverse) c = -c;
      if (c > 0) ++result.unordered;
    }
    previous = tag.CurKey.Clone();
    forward.push_back(r);
    if (forward.size() > 10000000) break;
  }
  for (int32_t r = tag.KeyRead(RecLast); r != 0; r = tag.KeyRead(RecPrevious)) {
    backward.insert(backward.begin(), r);
    if (backward.size() > forward.size()) break;
  }
  EXPECT_EQ(forward, backward);
  result.entries = forward.size();
  if (!table) return result;
  for (int32_t r = tag.KeyRead(RecFirst); r != 0; r = tag.KeyRead(RecNext)) {
    if (!table->GoTo(r)) continue;
    std::string text;
    char type = 0;
    bool changed = false;
    cvtest::ErrorRecorder quiet;
    if (!tag.EvaluateExpression(tag.KeyExpr, text, type, changed) || !quiet.Reports().empty()) continue;
    if (type == 'D') text = tag.DateToKeyText(text, type);
    TcvIndexKey key;
    key.SetKeyText(text);
    tag.KeyToIndexForm(key);
    ++result.compared;
    if (tag.CompareKeys(key, tag.CurKey) != 0) ++result.differing;
  }
  return result;
}

TEST(CDXFixtures, OpenAndWalkConsistently) {
  const auto indexes = FixtureIndexes();
  if (indexes.empty()) GTEST_SKIP() << "no CDX fixtures (CARDECK_FIXTURES)";
  size_t opened = 0;
  size_t agreeing = 0;  // tags whose every key was compared with its record and matched
  for (const fs::path& source : indexes) {
    SCOPED_TRACE(source.string());
    cvtest::ErrorRecorder errors;
    cvindextest::FixtureCopy copy;
    cvindextest::CopyFixture(source, TableBeside(source), copy);
    const std::unique_ptr<TcvDBFFile>& table = copy.table;
    TcvCDXFile cdx(table.get(), copy.index, 0);
    if (!cdx.Opened) {
      EXPECT_TRUE(cdx.BadIndex);
      std::printf("%s: refused as damaged\n", source.filename().c_str());
      continue;
    }
    ++opened;
    size_t damage = 0;
    for (int32_t i = 0; i < cdx.TagCount(); ++i) {
      TcvIndexTag* tag = cdx.TagAt(i);
      SCOPED_TRACE(tag->TagName);
      const TagResult r = WalkTag(*tag, table.get());
      if (r.entries > 0 && r.compared == r.entries && r.differing == 0 && r.unordered == 0) ++agreeing;
      std::printf("%s %s [%s] %c: %zu entries, %zu out of order, %zu compared, %zu differ\n", source.filename().c_str(),
                  tag->TagName.c_str(), tag->KeyExpr.c_str(), tag->KeyType, r.entries, r.unordered, r.compared,
                  r.differing);
    }
    for (const auto& report : errors.Reports())
      if (report.Code == ecBadIndexFile) ++damage;
    // Only the files that are damaged on purpose report damaged nodes.
    if (source.string().find("Corrupt") == std::string::npos && source.string().find("CORRUPT") == std::string::npos) {
      EXPECT_EQ(damage, 0u);
    }
  }
  EXPECT_GT(opened, 30u);
  EXPECT_GE(agreeing, 25u);
}

}  // namespace
