// NDX files against a model, through the table handler: random appends, key
// changes and deletions on a table with one NDX file per key type (text,
// number, date), with pages of three entries so that the trees split and grow
// new roots all the time. After every batch the table and its index files are
// closed and reopened, and every order is walked both ways and searched.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/strings.h"
#include "engine/index/ndxfile.h"
#include "engine/table/tablehandler.h"
#include "tests/index/model_support.h"
#include "tests/index/support.h"
#include "tests/support/testing.h"

// The tests sit in the model's namespace: they speak its words throughout.
namespace cvmodeltest {
namespace {

struct Order {
  const char* file;
  const char* expr;
  TagPlan plan;
};

const Order kOrders[] = {
    {"NAMES", "NAME", {Kind::Name}}, {"AMOUNTS", "AMOUNT", {Kind::Amount}}, {"BIRTHS", "BORN", {Kind::Born}}};

// What FindKey is given for a day.
std::string DayText(int32_t day) { return std::to_string(day); }

class NDXModelTest : public ModelHarness {
 protected:
  NDXModelTest() : ModelHarness(20240602, RecShape{}, "AMOUNT") {}
  TcvDBFFile* Table() override { return table_.get(); }

  void SetUp() override {
    cvindextest::WriteEmptyTable(dir_.File("PEOPLE.DBF"),
                                 {{"NAME", 'C', 6, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}});
    for (const Order& o : kOrders) AddModel(o.plan);
  }

  void OpenTable() {
    table_ = std::make_unique<TcvTableHandler>(dir_.File("PEOPLE.DBF"), 0x42);
    ASSERT_EQ(table_->ObjType, otTableHandler);
    ASSERT_TRUE(table_->OpenTable());
    // Deleted records keep their entries; the walks show them too.
    table_->UseDeleted = true;
    table_->ExactMatch = true;
  }
  void OpenIndexes() {
    for (const Order& o : kOrders) ASSERT_EQ(table_->OpenIndexFile(std::string(o.file) + ".NDX"), 0) << o.file;
  }

  void Operations(int batch) {
    ModelHarness::Operations(120,
                             {{40, Op::Append},
                              {60, Op::Name},
                              {75, Op::Amount},
                              {88, Op::Born},
                              {94, Op::Fresh},
                              {100, Op::DeleteKeepingKeys}},
                             batch);
  }

  void CheckTag(size_t o) override {
    const Order& order = kOrders[o];
    const TagModel& model = models_[o];
    ASSERT_GE(table_->SelectTag(order.file, false), 1) << order.file;
    std::vector<int32_t> forward, backward;
    const std::vector<int32_t> expect = model.Records();
    for (table_->GoTo(RecFirst); !table_->EndOfTable; table_->GoTo(RecNext)) {
      forward.push_back(table_->CurrentRecord);
      ASSERT_LE(forward.size(), recs_.size()) << order.file;
    }
    for (table_->GoTo(RecLast); !table_->BeginningOfTable; table_->GoTo(RecPrevious)) {
      backward.insert(backward.begin(), table_->CurrentRecord);
      ASSERT_LE(backward.size(), recs_.size()) << order.file;
    }
    ASSERT_EQ(forward, expect) << order.file;
    ASSERT_EQ(backward, expect) << order.file;
    // Seeks of present values find the first record of the value.
    for (int n = 0; n < 10 && !model.entries.empty(); ++n) {
      const Entry& e = Pick(model);
      const Rec& r = recs_[size_t(e.second)];
      if (order.plan.kind == Kind::Born && r.day == 0) continue;
      if (order.plan.kind == Kind::Name && r.name.empty()) continue;
      const std::string text = KeyText(r, order.plan.kind, DayText);
      ASSERT_TRUE(table_->FindKey(text)) << order.file << " seek " << text;
      EXPECT_EQ(table_->CurrentRecord, model.FirstOf(e.first)) << order.file << " seek " << text;
    }
    table_->SelectTag("", false);
  }
  std::unique_ptr<TcvTableHandler> table_;
};

TEST_F(NDXModelTest, RandomUpdatesAgreeWithTheModel) {
  OpenTable();
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 40; ++i) Append(RandomRec());
  // The tags are named after their files, and built from the table.
  for (const Order& o : kOrders) table_->CreateIndex(o.file, "", o.expr, "", 1, 0);
  for (const Order& o : kOrders)
    EXPECT_TRUE(cvtest::ReadFileBytes(dir_.File(std::string(o.file) + ".NDX")).size() > 512);
  RebuildModels();
  OpenIndexes();
  ASSERT_FALSE(HasFatalFailure());
  // Pages of three entries: deep trees, many splits and new roots.
  for (int32_t n = 1; TcvIndexTag* tag = table_->TagByOrdinal(n); ++n) {
    EXPECT_EQ(tag->FormatName, "NDX");
    SetPageKeys(tag, 3);
  }
  CheckAll();
  ASSERT_FALSE(HasFatalFailure());

  for (int batch = 0; batch < 8; ++batch) {
    Operations(batch);
    ASSERT_FALSE(HasFatalFailure());
    if (batch == 4) {
      table_->RebuildAllIndexes();
      RebuildModels();
    }
    CheckAll();
    ASSERT_FALSE(HasFatalFailure()) << "batch " << batch;
    table_.reset();
    OpenTable();
    OpenIndexes();
    ASSERT_FALSE(HasFatalFailure());
    for (int32_t n = 1; TcvIndexTag* tag = table_->TagByOrdinal(n); ++n) EXPECT_EQ(tag->MaxKeys, 3);
    CheckAll();
    ASSERT_FALSE(HasFatalFailure()) << "batch " << batch << " reopened";
  }
  // The trees are deep: every level splits at four entries.
  int depth = 0;
  TreeDepth(table_->TagByOrdinal(1), depth);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GE(depth, 5);
  EXPECT_GT(recs_.size(), 300u);
  ExpectNoReports();
}

}  // namespace
}  // namespace cvmodeltest
