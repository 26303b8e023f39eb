// The randomised model tests of the index formats share this harness: a model
// of the table's records and of every tag's (value, record) walk order, the
// random appends, key changes, deletions and recalls that keep both in step
// with the files, and the walks and seeks that compare a tag with its model.
// A format's test derives from ModelHarness, answers Table() and CheckTag(),
// and keeps only its own tags, key texts, page sizes, reopen steps and format
// checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/indexfile.h"
#include "engine/storage/dbffile.h"
#include "tests/index/support.h"
#include "tests/support/testing.h"

namespace cvmodeltest {

struct Rec {
  std::string name;  // without trailing blanks
  int64_t cents = 0;
  int32_t day = 0;  // 0: no date
  bool active = false;
  bool deleted = false;
};

enum class Kind { Name, Amount, Born };

// Which records a tag holds.
enum class Filter {
  None,
  ActiveLive,  // active and not deleted
  NotDeleted,
  Active,
};

// Where a new entry goes among its equals: behind them, or by record number
// (descending tags: by descending record number).
enum class Ties { Insertion, RecordNumber };

struct TagPlan {
  Kind kind;
  bool descending = false;
  bool unique = false;
  Filter filter = Filter::None;
  Ties ties = Ties::Insertion;
  bool missingDateLast = true;  // else a missing date comes before every date
};

// A key value of the model: names compare as text, amounts and dates as numbers.
struct Value {
  std::string text;
  int64_t number = 0;
  bool operator==(const Value& o) const { return text == o.text && number == o.number; }
  bool operator!=(const Value& o) const { return !(*this == o); }
  bool operator<(const Value& o) const { return text != o.text ? text < o.text : number < o.number; }
};

inline Value ValueOf(const Rec& r, const TagPlan& plan) {
  switch (plan.kind) {
    case Kind::Name: return {r.name, 0};
    case Kind::Amount: return {"", r.cents};
    case Kind::Born: return {"", r.day == 0 && plan.missingDateLast ? int64_t(INT_MAX) : int64_t(r.day)};
  }
  return {};
}

using Entry = std::pair<Value, int32_t>;

// What a seek is given for a record's key: the name, the amount with two
// decimals, the day in the format's date form.
inline std::string KeyText(const Rec& r, Kind kind, const std::function<std::string(int32_t day)>& dateText) {
  switch (kind) {
    case Kind::Name: return r.name;
    case Kind::Amount: {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", double(r.cents) / 100);
      return text;
    }
    case Kind::Born: return dateText(r.day);
  }
  return {};
}

// One tag of the model: (value, record) in walk order, changed the way the
// index changes.
class TagModel {
 public:
  explicit TagModel(const TagPlan& plan) : plan_(plan) {}

  bool Before(const Entry& a, const Entry& b) const {
    if (a.first != b.first) return plan_.descending ? b.first < a.first : a.first < b.first;
    if (plan_.ties == Ties::Insertion) return false;
    return plan_.descending ? b.second < a.second : a.second < b.second;
  }
  int Find(const Value& v, int32_t rec) const {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].second == rec && entries[i].first == v) return int(i);
    return -1;
  }
  void Insert(const Value& v, int32_t rec) {
    if (plan_.unique)
      for (const auto& e : entries)
        if (e.first == v) return;
    const Entry added{v, rec};
    auto at = std::upper_bound(entries.begin(), entries.end(), added,
                               [this](const Entry& x, const Entry& e) { return Before(x, e); });
    entries.insert(at, added);
  }
  bool ForTrue(const Rec& r) const {
    switch (plan_.filter) {
      case Filter::None: return true;
      case Filter::ActiveLive: return r.active && !r.deleted;
      case Filter::NotDeleted: return !r.deleted;
      case Filter::Active: return r.active;
    }
    return true;
  }
  void Appended(const Rec& r, int32_t rec) {
    if (ForTrue(r)) Insert(ValueOf(r, plan_), rec);
  }
  void Changed(const Rec& before, const Rec& after, int32_t rec) {
    const Value oldV = ValueOf(before, plan_), newV = ValueOf(after, plan_);
    const bool filtered = plan_.filter != Filter::None;
    // A tag without FOR condition looks only at records whose key field was written.
    if (!filtered && oldV == newV) return;
    const int found = Find(oldV, rec);
    bool add;
    if (oldV != newV || (filtered && !ForTrue(after))) {
      if (found >= 0) entries.erase(entries.begin() + found);
      add = ForTrue(after);
    } else {
      add = found < 0;
    }
    if (add) Insert(newV, rec);
  }
  // What a build gives: records in table order into the sorter; equal keys
  // where upkeep puts them: in ascending record order, or in walk order by
  // record number (descending tags: descending record order); a unique tag
  // keeps the lowest record of each key.
  void Rebuild(const std::vector<Rec>& recs) {
    entries.clear();
    std::vector<Entry> all;
    for (size_t i = 1; i < recs.size(); ++i)
      if (ForTrue(recs[i])) all.emplace_back(ValueOf(recs[i], plan_), int32_t(i));
    std::stable_sort(all.begin(), all.end(), [this](const Entry& a, const Entry& b) {
      return plan_.descending ? b.first < a.first : a.first < b.first;
    });
    for (size_t i = 0; i < all.size();) {
      size_t j = i;
      while (j < all.size() && all[j].first == all[i].first) ++j;
      if (plan_.unique) {
        entries.push_back(all[i]);  // the lowest record: the first one the walk added
      } else {
        if (plan_.descending && plan_.ties == Ties::RecordNumber)
          std::reverse(all.begin() + long(i), all.begin() + long(j));
        entries.insert(entries.end(), all.begin() + long(i), all.begin() + long(j));
      }
      i = j;
    }
  }

  std::vector<int32_t> Records() const {
    std::vector<int32_t> out;
    for (const auto& e : entries) out.push_back(e.second);
    return out;
  }
  // The first record of a value in walk order; 0 when absent.
  int32_t FirstOf(const Value& v) const {
    for (const auto& e : entries)
      if (e.first == v) return e.second;
    return 0;
  }

  const TagPlan& plan_;
  std::vector<Entry> entries;
};

// How random records are drawn.
struct RecShape {
  int nameMin = 0;  // name length: nameMin + rng % nameSpan
  unsigned nameSpan = 5;
  unsigned letters = 3;     // names are made of the first letters of the alphabet
  unsigned padSpan = 0;     // else rng % padSpan trailing 'Q's
  int64_t centsHalf = 500;  // cents in -centsHalf..centsHalf
  unsigned zeroOneIn = 4;   // 0: never forced to zero
  unsigned noDayOneIn = 3;
  unsigned daySpan = 40;
  unsigned activeOneIn = 0;   // 0: no ACTIVE field
  bool activeOnZero = false;  // active when rng % activeOneIn is zero, else when it is not
};

// What a random operation does with the record it picked.
enum class Op { Append, Name, Amount, Born, ToggleActive, Delete, Recall, AllButName, Fresh, DeleteKeepingKeys };

// A mix of operations: the first step whose bound exceeds rng % 100 runs.
struct Step {
  unsigned below;
  Op op;
};

// Drives a table and the models of its tags; walks and seeks compare them.
class ModelHarness : public testing::Test {
 protected:
  ModelHarness(uint32_t seed, RecShape shape, std::string amountField)
      : rng_(seed), shape_(shape), amountField_(std::move(amountField)) {
    recs_.resize(1);
  }

  virtual TcvDBFFile* Table() = 0;

  void AddModel(const TagPlan& plan) { models_.emplace_back(plan); }
  void RebuildModels() {
    for (auto& m : models_) m.Rebuild(recs_);
  }
  int32_t RecordCount() const { return int32_t(recs_.size() - 1); }

  Rec RandomRec() {
    Rec r;
    const int len = shape_.nameMin + int(rng_() % shape_.nameSpan);
    for (int i = 0; i < len; ++i) r.name.push_back(char('A' + rng_() % shape_.letters));
    if (shape_.padSpan) r.name += std::string(size_t(rng_() % shape_.padSpan), 'Q');
    r.cents = int64_t(rng_() % unsigned(2 * shape_.centsHalf + 1)) - shape_.centsHalf;
    if (shape_.zeroOneIn && rng_() % shape_.zeroOneIn == 0) r.cents = 0;
    r.day = rng_() % shape_.noDayOneIn == 0 ? 0 : 2451545 + int32_t(rng_() % shape_.daySpan);
    if (shape_.activeOneIn) r.active = (rng_() % shape_.activeOneIn == 0) == shape_.activeOnZero;
    return r;
  }
  void PutAmount(const Rec& r) { Table()->PutNumberByName(amountField_, (long double)(r.cents) / 100); }
  void Store(const Rec& r) {
    Table()->PutTextByName("NAME", r.name);
    PutAmount(r);
    Table()->PutDateByName("BORN", r.day);
    if (shape_.activeOneIn) Table()->PutLogicalByName("ACTIVE", r.active);
  }
  void Append(const Rec& r) {
    Table()->BlankRecord();
    Store(r);
    ASSERT_TRUE(Table()->Append());
    recs_.push_back(r);
    for (auto& m : models_) m.Appended(r, RecordCount());
  }
  // Changes one record the way a user would: read it, write the changed
  // fields (with storeEveryField_, every field), then write it, or delete or
  // recall it.
  void Change(int32_t rec, const std::function<void(Rec&)>& edit) {
    ASSERT_TRUE(Table()->GoTo(rec));
    ASSERT_EQ(Table()->CurrentRecord, rec);
    const Rec before = recs_[size_t(rec)];
    Rec after = before;
    edit(after);
    if (storeEveryField_ && after.deleted == before.deleted) {
      Store(after);
    } else {
      if (after.name != before.name) Table()->PutTextByName("NAME", after.name);
      if (after.cents != before.cents) PutAmount(after);
      if (after.day != before.day) Table()->PutDateByName("BORN", after.day);
      if (after.active != before.active) Table()->PutLogicalByName("ACTIVE", after.active);
    }
    if (after.deleted != before.deleted)
      ASSERT_TRUE(after.deleted ? Table()->DeleteRecord() : Table()->RecallRecord());
    else
      ASSERT_TRUE(Table()->WriteRecord(rec));
    recs_[size_t(rec)] = after;
    for (auto& m : models_) m.Changed(before, after, rec);
  }
  // Deletes a record whatever its mark; the tags keep its keys.
  void DeleteKeepingKeys(int32_t rec) {
    ASSERT_TRUE(Table()->GoTo(rec));
    ASSERT_TRUE(Table()->DeleteRecord());
    recs_[size_t(rec)].deleted = true;
  }

  void RandomOperation(std::initializer_list<Step> mix) {
    const unsigned draw = rng_() % 100;
    Op op = Op::Fresh;
    for (const Step& s : mix)
      if (draw < s.below) {
        op = s.op;
        break;
      }
    if (op == Op::Append || RecordCount() == 0) return Append(RandomRec());
    const int32_t rec = 1 + int32_t(rng_() % unsigned(RecordCount()));
    const Rec fresh = RandomRec();
    switch (op) {
      case Op::Name: return Change(rec, [&](Rec& r) { r.name = fresh.name; });
      case Op::Amount: return Change(rec, [&](Rec& r) { r.cents = fresh.cents; });
      case Op::Born: return Change(rec, [&](Rec& r) { r.day = fresh.day; });
      case Op::ToggleActive: return Change(rec, [&](Rec& r) { r.active = !r.active; });
      case Op::Delete: return Change(rec, [&](Rec& r) { r.deleted = true; });
      case Op::Recall: return Change(rec, [&](Rec& r) { r.deleted = false; });
      case Op::AllButName:
        return Change(rec, [&](Rec& r) {
          r.cents = fresh.cents;
          r.day = fresh.day;
          r.active = fresh.active;
        });
      case Op::Fresh: return Change(rec, [&](Rec& r) { r = fresh; });
      case Op::DeleteKeepingKeys: return DeleteKeepingKeys(rec);
      case Op::Append: break;
    }
  }

  // A batch of random operations; stops at the first fatal failure.
  void Operations(int count, std::initializer_list<Step> mix, int batch) {
    for (int op = 0; op < count; ++op) {
      RandomOperation(mix);
      ASSERT_FALSE(HasFatalFailure()) << "batch " << batch << " op " << op;
    }
  }

  // Compares tag t with models_[t].
  virtual void CheckTag(size_t t) = 0;
  void CheckAll() {
    for (size_t t = 0; t < models_.size(); ++t) {
      CheckTag(t);
      if (HasFatalFailure()) return;
    }
  }

  struct Walk {
    std::vector<int32_t> forward, backward;  // backward in forward order
    bool eofAfterForward = false;
  };
  // Walks a tag both ways; a walk longer than the table fails.
  void WalkTag(TcvIndexTag* tag, const std::string& label, Walk& w) {
    for (int32_t r = tag->KeyRead(RecFirst); r != 0; r = tag->KeyRead(RecNext)) {
      w.forward.push_back(r);
      ASSERT_LE(w.forward.size(), recs_.size()) << label;
    }
    w.eofAfterForward = tag->AtEOF;
    for (int32_t r = tag->KeyRead(RecLast); r != 0; r = tag->KeyRead(RecPrevious)) {
      w.backward.push_back(r);
      ASSERT_LE(w.backward.size(), recs_.size()) << label;
    }
    std::reverse(w.backward.begin(), w.backward.end());
  }
  void ExpectWalkMatches(const Walk& w, const TagModel& model, const std::string& label) {
    const std::vector<int32_t> expect = model.Records();
    ASSERT_EQ(w.forward.size(), expect.size()) << label;
    for (size_t i = 0; i < w.forward.size(); ++i) ASSERT_EQ(w.forward[i], expect[i]) << label << " entry " << i;
    ASSERT_EQ(w.backward, w.forward) << label;
  }
  void CheckWalk(TcvIndexTag* tag, const TagModel& model, const std::string& label) {
    Walk w;
    WalkTag(tag, label, w);
    if (HasFatalFailure()) return;
    ExpectWalkMatches(w, model, label);
  }

  // A random entry of the model; the model must not be empty.
  const Entry& Pick(const TagModel& model) { return model.entries[rng_() % model.entries.size()]; }

  // Exact seeks of keys present: each finds the first record of its value;
  // with followNext, moving on follows the walk. Empty key texts are skipped
  // when skipEmpty (an empty key finds the top).
  void SeekExact(TcvIndexTag* tag, const TagModel& model, int count,
                 const std::function<std::string(const Rec&)>& keyText, bool skipEmpty, bool followNext,
                 const std::string& label) {
    for (int n = 0; n < count && !model.entries.empty(); ++n) {
      const Entry& e = Pick(model);
      const int32_t expect = model.FirstOf(e.first);
      const std::string text = keyText(recs_[size_t(e.second)]);
      const auto key = cvindextest::MakeKey(text);
      if (skipEmpty && key->Length == 0) continue;
      ASSERT_EQ(tag->KeyFind(*key), expect) << label << " seek '" << text << "'";
      if (!followNext) continue;
      const auto pos = std::find(model.entries.begin(), model.entries.end(), Entry(e.first, expect));
      const int32_t next = pos + 1 == model.entries.end() ? 0 : (pos + 1)->second;
      ASSERT_EQ(tag->KeyRead(RecNext), next) << label;
    }
  }
  // Partial seeks of a text tag find the first record whose name starts so.
  void SeekPartial(TcvIndexTag* tag, const TagModel& model, std::initializer_list<const char*> prefixes,
                   const std::string& label) {
    for (const char* prefix : prefixes) {
      int32_t expect = 0;
      for (const auto& m : model.entries)
        if (m.first.text.rfind(prefix, 0) == 0) {
          expect = m.second;
          break;
        }
      ASSERT_EQ(tag->KeyFind(*cvindextest::MakeKey(prefix)), expect) << label << " partial " << prefix;
    }
  }

  static void SetPageKeys(TcvIndexTag* tag, int32_t keys) {
    tag->MaxKeys = keys;
    tag->HeaderChanged = true;
    tag->WriteTagHeader();
  }
  // Levels from the root down the first path.
  void TreeDepth(TcvIndexTag* tag, int& depth) {
    depth = 0;
    ASSERT_GT(tag->KeyRead(RecFirst), 0);
    for (TcvIndexNode* n = tag->Root.get(); n; n = n->Child.get()) ++depth;
  }
  void ExpectNoReports() {
    for (const auto& r : errors_.Reports()) ADD_FAILURE() << "report " << r.Code << " " << r.SubCode << " " << r.Info;
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::mt19937 rng_;
  RecShape shape_;
  std::string amountField_;
  bool storeEveryField_ = false;
  std::vector<Rec> recs_;  // recs_[0] unused: index is the record number
  std::vector<TagModel> models_;
};

}  // namespace cvmodeltest
