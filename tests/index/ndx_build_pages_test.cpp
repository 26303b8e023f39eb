// NDX bulk builds leave no interior page without a key: at key counts where
// a level fills up just before the build ends, the last page takes entries
// from the full page in front of it. Read by the independent walker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/index/ndxfile.h"
#include "engine/table/tablehandler.h"
#include "tests/index/independent_walker.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

namespace {

constexpr uint8_t kReadWrite = 0x02;

TEST(NdxBuildPages, NoInteriorPageWithoutAKey) {
  // Keys of 100 characters: four entries to a page, every count up to 80;
  // of 20 characters: eighteen, the counts around the first such end; of
  // 200 and 240: two, where an interior page holds two keys and three
  // children.
  struct Case {
    int keyLength;
    int from, to;
  };
  const Case cases[] = {{100, 1, 80}, {20, 320, 340}, {200, 1, 100}, {240, 1, 40}};
  cvtest::TempDir dir;
  cvtest::ErrorRecorder errors;
  for (const Case& c : cases) {
    for (int n = c.from; n <= c.to; ++n) {
      SCOPED_TRACE(std::to_string(c.keyLength) + " " + std::to_string(n));
      cvtabletest::WriteNumberedKeys(dir.File("T.DBF"), c.keyLength, n);
      {
        TcvTableHandler t(dir.File("T.DBF"), kReadWrite);
        ASSERT_TRUE(t.OpenTable());
        t.CreateIndex("K.NDX", "", "K", "", 1, 0);
      }
      const cvwalker::Walk w = cvwalker::WalkNdx(cvtest::ReadFileBytes(dir.File("K.NDX")));
      EXPECT_TRUE(w.Sound()) << w.problems.size() << " problems, the first: " << (w.Sound() ? "" : w.problems[0]);
      ASSERT_EQ(w.entries.size(), size_t(n));
      for (int i = 0; i < n; ++i) EXPECT_EQ(w.entries[size_t(i)].recNo, uint32_t(i + 1));

      TcvNDXFile f(nullptr, dir.File("K.NDX"), kReadWrite);
      ASSERT_TRUE(f.Opened);
      int32_t seen = 0;
      for (int32_t r = f.TagAt(0)->KeyRead(RecFirst); r != 0 && seen <= n; r = f.TagAt(0)->KeyRead(RecNext))
        EXPECT_EQ(r, ++seen);
      EXPECT_EQ(seen, n);
    }
  }
  EXPECT_TRUE(errors.Reports().empty());
}

}  // namespace
