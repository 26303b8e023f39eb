// MDX files written by other programs open, and every tag walks in key order
// over records of its table, the same both ways.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/strings.h"
#include "engine/index/mdxfile.h"
#include "engine/storage/dbffile.h"
#include "tests/index/support.h"
#include "tests/support/testing.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FixtureIndexes() { return cvtest::FixtureFiles({".mdx"}); }

TEST(MDXFixtures, OpenAndWalkConsistently) {
  const auto indexes = FixtureIndexes();
  if (indexes.empty()) GTEST_SKIP() << "no MDX fixtures (CARDECK_FIXTURES)";
  for (const fs::path& source : indexes) {
    SCOPED_TRACE(source.string());
    cvtest::ErrorRecorder errors;
    // The table beside the index: same base name, extension .dbf in any case.
    cvindextest::FixtureCopy copy;
    cvindextest::CopyFixture(source, cvtest::FileBeside(source, ".dbf"), copy);
    const std::unique_ptr<TcvDBFFile>& table = copy.table;
    TcvMDXFile mdx(table.get(), copy.index, 0);
    if (!mdx.Opened) {
      // A file that is no valid MDX is refused as such.
      EXPECT_TRUE(mdx.BadIndex);
      continue;
    }
    const int32_t records = table ? table->RecordCount : INT32_MAX;
    for (int32_t i = 0; i < mdx.TagCount(); ++i) {
      TcvIndexTag* tag = mdx.TagAt(i);
      SCOPED_TRACE(tag->TagName);
      std::vector<int32_t> forward, backward;
      std::unique_ptr<TcvIndexKey> previous;
      for (int32_t r = tag->KeyRead(RecFirst); r != 0; r = tag->KeyRead(RecNext)) {
        EXPECT_GE(r, 1);
        EXPECT_LE(r, records);
        if (previous) {
          EXPECT_LE(tag->CompareKeys(*previous, tag->CurKey), 0);
        }
        previous = tag->CurKey.Clone();
        forward.push_back(r);
        if (forward.size() > 10000000) break;
      }
      for (int32_t r = tag->KeyRead(RecLast); r != 0; r = tag->KeyRead(RecPrevious)) {
        backward.insert(backward.begin(), r);
        if (backward.size() > forward.size()) break;
      }
      EXPECT_EQ(forward, backward);
      // A field key holds the field's text of its record.
      const int32_t field = table ? table->FieldIndex(tag->KeyExpr) : 0;
      if (field > 0 && tag->KeyType == 'C') {
        for (int32_t r = tag->KeyRead(RecFirst); r != 0; r = tag->KeyRead(RecNext)) {
          ASSERT_TRUE(table->GoTo(r));
          std::string text = table->GetText(field);
          TrimRightInPlace(text);
          EXPECT_EQ(std::string(tag->CurKey.View()), text.substr(0, size_t(tag->KeyLength))) << r;
        }
      }
    }
  }
}

}  // namespace
