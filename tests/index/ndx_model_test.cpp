// NDX files against a model, through the table handler: random appends, key
// changes and deletions on a table with one NDX file per key type (text,
// number, date), with pages of three entries so that the trees split and grow
// new roots all the time. After every batch the table and its index files are
// closed and reopened, and every order is walked both ways and searched.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/strings.h"
#include "engine/index/ndxfile.h"
#include "engine/table/tablehandler.h"
#include "tests/index/support.h"
#include "tests/support/testing.h"

namespace {

struct Rec {
  std::string name;  // without trailing blanks
  int64_t cents = 0;
  int32_t day = 0;  // 0: no date
};

enum class Kind { Name, Amount, Born };

struct Order {
  const char* file;
  const char* expr;
  Kind kind;
};

const Order kOrders[] = {{"NAMES", "NAME", Kind::Name}, {"AMOUNTS", "AMOUNT", Kind::Amount}, {"BIRTHS", "BORN", Kind::Born}};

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

// What FindKey is given for a value.
std::string SeekText(const Rec& r, Kind kind) {
  char text[32];
  switch (kind) {
    case Kind::Name: return r.name;
    case Kind::Amount:
      std::snprintf(text, sizeof text, "%.2f", double(r.cents) / 100);
      return text;
    case Kind::Born: return std::to_string(r.day);
  }
  return {};
}

// (value, record) in walk order: a multimap keeps equal keys in the order
// they were inserted, as the index does.
using Model = std::multimap<Value, int32_t>;

void Erase(Model& m, const Value& v, int32_t rec) {
  auto [from, to] = m.equal_range(v);
  for (auto it = from; it != to; ++it)
    if (it->second == rec) {
      m.erase(it);
      return;
    }
}

class NDXModelTest : public testing::Test {
 protected:
  void SetUp() override {
    cvindextest::WriteEmptyTable(dir_.File("PEOPLE.DBF"),
                                 {{"NAME", 'C', 6, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}});
    recs_.resize(1);
    models_.resize(std::size(kOrders));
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

  Rec RandomRec() {
    Rec r;
    const int len = int(rng_() % 5);
    for (int i = 0; i < len; ++i) r.name.push_back(char('A' + rng_() % 3));
    r.cents = int64_t(rng_() % 1001) - 500;
    if (rng_() % 4 == 0) r.cents = 0;
    r.day = rng_() % 3 == 0 ? 0 : 2451545 + int32_t(rng_() % 40);
    return r;
  }
  void Store(const Rec& r) {
    table_->PutTextByName("NAME", r.name);
    table_->PutNumberByName("AMOUNT", (long double)(r.cents) / 100);
    table_->PutDateByName("BORN", r.day);
  }
  void Append(const Rec& r) {
    table_->BlankRecord();
    Store(r);
    ASSERT_TRUE(table_->Append());
    recs_.push_back(r);
    const auto rec = int32_t(recs_.size() - 1);
    for (size_t o = 0; o < std::size(kOrders); ++o) models_[o].emplace(ValueOf(r, kOrders[o].kind), rec);
  }
  void Change(int32_t rec, const Rec& after) {
    ASSERT_TRUE(table_->GoTo(rec));
    const Rec before = recs_[size_t(rec)];
    if (after.name != before.name) table_->PutTextByName("NAME", after.name);
    if (after.cents != before.cents) table_->PutNumberByName("AMOUNT", (long double)(after.cents) / 100);
    if (after.day != before.day) table_->PutDateByName("BORN", after.day);
    ASSERT_TRUE(table_->WriteRecord(rec));
    recs_[size_t(rec)] = after;
    for (size_t o = 0; o < std::size(kOrders); ++o) {
      const Value oldV = ValueOf(before, kOrders[o].kind), newV = ValueOf(after, kOrders[o].kind);
      if (oldV == newV) continue;
      Erase(models_[o], oldV, rec);
      models_[o].emplace(newV, rec);
    }
  }
  void Rebuild() {
    for (size_t o = 0; o < std::size(kOrders); ++o) {
      models_[o].clear();
      for (size_t r = 1; r < recs_.size(); ++r) models_[o].emplace(ValueOf(recs_[r], kOrders[o].kind), int32_t(r));
    }
  }

  void RandomOperation() {
    const auto count = int32_t(recs_.size() - 1);
    const unsigned op = rng_() % 100;
    if (op < 40 || count == 0) return Append(RandomRec());
    const int32_t rec = 1 + int32_t(rng_() % unsigned(count));
    const Rec fresh = RandomRec();
    Rec after = recs_[size_t(rec)];
    if (op < 60) {
      after.name = fresh.name;
    } else if (op < 75) {
      after.cents = fresh.cents;
    } else if (op < 88) {
      after.day = fresh.day;
    } else if (op < 94) {
      after = fresh;
    } else {
      ASSERT_TRUE(table_->GoTo(rec));
      ASSERT_TRUE(table_->DeleteRecord());  // keys stay
      return;
    }
    Change(rec, after);
  }

  void CheckOrder(size_t o) {
    const Order& order = kOrders[o];
    const Model& model = models_[o];
    ASSERT_GE(table_->SelectTag(order.file, false), 1) << order.file;
    std::vector<int32_t> expect, forward, backward;
    for (const auto& [value, rec] : model) expect.push_back(rec);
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
    for (int n = 0; n < 10 && !model.empty(); ++n) {
      auto it = model.begin();
      std::advance(it, long(rng_() % model.size()));
      const Rec& r = recs_[size_t(it->second)];
      if (order.kind == Kind::Born && r.day == 0) continue;
      if (order.kind == Kind::Name && r.name.empty()) continue;
      const std::string text = SeekText(r, order.kind);
      ASSERT_TRUE(table_->FindKey(text)) << order.file << " seek " << text;
      EXPECT_EQ(table_->CurrentRecord, model.lower_bound(it->first)->second) << order.file << " seek " << text;
    }
    table_->SelectTag("", false);
  }
  void CheckAll() {
    for (size_t o = 0; o < std::size(kOrders); ++o) {
      CheckOrder(o);
      if (HasFatalFailure()) return;
    }
  }

  cvtest::TempDir dir_;
  cvtest::ErrorRecorder errors_;
  std::mt19937 rng_{20240602};
  std::vector<Rec> recs_;
  std::vector<Model> models_;
  std::unique_ptr<TcvTableHandler> table_;
};

TEST_F(NDXModelTest, RandomUpdatesAgreeWithTheModel) {
  OpenTable();
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 40; ++i) Append(RandomRec());
  // The tags are named after their files, and built from the table.
  for (const Order& o : kOrders) table_->CreateIndex(o.file, "", o.expr, "", 1, 0);
  for (const Order& o : kOrders) EXPECT_TRUE(cvtest::ReadFileBytes(dir_.File(std::string(o.file) + ".NDX")).size() > 512);
  Rebuild();
  OpenIndexes();
  ASSERT_FALSE(HasFatalFailure());
  // Pages of three entries: deep trees, many splits and new roots.
  for (int32_t n = 1; TcvIndexTag* tag = table_->TagByOrdinal(n); ++n) {
    EXPECT_EQ(tag->FormatName, "NDX");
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
      table_->RebuildAllIndexes();
      Rebuild();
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
  TcvIndexTag* name = table_->TagByOrdinal(1);
  ASSERT_GT(name->KeyRead(RecFirst), 0);
  int depth = 0;
  for (TcvIndexNode* n = name->Root.get(); n; n = n->Child.get()) ++depth;
  EXPECT_GE(depth, 5);
  EXPECT_GT(recs_.size(), 300u);
  for (const auto& r : errors_.Reports()) ADD_FAILURE() << "report " << r.Code << " " << r.SubCode << " " << r.Info;
}

}  // namespace
