// NTX files against a model, through the table handler: random appends, key
// changes, deletions and recalls on a table with one NTX file per order
// (text, number with negatives, date, unique, FOR-filtered), with pages of
// four keys so that the trees split, grow new roots and lose pages all the
// time. After every batch the files are closed and reopened, and every order
// is walked both ways and searched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/expr/dates.h"
#include "engine/index/ntxfile.h"
#include "engine/table/tablehandler.h"
#include "tests/support/testing.h"
#include "tests/table/table_files.h"

using namespace cvtabletest;

namespace {

struct Rec {
  std::string name;
  int64_t cents = 0;
  int32_t day = 0;
  bool deleted = false;
};

enum class Kind { Name, Amount, Born };

struct Plan {
  const char* file;
  const char* key;
  const char* forText;
  Kind kind;
  bool unique;
};

const Plan kPlans[] = {
    {"NAME.NTX", "NAME", "", Kind::Name, false},
    {"AMT.NTX", "AMT", "", Kind::Amount, false},
    {"BORN.NTX", "BORN", "", Kind::Born, false},
    {"UNAME.NTX", "NAME", "", Kind::Name, true},
    {"LIVE.NTX", "NAME", ".NOT.DELETED()", Kind::Name, false},
};

// Values order as the stored forms do: text blank-padded, numbers and days by value.
struct Value {
  std::string text;
  int64_t number = 0;
  bool operator==(const Value& o) const { return text == o.text && number == o.number; }
  bool operator<(const Value& o) const { return text != o.text ? text < o.text : number < o.number; }
};

Value ValueOf(const Rec& r, Kind kind) {
  switch (kind) {
    case Kind::Name: return {r.name, 0};
    case Kind::Amount: return {"", r.cents};
    case Kind::Born: return {"", r.day};
  }
  return {};
}

class Model {
 public:
  explicit Model(const Plan& plan) : plan_(plan) {}
  bool Has(const Value& v) const {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == v; });
  }
  int Find(const Value& v, int32_t rec) const {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].first == v && entries[i].second == rec) return int(i);
    return -1;
  }
  void Insert(const Value& v, int32_t rec) {
    if (plan_.unique && Has(v)) return;
    auto at = std::upper_bound(entries.begin(), entries.end(), v,
                               [](const Value& x, const auto& e) { return x < e.first; });
    entries.insert(at, {v, rec});
  }
  bool ForTrue(const Rec& r) const { return plan_.forText[0] == 0 || !r.deleted; }
  void Appended(const Rec& r, int32_t rec) {
    if (ForTrue(r)) Insert(ValueOf(r, plan_.kind), rec);
  }
  void Changed(const Rec& before, const Rec& after, int32_t rec) {
    const Value oldV = ValueOf(before, plan_.kind), newV = ValueOf(after, plan_.kind);
    const bool hasFor = plan_.forText[0] != 0;
    if (!hasFor && oldV == newV) return;
    const int found = Find(oldV, rec);
    bool add;
    if (!(oldV == newV) || (hasFor && !ForTrue(after))) {
      if (found >= 0) entries.erase(entries.begin() + found);
      add = ForTrue(after);
    } else {
      add = found < 0;
    }
    if (add) Insert(newV, rec);
  }
  void Rebuild(const std::vector<Rec>& recs) {
    entries.clear();
    for (size_t i = 1; i < recs.size(); ++i)
      if (ForTrue(recs[i])) Insert(ValueOf(recs[i], plan_.kind), int32_t(i));
  }

  const Plan& plan_;
  std::vector<std::pair<Value, int32_t>> entries;
};

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 6}, {"AMT", 'N', 7, 2}, {"BORN", 'D', 8}};

class NtxModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTable(dir_.File("T.DBF"), kFields, {});
    recs_.resize(1);
    for (const Plan& p : kPlans) models_.emplace_back(p);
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

  Rec RandomRec() {
    Rec r;
    const int len = int(rng_() % 4);
    for (int i = 0; i < len; ++i) r.name.push_back(char('A' + rng_() % 3));
    r.cents = int64_t(rng_() % 2001) - 1000;
    if (rng_() % 5 == 0) r.cents = 0;
    r.day = rng_() % 4 == 0 ? 0 : 2451545 + int32_t(rng_() % 60);
    return r;
  }
  void Store(const Rec& r) {
    table_->PutTextByName("NAME", r.name);
    table_->PutNumberByName("AMT", (long double)(r.cents) / 100);
    table_->PutDateByName("BORN", r.day);
  }
  void Append(const Rec& r) {
    table_->BlankRecord();
    Store(r);
    ASSERT_TRUE(table_->Append());
    recs_.push_back(r);
    for (auto& m : models_) m.Appended(r, int32_t(recs_.size() - 1));
  }
  void Change(int32_t rec, const Rec& after) {
    ASSERT_TRUE(table_->GoTo(rec));
    ASSERT_EQ(table_->CurrentRecord, rec);
    const Rec before = recs_[size_t(rec)];
    if (after.name != before.name) table_->PutTextByName("NAME", after.name);
    if (after.cents != before.cents) table_->PutNumberByName("AMT", (long double)(after.cents) / 100);
    if (after.day != before.day) table_->PutDateByName("BORN", after.day);
    if (after.deleted != before.deleted)
      ASSERT_TRUE(after.deleted ? table_->DeleteRecord() : table_->RecallRecord());
    else
      ASSERT_TRUE(table_->WriteRecord(rec));
    recs_[size_t(rec)] = after;
    for (auto& m : models_) m.Changed(before, after, rec);
  }
  void RandomOperation() {
    const int32_t count = int32_t(recs_.size() - 1);
    const unsigned op = rng_() % 100;
    if (op < 40 || count == 0) return Append(RandomRec());
    const int32_t rec = 1 + int32_t(rng_() % unsigned(count));
    Rec after = recs_[size_t(rec)];
    const Rec fresh = RandomRec();
    if (op < 60)
      after.name = fresh.name;
    else if (op < 72)
      after.cents = fresh.cents;
    else if (op < 82)
      after.day = fresh.day;
    else if (op < 94)
      after.deleted = true;
    else
      after.deleted = false;
    Change(rec, after);
  }

  std::string KeyText(const Rec& r, Kind kind) {
    char text[32];
    switch (kind) {
      case Kind::Name: return r.name;
      case Kind::Amount:
        std::snprintf(text, sizeof text, "%.2f", double(r.cents) / 100);
        return text;
      case Kind::Born: return r.day == 0 ? std::string() : DayNumberToStorage(r.day);
    }
    return {};
  }

  void Check(size_t i) {
    const Plan& plan = kPlans[i];
    const Model& model = models_[i];
    TcvIndexTag* tag = Tag(i);
    std::vector<int32_t> forward, backward, expected;
    for (int32_t r = tag->KeyRead(RecFirst); r != 0 && forward.size() <= recs_.size(); r = tag->KeyRead(RecNext))
      forward.push_back(r);
    for (int32_t r = tag->KeyRead(RecLast); r != 0 && backward.size() <= recs_.size(); r = tag->KeyRead(RecPrevious))
      backward.push_back(r);
    std::reverse(backward.begin(), backward.end());
    for (const auto& e : model.entries) expected.push_back(e.second);
    ASSERT_EQ(forward, expected) << plan.file;
    ASSERT_EQ(backward, expected) << plan.file;
    for (int n = 0; n < 10 && !model.entries.empty(); ++n) {
      const auto& e = model.entries[rng_() % model.entries.size()];
      int32_t first = 0;
      for (const auto& m : model.entries)
        if (m.first == e.first) {
          first = m.second;
          break;
        }
      TcvIndexKey key;
      key.SetKeyText(KeyText(recs_[size_t(e.second)], plan.kind));
      key.Ref = -1;
      if (key.Length == 0) continue;  // an empty key finds the top
      ASSERT_EQ(tag->KeyFind(key), first) << plan.file << " seek '" << std::string(key.View()) << "'";
    }
  }
  void CheckAll() {
    for (size_t i = 0; i < models_.size(); ++i) {
      Check(i);
      if (HasFatalFailure()) return;
    }
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::mt19937 rng_{20240917};
  std::vector<Rec> recs_;
  std::vector<Model> models_;
  std::unique_ptr<TcvTableHandler> table_;
};

TEST_F(NtxModelTest, RandomUpdatesAgreeWithTheModel) {
  {
    table_ = std::make_unique<TcvTableHandler>(dir_.File("T.DBF"), uint8_t(0x42));
    ASSERT_TRUE(table_->OpenTable());
    table_->UseDeleted = true;
    for (int i = 0; i < 60; ++i) Append(RandomRec());
    ASSERT_FALSE(HasFatalFailure());
    for (const Plan& p : kPlans) table_->CreateIndex(p.file, "", p.key, p.forText, p.unique ? 0 : 1, 0);
    for (auto& m : models_) m.Rebuild(recs_);
    for (const Plan& p : kPlans) ASSERT_EQ(table_->OpenIndexFile(p.file), 0) << p.file;
    // Pages of four keys: deep trees, many splits and new roots.
    for (size_t i = 0; i < models_.size(); ++i) {
      TcvIndexTag* tag = Tag(i);
      tag->MaxKeys = 4;
      tag->FormatWord = 2;
      tag->HeaderChanged = true;
      tag->WriteTagHeader();
    }
    CheckAll();
    ASSERT_FALSE(HasFatalFailure());
    Close();
  }
  for (int batch = 0; batch < 8; ++batch) {
    Open();
    ASSERT_FALSE(HasFatalFailure());
    for (int op = 0; op < 150; ++op) {
      RandomOperation();
      ASSERT_FALSE(HasFatalFailure()) << "batch " << batch << " op " << op;
    }
    CheckAll();
    ASSERT_FALSE(HasFatalFailure()) << "batch " << batch;
    if (batch == 5) {
      table_->RebuildAllIndexes();
      for (auto& m : models_) m.Rebuild(recs_);
      for (size_t i = 0; i < models_.size(); ++i) {
        Tag(i)->MaxKeys = 4;
        Tag(i)->HeaderChanged = true;
        Tag(i)->WriteTagHeader();
      }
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
  ASSERT_GT(Tag(0)->KeyRead(RecFirst), 0);
  int depth = 0;
  for (TcvIndexNode* n = Tag(0)->Root.get(); n; n = n->Child.get()) ++depth;
  EXPECT_GE(depth, 4);
  Close();
  for (const auto& r : errors_.Reports()) ADD_FAILURE() << "report " << r.Code << " " << r.SubCode << " " << r.Info;
}

}  // namespace
