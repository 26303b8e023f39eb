// MDX tags against a model: random appends, key changes, deletions and
// recalls on a table with tags of every key type, ascending and descending,
// unique and FOR-filtered, with pages of at most three entries so that the
// trees split and grow new roots all the time. After every batch the files
// are closed and reopened, and every tag is walked both ways and searched.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/errors.h"
#include "engine/index/mdxfile.h"
#include "tests/index/support.h"
#include "tests/support/testing.h"

using cvindextest::KeyTable;
using cvindextest::MakeKey;

namespace {

struct Rec {
  std::string name;  // without trailing blanks
  int64_t cents = 0;
  int32_t day = 0;   // 0: no date
  bool active = false;
  bool deleted = false;
};

enum class Kind { Name, Amount, Born };

struct TagPlan {
  const char* name;
  Kind kind;
  bool descending;
  bool unique;
  bool live;  // FOR LIVE
};

const TagPlan kTags[] = {
    {"NAME", Kind::Name, false, false, false},   {"NAMED", Kind::Name, true, false, false},
    {"AMT", Kind::Amount, false, false, false},  {"AMTD", Kind::Amount, true, false, false},
    {"BORN", Kind::Born, false, false, false},   {"BORND", Kind::Born, true, false, false},
    {"UNAME", Kind::Name, false, true, false},   {"UAMTD", Kind::Amount, true, true, false},
    {"LIVE", Kind::Name, false, false, true},    {"LIVEBD", Kind::Born, true, false, true},
};

// A key value of the model: names compare as text, amounts and dates as
// numbers; a missing date comes after every date.
using Value = std::variant<std::string, int64_t>;

Value ValueOf(const Rec& r, Kind kind) {
  switch (kind) {
    case Kind::Name: return r.name;
    case Kind::Amount: return r.cents;
    case Kind::Born: return int64_t(r.day == 0 ? INT_MAX : r.day);
  }
  return int64_t(0);
}

std::string KeyText(const Rec& r, Kind kind) {
  char text[32];
  switch (kind) {
    case Kind::Name: return r.name;
    case Kind::Amount:
      std::snprintf(text, sizeof text, "%.2f", double(r.cents) / 100);
      return text;
    case Kind::Born:
      if (r.day == 0) return "~";
      std::snprintf(text, sizeof text, "%8d", r.day);
      return text;
  }
  return {};
}

// One tag of the model: (value, record) in walk order, changed the way the
// index changes: a new entry goes behind its equals.
class TagModel {
 public:
  explicit TagModel(const TagPlan& plan) : plan_(plan) {}
  bool Before(const Value& a, const Value& b) const { return plan_.descending ? b < a : a < b; }
  int Find(const Value& v, int32_t rec) const {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].second == rec && entries[i].first == v) return int(i);
    return -1;
  }
  void Insert(const Value& v, int32_t rec) {
    if (plan_.unique)
      for (const auto& e : entries)
        if (e.first == v) return;
    auto at = std::upper_bound(entries.begin(), entries.end(), v,
                               [this](const Value& x, const auto& e) { return Before(x, e.first); });
    entries.insert(at, {v, rec});
  }
  bool ForTrue(const Rec& r) const { return !plan_.live || (r.active && !r.deleted); }
  void Appended(const Rec& r, int32_t rec) {
    if (ForTrue(r)) Insert(ValueOf(r, plan_.kind), rec);
  }
  void Changed(const Rec& before, const Rec& after, int32_t rec) {
    const Value oldV = ValueOf(before, plan_.kind), newV = ValueOf(after, plan_.kind);
    // A tag without FOR condition looks only at records whose key field was written.
    if (!plan_.live && oldV == newV) return;
    const int found = Find(oldV, rec);
    bool add;
    if (oldV != newV || (plan_.live && !ForTrue(after))) {
      if (found >= 0) entries.erase(entries.begin() + found);
      add = ForTrue(after);
    } else {
      add = found < 0;
    }
    if (add) Insert(newV, rec);
  }
  // What a build gives: records in table order into the sorter; equal keys
  // in ascending record order (descending tags: descending record order).
  void Rebuild(const std::vector<Rec>& recs) {
    entries.clear();
    std::vector<std::pair<Value, int32_t>> all;
    for (size_t i = 1; i < recs.size(); ++i)
      if (ForTrue(recs[i])) all.emplace_back(ValueOf(recs[i], plan_.kind), int32_t(i));
    std::stable_sort(all.begin(), all.end(), [this](const auto& a, const auto& b) { return Before(a.first, b.first); });
    for (size_t i = 0; i < all.size();) {
      size_t j = i;
      while (j < all.size() && all[j].first == all[i].first) ++j;
      if (plan_.unique) {
        entries.push_back(all[i]);  // the lowest record: the first one the walk added
      } else {
        if (plan_.descending) std::reverse(all.begin() + long(i), all.begin() + long(j));
        entries.insert(entries.end(), all.begin() + long(i), all.begin() + long(j));
      }
      i = j;
    }
  }

  const TagPlan& plan_;
  std::vector<std::pair<Value, int32_t>> entries;
};

class ModelTest : public testing::Test {
 protected:
  void SetUp() override {
    cvindextest::WriteEmptyTable(dir_.File("PEOPLE.DBF"),
                                 {{"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0},
                                  {"ACTIVE", 'L', 1, 0}});
    recs_.resize(1);
    for (const TagPlan& plan : kTags) models_.emplace_back(plan);
    Open();
  }
  void TearDown() override { Close(); }

  void Open() {
    table_ = std::make_unique<KeyTable>(dir_.File("PEOPLE.DBF"));
    ASSERT_EQ(table_->ObjType, otDBFFile);
    ASSERT_TRUE(table_->OpenTable());
    mdx_ = std::make_unique<TcvMDXFile>(table_.get(), "PEOPLE", cvCreateMode);
    ASSERT_TRUE(mdx_->Opened);
    table_->indexes = {mdx_.get()};
  }
  void Close() {
    if (table_) table_->indexes.clear();
    mdx_.reset();
    table_.reset();
  }

  Rec RandomRec() {
    Rec r;
    const int len = int(rng_() % 5);
    for (int i = 0; i < len; ++i) r.name.push_back(char('A' + rng_() % 3));
    r.cents = int64_t(rng_() % 1001) - 500;
    if (rng_() % 4 == 0) r.cents = 0;
    r.day = rng_() % 3 == 0 ? 0 : 2451545 + int32_t(rng_() % 40);
    r.active = rng_() % 3 != 0;
    return r;
  }
  void Store(const Rec& r) {
    table_->PutTextByName("NAME", r.name);
    table_->PutNumberByName("AMOUNT", (long double)(r.cents) / 100);
    table_->PutDateByName("BORN", r.day);
    table_->PutLogicalByName("ACTIVE", r.active);
  }
  void Append(const Rec& r) {
    table_->BlankRecord();
    Store(r);
    ASSERT_TRUE(table_->Append());
    recs_.push_back(r);
    for (auto& m : models_) m.Appended(r, int32_t(recs_.size() - 1));
  }
  // Changes one record the way a user would: read it, change some fields, write it.
  void Change(int32_t rec, const std::function<void(Rec&)>& edit) {
    ASSERT_TRUE(table_->GoTo(rec));
    const Rec before = recs_[size_t(rec)];
    Rec after = before;
    edit(after);
    if (after.name != before.name) table_->PutTextByName("NAME", after.name);
    if (after.cents != before.cents) table_->PutNumberByName("AMOUNT", (long double)(after.cents) / 100);
    if (after.day != before.day) table_->PutDateByName("BORN", after.day);
    if (after.active != before.active) table_->PutLogicalByName("ACTIVE", after.active);
    if (after.deleted != before.deleted) {
      if (after.deleted)
        ASSERT_TRUE(table_->DeleteRecord());
      else
        ASSERT_TRUE(table_->RecallRecord());
    } else {
      ASSERT_TRUE(table_->WriteRecord(rec));
    }
    recs_[size_t(rec)] = after;
    for (auto& m : models_) m.Changed(before, after, rec);
  }

  void RandomOperation() {
    const int32_t count = int32_t(recs_.size() - 1);
    const unsigned op = rng_() % 100;
    if (op < 35 || count == 0) return Append(RandomRec());
    const int32_t rec = 1 + int32_t(rng_() % unsigned(count));
    const Rec fresh = RandomRec();
    if (op < 52) return Change(rec, [&](Rec& r) { r.name = fresh.name; });
    if (op < 66) return Change(rec, [&](Rec& r) { r.cents = fresh.cents; });
    if (op < 78) return Change(rec, [&](Rec& r) { r.day = fresh.day; });
    if (op < 86) return Change(rec, [&](Rec& r) { r.active = !r.active; });
    if (op < 94) return Change(rec, [&](Rec& r) { r.deleted = true; });
    if (op < 97) return Change(rec, [&](Rec& r) { r.deleted = false; });
    // Everything at once, the name kept.
    Change(rec, [&](Rec& r) {
      r.cents = fresh.cents;
      r.day = fresh.day;
      r.active = fresh.active;
    });
  }

  void CheckTag(size_t t) {
    const TagPlan& plan = kTags[t];
    TagModel& model = models_[t];
    TcvIndexTag* tag = mdx_->FindTag(plan.name);
    ASSERT_NE(tag, nullptr) << plan.name;
    std::vector<std::pair<Value, int32_t>> forward, backward;
    for (int32_t r = tag->KeyRead(RecFirst); r != 0; r = tag->KeyRead(RecNext)) {
      forward.emplace_back(ValueOf(recs_[size_t(r)], plan.kind), r);
      ASSERT_LE(forward.size(), recs_.size()) << plan.name;
    }
    EXPECT_TRUE(tag->AtEOF) << plan.name;
    for (int32_t r = tag->KeyRead(RecLast); r != 0; r = tag->KeyRead(RecPrevious)) {
      backward.emplace_back(ValueOf(recs_[size_t(r)], plan.kind), r);
      ASSERT_LE(backward.size(), recs_.size()) << plan.name;
    }
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(forward.size(), model.entries.size()) << plan.name;
    for (size_t i = 0; i < forward.size(); ++i)
      ASSERT_EQ(forward[i].second, model.entries[i].second) << plan.name << " entry " << i;
    ASSERT_EQ(backward, forward) << plan.name;

    // Exact seeks of present and absent keys.
    table_->exact = true;
    for (int n = 0; n < 15 && !model.entries.empty(); ++n) {
      const auto& e = model.entries[rng_() % model.entries.size()];
      const std::string text = KeyText(recs_[size_t(e.second)], plan.kind);
      int32_t expect = 0;
      for (const auto& m : model.entries)
        if (m.first == e.first) {
          expect = m.second;
          break;
        }
      ASSERT_EQ(tag->KeyFind(*MakeKey(text)), expect) << plan.name << " seek '" << text << "'";
      // Moving on from a seek follows the walk.
      const auto pos = std::find(model.entries.begin(), model.entries.end(),
                                 std::make_pair(e.first, expect));
      const int32_t next = pos + 1 == model.entries.end() ? 0 : (pos + 1)->second;
      ASSERT_EQ(tag->KeyRead(RecNext), next) << plan.name;
    }
    if (plan.kind == Kind::Amount) {
      const int32_t miss = tag->KeyFind(*MakeKey("12345.67"));
      EXPECT_EQ(miss, 0);
    }
    // Partial seeks of text keys.
    if (plan.kind == Kind::Name) {
      table_->exact = false;
      for (const char* prefix : {"A", "AB", "B", "CA", "CCC", "BAC", "ABCABC"}) {
        int32_t expect = 0;
        for (const auto& m : model.entries)
          if (std::get<std::string>(m.first).rfind(prefix, 0) == 0) {
            expect = m.second;
            break;
          }
        ASSERT_EQ(tag->KeyFind(*MakeKey(prefix)), expect) << plan.name << " partial " << prefix;
      }
      table_->exact = true;
    }
  }

  void CheckAll() {
    for (size_t t = 0; t < models_.size(); ++t) {
      CheckTag(t);
      if (HasFatalFailure()) return;
    }
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::mt19937 rng_{20240601};
  std::vector<Rec> recs_;
  std::vector<TagModel> models_;
  std::unique_ptr<KeyTable> table_;
  std::unique_ptr<TcvMDXFile> mdx_;
};

TEST_F(ModelTest, RandomUpdatesAgreeWithTheModel) {
  // Some records first, so that the tags are built from the table.
  for (int i = 0; i < 40; ++i) Append(RandomRec());
  for (const TagPlan& plan : kTags) {
    ASSERT_TRUE(mdx_->CreateTag(plan.name, plan.kind == Kind::Name ? "NAME" : plan.kind == Kind::Amount ? "AMOUNT" : "BORN",
                                plan.live ? "LIVE" : "", !plan.descending, plan.unique))
        << plan.name;
  }
  for (auto& m : models_) m.Rebuild(recs_);
  // Pages of three entries: deep trees, many splits and new roots.
  for (int32_t i = 0; i < mdx_->TagCount(); ++i) {
    TcvIndexTag* tag = mdx_->TagAt(i);
    tag->MaxKeys = 3;
    tag->HeaderChanged = true;
    tag->WriteTagHeader();
  }
  CheckAll();
  ASSERT_FALSE(HasFatalFailure());

  for (int batch = 0; batch < 8; ++batch) {
    for (int op = 0; op < 120; ++op) {
      RandomOperation();
      ASSERT_FALSE(HasFatalFailure());
    }
    if (batch == 4) {
      mdx_->Reindex();
      for (auto& m : models_) m.Rebuild(recs_);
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
  TcvIndexTag* name = mdx_->FindTag("NAME");
  ASSERT_GT(name->KeyRead(RecFirst), 0);
  int depth = 0;
  for (TcvIndexNode* n = name->Root.get(); n; n = n->Child.get()) ++depth;
  EXPECT_GE(depth, 5);
  EXPECT_GT(recs_.size(), 300u);
  for (const auto& r : errors_.Reports())
    ADD_FAILURE() << "report " << r.Code << " " << r.SubCode << " " << r.Info;
}

}  // namespace
