/*
 * Exercises a growable list of object pointers: how its limit grows, how positions shift, what is
 * refused and when items are released. Most tests use a list that leaves its items alone, so they
 * can insert stack objects and even the same object many times. The release tests use the plain
 * collection with heap items that log their own destruction. Refused calls are observed through an
 * ErrorRecorder, which is created before the calls it has to catch.
 */
#include "engine/base/collection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/testing.h"

namespace {

// Records its id in a shared log when destroyed.
class TLogged : public TcvObject {
 public:
  // The log is only pointed to and is written during destruction, so each test declares it before
  // the list that owns the items.
  TLogged(int id, std::vector<int>* log) : id_(id), log_(log) {}
  ~TLogged() override { log_->push_back(id_); }

 private:
  int id_;
  std::vector<int>* log_;
};

// Refers to its items without owning them.
class TRefList : public TcvCollection {
 public:
  using TcvCollection::TcvCollection;
  // The list must be emptied here. By the time the base destructor runs, the FreeItem override no
  // longer applies, and the base would release objects that live on the stack.
  ~TRefList() override { TcvCollection::FreeAll(); }
  void FreeItem(TcvObject*) override {}
};

// Bad positions, absent items and full lists are all expected to give this same report.
bool IsRangeReport(const cvtest::Report& r) {
  return r.Code == ecCollectionIndex && r.SubCode == scCollection && !r.HasInfo;
}

TEST(Collection, InitWithLimitZeroGrowsByDeltaOnFirstInsert) {
  TRefList list(0, 7);
  EXPECT_EQ(list.ObjType, otCollection);
  EXPECT_EQ(list.Limit(), 0);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Delta(), 7);
  TcvObject a;
  ASSERT_TRUE(list.Insert(&a));
  EXPECT_EQ(list.Limit(), 7);
  EXPECT_EQ(list.Count(), 1);
  // These six and the one before fill the limit of 7, so the eighth insert is the one that adds
  // another 7.
  for (int i = 0; i < 6; ++i) list.Insert(&a);
  EXPECT_EQ(list.Limit(), 7);
  list.Insert(&a);
  EXPECT_EQ(list.Limit(), 14);
  EXPECT_EQ(list.Count(), 8);
}

TEST(Collection, SetLimitKeepsCountAndStopsAtMaximum) {
  TRefList list(4, 4);
  TcvObject items[3];
  for (auto& it : items) list.Insert(&it);
  // A limit below the count is raised to the count, so no item is lost: 1 becomes 3, and so does
  // -5 further down.
  list.SetLimit(1);
  EXPECT_EQ(list.Limit(), 3);
  EXPECT_EQ(list.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list.At(i), &items[i]);
  list.SetLimit(100000);
  EXPECT_EQ(list.Limit(), cvcollection::kMaxSize);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list.At(i), &items[i]);
  list.SetLimit(-5);
  EXPECT_EQ(list.Limit(), 3);

  TRefList empty(10, 1);
  empty.SetLimit(0);
  EXPECT_EQ(empty.Limit(), 0);
}

TEST(Collection, InsertAtPositionsAndIndexOf) {
  TRefList list(2, 2);
  TcvObject a, b, c, d;
  list.Insert(&a);
  list.Insert(&c);
  // The list is full at 2, so this insert must grow it and also move c up: a, b, c. The next one,
  // at 0, gives d, a, b, c.
  ASSERT_TRUE(list.AtInsert(1, &b));
  ASSERT_TRUE(list.AtInsert(0, &d));
  const TcvObject* expected[] = {&d, &a, &b, &c};
  ASSERT_EQ(list.Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list.At(i), expected[i]);
  EXPECT_EQ(list.IndexOf(&b), 2);
  TcvObject absent;
  EXPECT_EQ(list.IndexOf(&absent), -1);
  list.Insert(&a);
  EXPECT_EQ(list.IndexOf(&a), 1);  // the first of two entries
}

TEST(Collection, BadPositionsReportAndDoNothing) {
  cvtest::ErrorRecorder rec;
  TRefList list(4, 4);
  TcvObject a, b;
  list.Insert(&a);
  EXPECT_EQ(list.At(1), nullptr);
  EXPECT_EQ(list.At(-1), nullptr);
  list.AtDelete(1);
  // With one item present, position 2 would leave a gap. Together with the two At calls, the
  // AtDelete and the insert at -1, this makes the five reports.
  EXPECT_FALSE(list.AtInsert(2, &b));
  EXPECT_FALSE(list.AtInsert(-1, &b));
  ASSERT_EQ(rec.Reports().size(), 5u);
  for (const auto& r : rec.Reports()) EXPECT_TRUE(IsRangeReport(r));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.At(0), &a);
}

TEST(Collection, DeleteOfAbsentItemReportsAndLeavesList) {
  cvtest::ErrorRecorder rec;
  TRefList list(4, 4);
  TcvObject a, b, absent;
  list.Insert(&a);
  list.Insert(&b);
  // The item is not in the list, so nothing may shift; the count and both positions are checked
  // for that.
  list.Delete(&absent);
  ASSERT_EQ(rec.Reports().size(), 1u);
  EXPECT_TRUE(IsRangeReport(rec.Reports()[0]));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.At(0), &a);
  EXPECT_EQ(list.At(1), &b);

  list.Delete(&a);  // removes without releasing
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.At(0), &b);
  EXPECT_EQ(rec.Reports().size(), 1u);
}

TEST(Collection, AtDeleteMovesItemsDown) {
  TRefList list(4, 4);
  TcvObject items[4];
  for (auto& it : items) list.Insert(&it);
  list.AtDelete(1);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.At(0), &items[0]);
  EXPECT_EQ(list.At(1), &items[2]);
  EXPECT_EQ(list.At(2), &items[3]);
  EXPECT_EQ(list.Limit(), 4);
}

TEST(Collection, FreeAllReleasesInPositionOrderAndKeepsLimit) {
  std::vector<int> log;
  TcvCollection list(2, 3);
  list.Insert(new TLogged(1, &log));
  list.Insert(new TLogged(2, &log));
  // The item numbered 0 is inserted third but at the front, so the log shows whether release
  // follows position or order of insertion.
  list.AtInsert(0, new TLogged(0, &log));
  list.Insert(nullptr);  // an absent item is skipped by FreeItem
  list.Insert(new TLogged(3, &log));
  const int32_t limit = list.Limit();
  list.FreeAll();
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Limit(), limit);
}

TEST(Collection, FreeRemovesAndReleasesOneItem) {
  std::vector<int> log;
  TcvCollection list(4, 4);
  auto* b = new TLogged(2, &log);
  list.Insert(new TLogged(1, &log));
  list.Insert(b);
  // Only item 2 is logged at this point. Item 1 still belongs to the list and is released when the
  // list goes out of scope.
  list.Free(b);
  EXPECT_EQ(log, (std::vector<int>{2}));
  EXPECT_EQ(list.Count(), 1);
}

TEST(Collection, DestructionReleasesOwnedItems) {
  std::vector<int> log;
  {
    TcvCollection list(0, 2);
    for (int i = 0; i < 5; ++i) list.Insert(new TLogged(i, &log));
  }
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3, 4}));

  auto list = std::make_unique<TcvCollection>(1, 1);
  list->Insert(new TLogged(9, &log));
  // release() gives up the pointer first, so that Dispose alone destroys the list and no second
  // delete follows.
  Dispose(list.release());
  EXPECT_EQ(log.back(), 9);
}

TEST(Collection, FullListWithDeltaZeroRefusesInsert) {
  cvtest::ErrorRecorder rec;
  TRefList list(2, 0);
  TcvObject a;
  EXPECT_TRUE(list.Insert(&a));
  EXPECT_TRUE(list.Insert(&a));
  EXPECT_FALSE(list.Insert(&a));
  // Position 0 is valid, so this refusal is due only to the list being full with no step to grow
  // by.
  EXPECT_FALSE(list.AtInsert(0, &a));
  ASSERT_EQ(rec.Reports().size(), 2u);
  for (const auto& r : rec.Reports()) EXPECT_TRUE(IsRangeReport(r));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Limit(), 2);

  TRefList none(0, 0);
  EXPECT_FALSE(none.Insert(&a));
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(none.Limit(), 0);
}

TEST(Collection, InsertAtMaximumSizeIsRefused) {
  cvtest::ErrorRecorder rec;
  TRefList list(0, 1000);
  TcvObject a, last;
  for (int i = 0; i < cvcollection::kMaxSize - 1; ++i) ASSERT_TRUE(list.Insert(&a));
  // A distinct object takes the last place. Finding it there after the two refused inserts shows
  // that neither moved nor overwrote anything.
  ASSERT_TRUE(list.Insert(&last));
  EXPECT_EQ(list.Count(), cvcollection::kMaxSize);
  EXPECT_EQ(list.Limit(), cvcollection::kMaxSize);
  EXPECT_TRUE(rec.Reports().empty());
  EXPECT_FALSE(list.Insert(&a));
  EXPECT_FALSE(list.AtInsert(0, &a));
  EXPECT_EQ(rec.Reports().size(), 2u);
  EXPECT_EQ(list.Count(), cvcollection::kMaxSize);
  EXPECT_EQ(list.At(cvcollection::kMaxSize - 1), &last);
  EXPECT_EQ(list.At(0), &a);
}

}  // namespace

namespace {
// The plain sum 1 + INT32_MAX does not fit in int32_t, so growth has to be capped at kMaxSize
// without relying on that sum.
TEST(Collection, HugeDeltaGrowsToMaximum) {
  TRefList list(1, INT32_MAX);
  TcvObject a;
  list.Insert(&a);
  ASSERT_TRUE(list.Insert(&a));
  EXPECT_EQ(list.Limit(), cvcollection::kMaxSize);
}
}  // namespace
