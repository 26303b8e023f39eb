/*
 * Checks navigation, bookmarks and the record buffers of a data set against expectations worked
 * out on row numbers alone. A test builds a MemDataSet, where needed ties links to it through a
 * TDataSource, opens it, then moves and compares. Qty holds the row's own number, so reading it
 * tells which row a buffer really contains. To look at other buffers the tests shift the active
 * index for a moment, and they must put it back before the next check or move.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/db/memdataset.h"

namespace cvdb::test {
namespace {

// What navigation must give, worked out on the rows alone.
struct Model {
  // May be 0; both flags then stay true whatever is called, and MoveBy returns 0.
  int n;
  int pos = 0;
  bool bof = true, eof = true;

  void First() { pos = 0, bof = true, eof = n == 0; }
  // With no rows pos becomes -1, but ExpectRing returns before it compares the position.
  void Last() { pos = n - 1, eof = true, bof = n == 0; }
  int MoveBy(int d) {
    // At a flagged end a further move the same way does nothing and leaves the flags alone.
    if (!((d > 0 && !eof) || (d < 0 && !bof))) return 0;
    bof = eof = false;
    const int room = d > 0 ? n - 1 - pos : pos;
    const int moved = std::min(std::abs(d), room);
    // Landing exactly on the last row does not set eof; only asking for more than the room does.
    // With 3 rows, two moves by 1 give pos 2 without eof, and the following move by 2 returns 0
    // and sets it.
    if (std::abs(d) > room) (d > 0 ? eof : bof) = true;
    pos += d > 0 ? moved : -moved;
    return d > 0 ? moved : -moved;
  }
};

// The ring holds consecutive rows around the active one, and every link's
// rows lie inside the ring.
void ExpectRing(MemDataSet& ds, const std::vector<const TDataLink*>& links, int n, int pos) {
  // ASSERT leaves this helper only, so after a failure the caller still goes on with its next
  // step.
  ASSERT_EQ(ds.RecordBufferCount(), std::min(n, ds.BufferCount()));
  if (n == 0) return;
  EXPECT_EQ(ds.Qty(), pos);
  const int32_t active = ds.ActiveRecord();
  std::vector<int32_t> shown;
  for (int32_t i = 0; i < ds.RecordBufferCount(); ++i) {
    ds.SetActiveRecordIndex(i);
    shown.push_back(ds.Qty());
  }
  // Without this the last buffer would stay active, and the link checks and the caller's next move
  // would start from the wrong row.
  ds.SetActiveRecordIndex(active);
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], shown[0] + int32_t(i)) << "buffer " << i;
  EXPECT_EQ(shown[size_t(active)], pos);
  for (const TDataLink* link : links) {
    // Ring index of the link's first row: with buffer 3 active and shown as row 1 of the link, the
    // link begins at buffer 2.
    const int32_t first = active - link->ActiveRecord();
    EXPECT_GE(link->ActiveRecord(), 0);
    EXPECT_LT(link->ActiveRecord(), link->BufferCount());
    EXPECT_GE(first, 0);
    EXPECT_EQ(link->RecordCount(), std::min(link->BufferCount(), ds.RecordBufferCount() - first));
  }
}

struct NavCase {
  int rows;
  int ringRows;  // BufferCount of the grid link
};

class Navigation : public ::testing::TestWithParam<NavCase> {};

TEST_P(Navigation, FollowsTheRowsAtBothEnds) {
  const auto [n, ringRows] = GetParam();
  MemDataSet ds(n);
  TDataSource source;
  source.SetDataSet(&ds);
  std::vector<std::string> log;
  RecordingLink grid(log, ringRows), pair(log, 2);
  grid.SetDataSource(&source);
  pair.SetDataSource(&source);
  ds.Open();
  // The link with the most rows sets the ring size, so a grid of 1 still gives 2 because of the
  // pair.
  EXPECT_EQ(ds.BufferCount(), std::max(ringRows, 2));
  Model m{n};
  // The model is born with both flags set, as for no rows; this gives it the state expected after
  // Open.
  m.First();
  struct Step {
    char op;  // F first, L last, M move by arg
    int arg;
  };
  // With 10 rows the positions are 1, 2, 4, 3, 9, 9, 6, 0, 0, 9, 9, 0, 0, 4, 9, 7, 0, 7. The moves
  // by 100 are cut off at an end, and the single steps after them are refused there.
  const std::vector<Step> steps = {{'M', 1},  {'M', 1}, {'M', 2},  {'M', -1}, {'M', 100}, {'M', 1},
                                   {'M', -3}, {'F', 0}, {'M', -1}, {'L', 0},  {'M', 1},   {'M', -100},
                                   {'M', -1}, {'M', 4}, {'L', 0},  {'M', -2}, {'F', 0},   {'M', 7}};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& s = steps[i];
    if (s.op == 'F') {
      ds.First();
      m.First();
    } else if (s.op == 'L') {
      ds.Last();
      m.Last();
    } else {
      EXPECT_EQ(ds.MoveBy(s.arg), m.MoveBy(s.arg));
    }
    EXPECT_EQ(ds.Bof(), m.bof);
    EXPECT_EQ(ds.Eof(), m.eof);
    EXPECT_EQ(ds.IsEmpty(), n == 0);
    ExpectRing(ds, {&grid, &pair}, n, m.pos);
  }
}

// Covers no rows, fewer rows than buffers, a ring widened by the two-row link, and tables longer
// than the ring, where it has to scroll.
INSTANTIATE_TEST_SUITE_P(Rows, Navigation,
                         ::testing::Values(NavCase{0, 1}, NavCase{1, 1}, NavCase{1, 4}, NavCase{3, 5}, NavCase{10, 1},
                                           NavCase{10, 3}, NavCase{10, 4}, NavCase{10, 5}, NavCase{40, 5}));

TEST(Ring, ANarrowLinkKeepsItsRowsOnTheirRecordsWhileScrolling) {
  MemDataSet ds(12);
  TDataSource source;
  source.SetDataSet(&ds);
  std::vector<std::string> log;
  RecordingLink grid(log, 5), pair(log, 2);
  grid.SetDataSource(&source);
  pair.SetDataSource(&source);
  ds.Open();
  // A two-row view moves only when the active record would leave it.
  int top = 0, pos = 0;
  for (int d : {1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, 1, 1, -1, -1, -1, -1, -1}) {
    ds.MoveBy(d);
    pos += d;
    // Shifts top by the least that keeps pos at top or top + 1: going from 7 to 6 leaves top at 6,
    // and the next step, to 5, brings it down to 5.
    top = std::clamp(top, pos - 1, pos);
    const int32_t active = ds.ActiveRecord();
    ds.SetActiveRecordIndex(active - pair.ActiveRecord());
    const int shownTop = ds.Qty();
    ds.SetActiveRecordIndex(active);
    ASSERT_EQ(shownTop, top) << "at " << pos;
    ASSERT_EQ(ds.Qty(), pos);
  }
}

TEST(Ring, GrowsAndShrinksWithItsLinks) {
  MemDataSet ds(10);
  TDataSource source;
  source.SetDataSet(&ds);
  std::vector<std::string> log;
  RecordingLink grid(log, 1);
  grid.SetDataSource(&source);
  ds.Open();
  ds.MoveBy(6);
  // Widened while on row 6, the ring must take in neighbouring rows without moving the cursor.
  grid.SetBufferCount(4);
  ExpectRing(ds, {&grid}, 10, 6);
  EXPECT_EQ(ds.RecordBufferCount(), 4);
  grid.SetBufferCount(2);
  ExpectRing(ds, {&grid}, 10, 6);
  grid.SetDataSource(nullptr);
  // One buffer stays for the active row even when no link is left.
  EXPECT_EQ(ds.BufferCount(), 1);
  ExpectRing(ds, {}, 10, 6);
  EXPECT_EQ(ds.liveBuffers, 1 + 1 + 1);  // ring, scratch, calculation buffer
}

struct ResyncCase {
  int rows, ringRows, target, active;  // active: the target's buffer after a centred resync
};

class CentredResync : public ::testing::TestWithParam<ResyncCase> {};

TEST_P(CentredResync, PutsTheRecordInTheMiddleOfTheRing) {
  const auto [n, ringRows, target, active] = GetParam();
  MemDataSet ds(n);
  TDataSource source;
  source.SetDataSet(&ds);
  std::vector<std::string> log;
  RecordingLink grid(log, ringRows);
  grid.SetDataSource(&source);
  ds.Open();
  ds.GotoBookmark(MemDataSet::MarkOf(target));
  EXPECT_EQ(ds.Qty(), target);
  EXPECT_EQ(ds.ActiveRecord(), active);
  ExpectRing(ds, {&grid}, n, target);
}

// The target goes to buffer (ringRows - 1) / 2, rounded down, unless an end of the table is too
// near. Row 5 in a ring of 5 gets buffer 2, in a ring of 4 buffer 1. For row 8 of 10 the ring can
// start no later than row 5, so the target lands in buffer 3.
INSTANTIATE_TEST_SUITE_P(Cases, CentredResync,
                         ::testing::Values(ResyncCase{10, 5, 0, 0}, ResyncCase{10, 5, 1, 1}, ResyncCase{10, 5, 5, 2},
                                           ResyncCase{10, 5, 8, 3}, ResyncCase{10, 5, 9, 4}, ResyncCase{3, 5, 1, 1},
                                           ResyncCase{10, 4, 5, 1}, ResyncCase{10, 1, 7, 0}));

TEST(Resync, WithoutOptionsKeepsTheActiveIndexAndExactFailsOnAFilteredRecord) {
  MemDataSet ds(10);
  TDataSource source;
  source.SetDataSet(&ds);
  std::vector<std::string> log;
  RecordingLink grid(log, 5);
  grid.SetDataSource(&source);
  ds.Open();
  ds.MoveBy(3);
  ds.Refresh();
  // A centred resync would put row 3 in buffer 2, so index 3 shows that Refresh kept the place.
  EXPECT_EQ(ds.ActiveRecord(), 3);
  EXPECT_EQ(ds.Qty(), 3);
  ds.OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("QTY").AsInteger() != 3; };
  ds.SetFiltered(true);
  ds.SetFiltered(false);
  // Leaves row 0, so that the Qty of 0 below can only come from the refetch.
  ds.MoveBy(3);
  ds.SetFiltered(true);  // refetches from the first record
  EXPECT_EQ(ds.Qty(), 0);
  EXPECT_THROW(ds.GotoBookmark(MemDataSet::MarkOf(3)), EDatabaseError);
}

TEST(Bookmarks, MarkFindCompareAndCheck) {
  MemDataSet ds(6);
  ds.Open();
  ds.MoveBy(3);
  const TBookmark mark = ds.GetBookmark();
  EXPECT_EQ(mark, MemDataSet::MarkOf(3));
  ds.Last();
  int scrolls = 0;
  // Hooked up after Last, so that only the scroll of GotoBookmark is counted.
  ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
  ds.GotoBookmark(mark);
  EXPECT_EQ(ds.Qty(), 3);
  EXPECT_EQ(scrolls, 1);
  EXPECT_FALSE(ds.Bof() || ds.Eof());

  struct Compare {
    TBookmark a, b;
    int32_t expected;
  };
  // An empty mark sorts before a filled one and equals another empty one. The pair 256 and 255
  // catches a comparison that starts at the low byte, which is 0 in the first and 255 in the
  // second.
  for (const Compare& c : std::vector<Compare>{{{}, {}, 0},
                                               {{}, {1}, -1},
                                               {{1}, {}, 1},
                                               {MemDataSet::MarkOf(9), MemDataSet::MarkOf(10), -1},
                                               {MemDataSet::MarkOf(256), MemDataSet::MarkOf(255), 1},
                                               {MemDataSet::MarkOf(4), MemDataSet::MarkOf(4), 0}})
    EXPECT_EQ(ds.CompareBookmarks(c.a, c.b), c.expected);
  EXPECT_TRUE(ds.BookmarkValid(mark));
  EXPECT_FALSE(ds.BookmarkValid({}));
  EXPECT_FALSE(ds.BookmarkValid({0, 0, 3}));

  MemDataSet empty;
  empty.Open();
  EXPECT_TRUE(empty.GetBookmark().empty());
  empty.GotoBookmark({});  // nothing to go to
  EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
}  // namespace cvdb::test
