// Records with equal keys: a tag kept up to date through appends lists them
// in the order a build of the same tag gives, in every format and in both
// directions where the format has them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/index/indextag.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

namespace {

using cvtabletest::FieldSpec;

const std::vector<FieldSpec> kFields = {{"K", 'C', 10}, {"N", 'N', 6}};

struct OrderCase {
  const char* name;
  const char* file;
  const char* tag;
  int32_t sortCode;  // 0 ascending, 1 descending
};

class EqualKeys : public testing::TestWithParam<OrderCase> {
 protected:
  // Seven keys over many records: every key has long runs of equals that
  // span pages.
  static std::string KeyOf(int i) { return "K" + std::to_string(i % 7); }

  std::unique_ptr<TcvTableHandler> Handler() {
    auto t = std::make_unique<TcvTableHandler>(dir_.File("T.DBF"), kReadWrite);
    EXPECT_EQ(t->ObjType, otTableHandler);
    EXPECT_TRUE(t->OpenTable());
    return t;
  }
  static std::vector<int32_t> Walk(TcvIndexTag& tag) {
    std::vector<int32_t> seen;
    for (int32_t r = tag.KeyRead(RecFirst); r != 0 && seen.size() < 100000; r = tag.KeyRead(RecNext)) seen.push_back(r);
    return seen;
  }
  std::vector<int32_t> WalkFile(const OrderCase& c) {
    auto t = Handler();
    EXPECT_EQ(t->OpenIndexFile(c.file), 0);
    TcvIndexTag* tag = t->TagByOrdinal(1);
    if (!tag) {
      ADD_FAILURE() << "no tag in " << c.file;
      return {};
    }
    return Walk(*tag);
  }

  static constexpr uint8_t kReadWrite = 0x42;
  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
};

TEST_P(EqualKeys, UpkeepAndRebuildWalkAlike) {
  const OrderCase& c = GetParam();
  std::vector<std::string> records;
  for (int i = 1; i <= 3000; ++i) records.push_back(cvtabletest::Record(kFields, {KeyOf(i), std::to_string(i)}));
  cvtabletest::WriteTable(dir_.File("T.DBF"), kFields, records);
  {
    auto t = Handler();
    t->CreateIndex(c.file, c.tag, "K", "", 1, c.sortCode);
    ASSERT_EQ(t->OpenIndexFile(c.file), 0);
    for (int i = 3001; i <= 3500; ++i) {
      t->BlankRecord();
      t->PutText(1, KeyOf(i));
      t->PutText(2, std::to_string(i));
      ASSERT_TRUE(t->Append());
    }
    t->CloseIndexFiles();
  }
  const std::vector<int32_t> kept = WalkFile(c);
  ASSERT_EQ(kept.size(), 3500u);
  {
    auto t = Handler();
    ASSERT_EQ(t->OpenIndexFile(c.file), 0);
    ASSERT_TRUE(t->RebuildAllIndexes());
    t->CloseIndexFiles();
  }
  const std::vector<int32_t> rebuilt = WalkFile(c);
  EXPECT_EQ(kept, rebuilt);
  // Equal keys stand in one direction of record numbers throughout.
  size_t rising = 0, falling = 0;
  for (size_t i = 1; i < rebuilt.size(); ++i) {
    const int32_t a = rebuilt[i - 1], b = rebuilt[i];
    if (KeyOf(a) != KeyOf(b)) continue;
    (b > a ? rising : falling) += 1;
  }
  EXPECT_TRUE(rising == 0 || falling == 0) << rising << " rising, " << falling << " falling";
  EXPECT_TRUE(errors_.Reports().empty());
}

const OrderCase kOrders[] = {
    {"MdxAscending", "T.MDX", "K", 0},  {"MdxDescending", "T.MDX", "K", 1}, {"NdxAscending", "T.NDX", "", 0},
    {"NtxAscending", "T.NTX", "", 0},   {"NtxDescending", "T.NTX", "", 1},  {"CdxAscending", "T.CDX", "K", 0},
    {"CdxDescending", "T.CDX", "K", 1},
};

INSTANTIATE_TEST_SUITE_P(Formats, EqualKeys, testing::ValuesIn(kOrders),
                         [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

}  // namespace
