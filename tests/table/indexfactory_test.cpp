// The index formats as the factory describes them, and CreateIndex acting on
// those traits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/base/progress.h"
#include "engine/index/cdxfile.h"
#include "engine/table/indexfactory.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

using namespace cvtabletest;

namespace {

constexpr uint8_t kReadWrite = 0x02;

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}};

class RecordingHandler : public TcvTableHandler {
 public:
  using TcvTableHandler::TcvTableHandler;
  void StatusHook(int32_t a, int32_t b, int32_t c) override { Calls.push_back({a, b, c}); }
  std::vector<std::array<int32_t, 3>> Calls;
};

class IndexFactoryTest : public ::testing::Test {
 protected:
  std::unique_ptr<RecordingHandler> Open() {
    WriteTable(path_, kFields, {Record(kFields, {"bob", "2"}), Record(kFields, {"Al", "1"})});
    auto t = std::make_unique<RecordingHandler>(path_, kReadWrite);
    EXPECT_TRUE(t->OpenTable());
    return t;
  }
  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::string path_ = dir_.File("T.DBF");
};

TEST(IndexTraits, EachFormatSaysWhatItHolds) {
  struct Case {
    std::string_view format;
    bool severalTags, tagNameRequired, forAllowed, descendingAllowed, keyTypeInHeader;
    TcvGeneralCollation general;
    int16_t maxTextKey, numberKey, dateKey;
  };
  const Case cases[] = {
      {".MDX", true, true, true, true, true, TcvGeneralCollation::Ignored, 100, 12, 8},
      {".CDX", true, true, true, true, false, TcvGeneralCollation::NamedInHeader, 240, 8, 8},
      {".NTX", false, false, true, false, false, TcvGeneralCollation::UpperCased, 256, 0, 8},
      {".NDX", false, false, false, false, true, TcvGeneralCollation::UpperCased, 244, 8, 8},
  };
  ASSERT_EQ(cvIndexFormats().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.format);
    EXPECT_EQ(cvIndexFormats()[i].Format, c.format);
    const TcvIndexTraits* t = cvIndexTraits(c.format);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->SeveralTags, c.severalTags);
    EXPECT_EQ(t->TagNameRequired, c.tagNameRequired);
    EXPECT_EQ(t->ForAllowed, c.forAllowed);
    EXPECT_EQ(t->DescendingAllowed, c.descendingAllowed);
    EXPECT_EQ(t->KeyTypeInHeader, c.keyTypeInHeader);
    EXPECT_EQ(t->General, c.general);
    EXPECT_EQ(t->MaxTextKey, c.maxTextKey);
    EXPECT_EQ(t->NumberKey, c.numberKey);
    EXPECT_EQ(t->DateKey, c.dateKey);
    EXPECT_FALSE(t->Holds.empty());
    EXPECT_EQ(t->ForAllowed, t->MaxForExpr > 0);
    EXPECT_EQ(t->TagNameRequired, t->MaxTagName > 0);
  }
  EXPECT_EQ(cvIndexFormatList(), ".MDX .CDX .NTX .NDX");
  EXPECT_EQ(cvIndexTraits(".IDX"), nullptr);
  EXPECT_EQ(cvIndexTraits(""), nullptr);
  EXPECT_EQ(cvIndexFormat("/a.b/names.ntx"), ".NTX");
  EXPECT_EQ(cvIndexFormat("/a.b/names"), "");
}

}  // namespace
