// NTX files against a model, through the table handler: random appends, key
// changes, deletions and recalls on a table with one NTX file per order
// (text, number with negatives, date, unique, FOR-filtered), with pages of
// four keys so that the trees split, grow new roots and lose pages all the
// time. After every batch the files are closed and reopened, and every order
// is walked both ways and searched.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/index/ntxfile.h"
#include "engine/storage/dates.h"
#include "engine/table/tablehandler.h"
#include "tests/index/model_support.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

using cvtabletest::FieldSpec;
using cvtabletest::WriteTable;

// The tests sit in the model's namespace: they speak its words throughout.
namespace cvmodeltest {
namespace {

struct Plan {
  const char* file;
  const char* key;
  const char* forText;
  TagPlan plan;
};

// Stored forms order text blank-padded, numbers and days by value; no date comes first.
constexpr Filter kAll = Filter::None;
const Plan kPlans[] = {
    {"NAME.NTX", "NAME", "", {Kind::Name, false, false, kAll, Ties::Insertion, false}},
    {"AMT.NTX", "AMT", "", {Kind::Amount, false, false, kAll, Ties::Insertion, false}},
    {"BORN.NTX", "BORN", "", {Kind::Born, false, false, kAll, Ties::Insertion, false}},
    {"UNAME.NTX", "NAME", "", {Kind::Name, false, true, kAll, Ties::Insertion, false}},
    {"LIVE.NTX", "NAME", ".NOT.DELETED()", {Kind::Name, false, false, Filter::NotDeleted, Ties::Insertion, false}},
};

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 6}, {"AMT", 'N', 7, 2}, {"BORN", 'D', 8}};

RecShape Shape() {
  RecShape s;
  s.nameSpan = 4;
  s.centsHalf = 1000;
  s.zeroOneIn = 5;
  s.noDayOneIn = 4;
  s.daySpan = 60;
  return s;
}

// What KeyFind is given for a day: the stored date text.
std::string DayText(int32_t day) { return day == 0 ? std::string() : DayNumberToStorage(day); }

class NtxModelTest : public ModelHarness {
 protected:
  NtxModelTest() : ModelHarness(20240917, Shape(), "AMT") {}
  TcvDBFFile* Table() override { return table_.get(); }

  void SetUp() override {
    WriteTable(dir_.File("T.DBF"), kFields, {});
    for (const Plan& p : kPlans) AddModel(p.plan);
  }
  void Open() {
    table_ = std::make_unique<TcvTableHandler>(dir_.File("T.DBF"), uint8_t(0x42));
    ASSERT_EQ(table_->ObjType, otTableHandler);
    ASSERT_TRUE(table_->OpenTable());
    table_->UseDeleted = true;
    for (const Plan& p : kPlans) ASSERT_EQ(table_->OpenIndexFile(p.file), 0) << p.file;
  }
  void Close() { table_.reset(); }
  TcvIndexTag* Tag(size_t i) const { return table_->IndexFileAt(int32_t(i + 1))->TagAt(0); }

  void Operations(int batch) {
    ModelHarness::Operations(
        150, {{40, Op::Append}, {60, Op::Name}, {72, Op::Amount}, {82, Op::Born}, {94, Op::Delete}, {100, Op::Recall}},
        batch);
  }

  void CheckTag(size_t i) override {
    const Plan& plan = kPlans[i];
    const TagModel& model = models_[i];
    TcvIndexTag* tag = Tag(i);
    CheckWalk(tag, model, plan.file);
    if (HasFatalFailure()) return;
    // An empty key finds the top: not sought.
    SeekExact(
        tag, model, 10, [&](const Rec& r) { return KeyText(r, plan.plan.kind, DayText); }, true, false, plan.file);
  }
  std::unique_ptr<TcvTableHandler> table_;
};

TEST_F(NtxModelTest, RandomUpdatesAgreeWithTheModel) {
  {
    table_ = std::make_unique<TcvTableHandler>(dir_.File("T.DBF"), uint8_t(0x42));
    ASSERT_TRUE(table_->OpenTable());
    table_->UseDeleted = true;
    for (int i = 0; i < 60; ++i) Append(RandomRec());
    ASSERT_FALSE(HasFatalFailure());
    for (const Plan& p : kPlans) table_->CreateIndex(p.file, "", p.key, p.forText, p.plan.unique ? 0 : 1, 0);
    RebuildModels();
    for (const Plan& p : kPlans) ASSERT_EQ(table_->OpenIndexFile(p.file), 0) << p.file;
    // Pages of four keys: deep trees, many splits and new roots.
    for (size_t i = 0; i < models_.size(); ++i) {
      TcvIndexTag* tag = Tag(i);
      tag->FormatWord = 2;
      SetPageKeys(tag, 4);
    }
    CheckAll();
    ASSERT_FALSE(HasFatalFailure());
    Close();
  }
  for (int batch = 0; batch < 8; ++batch) {
    Open();
    ASSERT_FALSE(HasFatalFailure());
    Operations(batch);
    ASSERT_FALSE(HasFatalFailure());
    CheckAll();
    ASSERT_FALSE(HasFatalFailure()) << "batch " << batch;
    if (batch == 5) {
      table_->RebuildAllIndexes();
      RebuildModels();
      for (size_t i = 0; i < models_.size(); ++i) SetPageKeys(Tag(i), 4);
    }
    Close();
    Open();
    ASSERT_FALSE(HasFatalFailure());
    for (size_t i = 0; i < models_.size(); ++i) EXPECT_EQ(Tag(i)->MaxKeys, 4);
    CheckAll();
    ASSERT_FALSE(HasFatalFailure()) << "batch " << batch << " reopened";
    Close();
  }
  EXPECT_GT(recs_.size(), 400u);
  Open();
  int depth = 0;
  TreeDepth(Tag(0), depth);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GE(depth, 4);
  Close();
  ExpectNoReports();
}

}  // namespace
}  // namespace cvmodeltest
