// MDX tags against a model: random appends, key changes, deletions and
// recalls on a table with tags of every key type, ascending and descending,
// unique and FOR-filtered, with pages of at most three entries so that the
// trees split and grow new roots all the time. After every batch the files
// are closed and reopened, and every tag is walked both ways and searched.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/base/errors.h"
#include "engine/index/mdxfile.h"
#include "tests/index/model_support.h"
#include "tests/index/support.h"

using cvindextest::KeyTable;
using cvindextest::MakeKey;

// The tests sit in the model's namespace: they speak its words throughout.
namespace cvmodeltest {
namespace {

struct MdxTag {
  const char* name;
  TagPlan plan;
};

const MdxTag kTags[] = {
    {"NAME", {Kind::Name}},
    {"NAMED", {Kind::Name, true}},
    {"AMT", {Kind::Amount}},
    {"AMTD", {Kind::Amount, true}},
    {"BORN", {Kind::Born}},
    {"BORND", {Kind::Born, true}},
    {"UNAME", {Kind::Name, false, true}},
    {"UAMTD", {Kind::Amount, true, true}},
    {"LIVE", {Kind::Name, false, false, Filter::ActiveLive}},
    {"LIVEBD", {Kind::Born, true, false, Filter::ActiveLive}},
};

// What KeyFind is given for a day: the form the key table's hook makes.
std::string DayText(int32_t day) {
  if (day == 0) return "~";
  char text[16];
  std::snprintf(text, sizeof text, "%8d", day);
  return text;
}

RecShape Shape() {
  RecShape s;
  s.activeOneIn = 3;  // two records in three are active
  return s;
}

class ModelTest : public ModelHarness {
 protected:
  ModelTest() : ModelHarness(20240601, Shape(), "AMOUNT") {}
  TcvDBFFile* Table() override { return table_.get(); }

  void SetUp() override {
    cvindextest::WriteEmptyTable(
        dir_.File("PEOPLE.DBF"),
        {{"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}});
    for (const MdxTag& t : kTags) AddModel(t.plan);
    Open();
  }
  void TearDown() override { Close(); }

  void Open() {
    table_ = std::make_unique<KeyTable>(dir_.File("PEOPLE.DBF"));
    ASSERT_EQ(table_->ObjType, otDBFFile);
    ASSERT_TRUE(table_->OpenTable());
    mdx_ = std::make_unique<TcvMDXFile>(table_.get(), "PEOPLE", cvindex::kCreateMode);
    ASSERT_TRUE(mdx_->Opened);
    table_->indexes = {mdx_.get()};
  }
  void Close() {
    if (table_) table_->indexes.clear();
    mdx_.reset();
    table_.reset();
  }

  void Operations(int batch) {
    ModelHarness::Operations(120,
                             {{35, Op::Append},
                              {52, Op::Name},
                              {66, Op::Amount},
                              {78, Op::Born},
                              {86, Op::ToggleActive},
                              {94, Op::Delete},
                              {97, Op::Recall},
                              {100, Op::AllButName}},  // everything at once, the name kept
                             batch);
  }

  void CheckTag(size_t t) override {
    const char* name = kTags[t].name;
    const TagPlan& plan = kTags[t].plan;
    const TagModel& model = models_[t];
    TcvIndexTag* tag = mdx_->FindTag(name);
    ASSERT_NE(tag, nullptr) << name;
    Walk w;
    WalkTag(tag, name, w);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(w.eofAfterForward) << name;
    ExpectWalkMatches(w, model, name);
    ASSERT_FALSE(HasFatalFailure());

    // Exact seeks of present and absent keys; moving on from a seek follows the walk.
    table_->exact = true;
    SeekExact(
        tag, model, 15, [&](const Rec& r) { return KeyText(r, plan.kind, DayText); }, false, true, name);
    ASSERT_FALSE(HasFatalFailure());
    if (plan.kind == Kind::Amount) {
      const int32_t miss = tag->KeyFind(*MakeKey("12345.67"));
      EXPECT_EQ(miss, 0);
    }
    // Partial seeks of text keys.
    if (plan.kind == Kind::Name) {
      table_->exact = false;
      SeekPartial(tag, model, {"A", "AB", "B", "CA", "CCC", "BAC", "ABCABC"}, name);
      table_->exact = true;
    }
  }

  std::unique_ptr<KeyTable> table_;
  std::unique_ptr<TcvMDXFile> mdx_;
};

TEST_F(ModelTest, RandomUpdatesAgreeWithTheModel) {
  // Some records first, so that the tags are built from the table.
  for (int i = 0; i < 40; ++i) Append(RandomRec());
  for (const MdxTag& t : kTags) {
    const TagPlan& p = t.plan;
    ASSERT_TRUE(mdx_->CreateTag(t.name,
                                p.kind == Kind::Name     ? "NAME"
                                : p.kind == Kind::Amount ? "AMOUNT"
                                                         : "BORN",
                                p.filter == Filter::ActiveLive ? "LIVE" : "", !p.descending, p.unique))
        << t.name;
  }
  RebuildModels();
  // Pages of three entries: deep trees, many splits and new roots.
  for (int32_t i = 0; i < mdx_->TagCount(); ++i) SetPageKeys(mdx_->TagAt(i), 3);
  CheckAll();
  ASSERT_FALSE(HasFatalFailure());

  for (int batch = 0; batch < 8; ++batch) {
    Operations(batch);
    ASSERT_FALSE(HasFatalFailure());
    if (batch == 4) {
      mdx_->Reindex();
      RebuildModels();
    }
    Close();
    Open();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(mdx_->TagCount(), int32_t(std::size(kTags)));
    for (int32_t i = 0; i < mdx_->TagCount(); ++i) EXPECT_EQ(mdx_->TagAt(i)->MaxKeys, 3);
    CheckAll();
    ASSERT_FALSE(HasFatalFailure()) << "batch " << batch;
  }
  // The trees are deep: every level splits at four entries.
  int depth = 0;
  TreeDepth(mdx_->FindTag("NAME"), depth);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GE(depth, 5);
  EXPECT_GT(recs_.size(), 300u);
  ExpectNoReports();
}

}  // namespace
}  // namespace cvmodeltest
