// The framework's build walk: every format reads the table file in blocks and
// indexes the records its walk takes, across block boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/progress.h"
#include "engine/index/cdxfile.h"
#include "engine/index/mdxfile.h"
#include "engine/index/ndxfile.h"
#include "engine/index/ntxfile.h"
#include "tests/index/support.h"

namespace {

using cvindextest::KeyTable;

// Movement that hides the records marked deleted, as the table handler's does.
class HidingTable : public KeyTable {
 public:
  using KeyTable::KeyTable;
  bool IndexWalkShows() override { return !hideDeleted || !IsDeleted(); }
  bool hideDeleted = false;
};

struct Format {
  const char* file;
  bool indexesEveryRecord;  // deleted and hidden records too
  std::function<std::unique_ptr<TcvIndexFile>(TcvDBFFile*, const std::string&)> make;
};

template <class File>
std::unique_ptr<TcvIndexFile> Make(TcvDBFFile* table, const std::string& path) {
  return std::make_unique<File>(table, path, cvindex::kCreateMode);
}

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"WALK.MDX", false, Make<TcvMDXFile>},
      {"WALK.CDX", true, Make<TcvCDXFile>},
      {"WALK.NDX", false, Make<TcvNDXFile>},
      {"WALK.NTX", false, Make<TcvNTXFile>},
  };
  return formats;
}

// Records of NAME C(10), 11 bytes each: three blocks of the walk. Every
// seventh record is marked deleted; the keys come in no order of their own.
constexpr int32_t kRecords = 13000;

bool Deleted(int32_t recNo) { return recNo % 7 == 0; }

std::string Record(int32_t recNo) {
  char name[16];
  std::snprintf(name, sizeof name, "K%09d", int(int64_t(recNo) * 7919 % 13001));
  return std::string(Deleted(recNo) ? "*" : " ") + name;
}

class BuildWalkTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    cvtest::DbfImageSpec spec;
    spec.Fields.push_back({"NAME", 'C', 10, 0});
    for (int32_t r = 1; r <= kRecords; ++r) spec.Records.push_back(Record(r));
    cvtest::WriteDbfImage(dir_.File("WALK.DBF"), spec);
  }

  std::vector<int32_t> Walk(TcvIndexTag* tag) {
    std::vector<int32_t> seen;
    for (int32_t r = tag->KeyRead(RecFirst); r != 0 && seen.size() <= size_t(kRecords); r = tag->KeyRead(RecNext))
      seen.push_back(r);
    return seen;
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

TEST_P(BuildWalkTest, EveryFormatIndexesTheRecordsItsWalkTakes) {
  const bool hide = GetParam();
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.file);
    HidingTable table(dir_.File("WALK.DBF"));
    ASSERT_TRUE(table.OpenTable());
    table.hideDeleted = hide;
    std::unique_ptr<TcvIndexFile> file = format.make(&table, dir_.File(format.file));
    ASSERT_TRUE(file->Opened);
    ASSERT_TRUE(file->CreateTag("WALK", "NAME", "", true, false));
    EXPECT_EQ(file->Failures, 0);

    std::vector<int32_t> expected;
    for (int32_t r = 1; r <= kRecords; ++r)
      if (!hide || format.indexesEveryRecord || !Deleted(r)) expected.push_back(r);
    std::vector<int32_t> seen = Walk(file->TagAt(0));
    // In key order, which is no record order; as a set, the records taken.
    std::vector<int32_t> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NE(seen, sorted);
    EXPECT_EQ(sorted, expected);

    // Every record read is reported, whether the walk took it or not.
    int32_t reads = 0;
    for (const auto& s : table.status)
      if (s[0] == ppReadRecords) ++reads;
    EXPECT_EQ(reads, kRecords);
    const std::vector<int32_t> start{cvprogress::kStart, ppReadRecords, kRecords};
    EXPECT_NE(std::find(table.status.begin(), table.status.end(), start), table.status.end());
    file.reset();
    table.Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Movement, BuildWalkTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "HidesDeleted" : "ShowsAll"; });

}  // namespace
