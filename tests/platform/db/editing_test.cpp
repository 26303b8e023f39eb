#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform/db/memdataset.h"

namespace cvdb::test {
namespace {

// A dataset of three rows standing on R1, with a one-row link and every
// event recorded in ds.log.
struct Fixture {
  MemDataSet ds{3};
  TDataSource source;
  RecordingLink link{ds.log};
  Fixture() {
    source.SetDataSet(&ds);
    link.SetDataSource(&source);
    ds.Record();
    ds.Open();
    ds.Next();
    ds.log.clear();
  }
  void SetName(const std::string& name) { ds.FieldByName("NAME").SetAsString(name); }
};

struct Scenario {
  const char* name;
  std::function<void(Fixture&)> act;
  const char* events;
  std::vector<std::string> rows;  // NAME of every row afterwards
  const char* current;            // NAME of the active record afterwards
};

class EditCycle : public ::testing::TestWithParam<Scenario> {};

TEST_P(EditCycle, FiresItsEventsInOrderAndStoresWhatItShould) {
  const Scenario& s = GetParam();
  Fixture f;
  s.act(f);
  EXPECT_EQ(Joined(f.ds.log), s.events);
  EXPECT_EQ(f.ds.Names(), s.rows);
  EXPECT_EQ(f.ds.State(), TDataSetState::Browse);
  EXPECT_FALSE(f.ds.Modified());
  EXPECT_EQ(f.ds.Name(), s.current);
}

#define OPEN_EDIT "link:CheckBrowseMode BeforeEdit InternalEdit link:EditingChanged link:RecordChanged(*) AfterEdit"
#define OPEN_INSERT                                                                                \
  "link:CheckBrowseMode BeforeInsert BeforeScroll InternalInsert link:EditingChanged OnNewRecord " \
  "link:DataSetChanged AfterInsert AfterScroll"
#define POST \
  "link:UpdateData link:CheckBrowseMode BeforePost InternalPost link:EditingChanged link:DataSetChanged AfterPost"

const Scenario kScenarios[] = {
    {"EditPost",
     [](Fixture& f) {
       f.ds.Edit();
       f.SetName("X");
       f.ds.Post();
     },
     OPEN_EDIT " link:RecordChanged(NAME) " POST,
     {"R0", "X", "R2"},
     "X"},
    {"EditCancel",
     [](Fixture& f) {
       f.ds.Edit();
       f.SetName("X");
       f.ds.Cancel();
     },
     OPEN_EDIT " link:RecordChanged(NAME) link:CheckBrowseMode BeforeCancel InternalCancel link:EditingChanged "
               "link:DataSetChanged AfterCancel",
     {"R0", "R1", "R2"},
     "R1"},
    {"InsertPost",
     [](Fixture& f) {
       f.ds.Insert();
       f.SetName("X");
       f.ds.Post();
     },
     OPEN_INSERT " link:RecordChanged(NAME) " POST,
     {"R0", "R1", "R2", "X"},
     "X"},
    {"AppendCancel",
     [](Fixture& f) {
       f.ds.Append();
       f.SetName("X");
       f.ds.Cancel();
     },
     OPEN_INSERT " link:RecordChanged(NAME) link:CheckBrowseMode BeforeCancel BeforeScroll InternalCancel "
                 "link:EditingChanged link:DataSetChanged AfterCancel AfterScroll",
     {"R0", "R1", "R2"},
     "R2"},
    {"Delete",
     [](Fixture& f) { f.ds.Delete(); },
     "link:CheckBrowseMode BeforeDelete BeforeScroll InternalDelete link:DataSetChanged AfterDelete AfterScroll",
     {"R0", "R2"},
     "R2"},
    {"DeleteInsertCancels",
     [](Fixture& f) {
       f.ds.Insert();
       f.ds.log.clear();
       f.ds.Delete();
     },
     "link:CheckBrowseMode BeforeCancel BeforeScroll InternalCancel link:EditingChanged link:DataSetChanged "
     "AfterCancel AfterScroll",
     {"R0", "R1", "R2"},
     "R1"},
    {"NextPostsAChange",
     [](Fixture& f) {
       f.ds.Edit();
       f.SetName("X");
       f.ds.Next();
     },
     OPEN_EDIT " link:RecordChanged(NAME) link:CheckBrowseMode link:UpdateData " POST
               " BeforeScroll link:DataSetScrolled(1) AfterScroll",
     {"R0", "X", "R2"},
     "R2"},
    {"NextCancelsNoChange",
     [](Fixture& f) {
       f.ds.Edit();
       f.ds.Next();
     },
     OPEN_EDIT " link:CheckBrowseMode link:UpdateData link:CheckBrowseMode BeforeCancel InternalCancel "
               "link:EditingChanged link:DataSetChanged AfterCancel BeforeScroll link:DataSetScrolled(1) AfterScroll",
     {"R0", "R1", "R2"},
     "R2"},
};

INSTANTIATE_TEST_SUITE_P(Cycles, EditCycle, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Editing, AnInsertStandsBeforeTheActiveRecordInTheRing) {
  MemDataSet ds(6);
  TDataSource source;
  source.SetDataSet(&ds);
  std::vector<std::string> log;
  RecordingLink grid(log, 4);
  grid.SetDataSource(&source);
  ds.Open();
  ds.MoveBy(2);
  ds.Insert();
  std::vector<std::string> shown;
  const int32_t active = ds.ActiveRecord();
  for (int32_t i = 0; i < ds.RecordBufferCount(); ++i) {
    ds.SetActiveRecordIndex(i);
    shown.push_back(ds.Name());
  }
  ds.SetActiveRecordIndex(active);
  EXPECT_EQ(shown, (std::vector<std::string>{"R0", "R1", "", "R2"}));
  EXPECT_EQ(active, 2);
  ds.Cancel();
  EXPECT_EQ(ds.Name(), "R2");
}

TEST(Editing, EditOnAnEmptyDatasetInsertsAndAReadOnlyOneRefuses) {
  MemDataSet empty;
  empty.Open();
  empty.Edit();
  EXPECT_EQ(empty.State(), TDataSetState::Insert);

  MemDataSet ro(2);
  ro.readOnly = true;
  ro.Open();
  for (auto op : {&TDataSet::Edit, &TDataSet::Insert, &TDataSet::Append}) {
    try {
      (ro.*op)();
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.what(), std::string(SDataSetReadOnly));
    }
    EXPECT_EQ(ro.State(), TDataSetState::Browse);
  }
  try {
    ro.Post();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.what(), std::string(SNotEditing));
  }
  MemDataSet none;
  none.Open();
  EXPECT_THROW(none.Delete(), EDatabaseError);
}

struct PostFailure {
  TDataAction action;
  int failures;      // InternalPost calls that throw
  bool throwsAbort;  // else: a database error, or (Retry) none
};

class FailingPost : public ::testing::TestWithParam<PostFailure> {};

TEST_P(FailingPost, KeepsTheEditOrRetries) {
  const auto [action, failures, throwsAbort] = GetParam();
  Fixture f;
  int asked = 0;
  f.ds.OnPostError = [&](TDataSet&, EDatabaseError& e, TDataAction& a) {
    EXPECT_STREQ(e.what(), "disk full");
    ++asked;
    a = action;
  };
  f.ds.Edit();
  f.SetName("X");
  f.ds.failPost = failures;
  if (action == TDataAction::Retry) {
    f.ds.Post();
    EXPECT_EQ(asked, failures);
    EXPECT_EQ(f.ds.Names(), (std::vector<std::string>{"R0", "X", "R2"}));
    return;
  }
  if (throwsAbort)
    EXPECT_THROW(f.ds.Post(), EAbort);
  else
    EXPECT_THROW(f.ds.Post(), EDatabaseError);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(f.ds.State(), TDataSetState::Edit);
  EXPECT_TRUE(f.ds.Modified());
  EXPECT_EQ(f.ds.Name(), "X");
  EXPECT_EQ(f.ds.Names(), (std::vector<std::string>{"R0", "R1", "R2"}));
  f.ds.Post();  // the failure has passed
  EXPECT_EQ(f.ds.Names(), (std::vector<std::string>{"R0", "X", "R2"}));
}

INSTANTIATE_TEST_SUITE_P(Actions, FailingPost,
                         ::testing::Values(PostFailure{TDataAction::Fail, 1, false},
                                           PostFailure{TDataAction::Abort, 1, true},
                                           PostFailure{TDataAction::Retry, 2, false}));

class CancelOnUpdate : public ::testing::TestWithParam<std::function<void(TDataSet&)>> {};

TEST_P(CancelOnUpdate, WritesNothingAndRaisesNothing) {
  Fixture f;
  f.source.OnUpdateData = [&](TDataSource&) { f.ds.Cancel(); };
  f.ds.Edit();
  f.SetName("X");
  EXPECT_NO_THROW(GetParam()(f.ds));
  EXPECT_EQ(f.ds.State(), TDataSetState::Browse);
  EXPECT_EQ(f.ds.Names(), (std::vector<std::string>{"R0", "R1", "R2"}));
  for (const std::string& e : f.ds.log) EXPECT_NE(e, "InternalPost");
}

INSTANTIATE_TEST_SUITE_P(Paths, CancelOnUpdate,
                         ::testing::Values([](TDataSet& ds) { ds.Post(); }, [](TDataSet& ds) { ds.CheckBrowseMode(); },
                                           [](TDataSet& ds) { ds.Next(); }));

TEST(Editing, AFailingNewRecordHandlerLeavesTheInsert) {
  Fixture f;
  f.ds.OnNewRecord = [](TDataSet&) { DatabaseError("no defaults"); };
  EXPECT_THROW(f.ds.Insert(), EDatabaseError);
  EXPECT_EQ(f.ds.State(), TDataSetState::Browse);
  EXPECT_EQ(f.ds.Name(), "R1");
  EXPECT_EQ(f.ds.RecordBufferCount(), 1);
}

TEST(Editing, AnEditErrorHandlerMayRetry) {
  // Refuses the first edit only, as a lock held for a moment would.
  struct LockOnce : MemDataSet {
    LockOnce() : MemDataSet(2) {}
    int refusals = 1;
    void InternalEdit() override {
      if (refusals-- > 0) DatabaseError("Record is locked by another user");
      MemDataSet::InternalEdit();
    }
  } ds;
  int asked = 0;
  ds.OnEditError = [&](TDataSet&, EDatabaseError&, TDataAction& a) {
    ++asked;
    a = TDataAction::Retry;
  };
  ds.Open();
  ds.Edit();
  EXPECT_EQ(ds.State(), TDataSetState::Edit);
  EXPECT_EQ(asked, 1);
}

TEST(OpenClose, AFailedOpenLeavesNothingBehind) {
  MemDataSet broken(3);
  broken.failOpen = true;
  EXPECT_THROW(broken.Open(), EDatabaseError);
  EXPECT_FALSE(broken.Active());
  EXPECT_EQ(broken.FieldCount(), 0);
  EXPECT_EQ(broken.liveBuffers, 0);

  MemDataSet missing(3);
  auto field = std::make_unique<TStringField>(5);
  field->FieldName = "MISSING";
  missing.AddField(std::move(field));
  try {
    missing.Open();
    ADD_FAILURE() << "opened";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'MISSING' not found");
  }
  EXPECT_FALSE(missing.Active());
  EXPECT_EQ(missing.FieldCount(), 1);  // the caller's field stays
  EXPECT_EQ(missing.liveBuffers, 0);
  EXPECT_THROW(missing.FieldByName("NAME"), EDatabaseError);
}

TEST(OpenClose, CloseDropsAnEditAndTheDefaultFields) {
  Fixture f;
  f.ds.Edit();
  f.SetName("X");
  f.ds.Close();
  EXPECT_EQ(Joined(f.ds.log), OPEN_EDIT
            " link:RecordChanged(NAME) BeforeClose InternalCancel link:ActiveChanged "
            "link:EditingChanged AfterClose");
  EXPECT_EQ(f.ds.FieldCount(), 0);
  EXPECT_EQ(f.ds.liveBuffers, 0);
  EXPECT_EQ(f.ds.Names(), (std::vector<std::string>{"R0", "R1", "R2"}));
  f.ds.Close();  // closed already: nothing
  EXPECT_THROW(f.ds.First(), EDatabaseError);
  f.ds.Open();
  EXPECT_THROW(f.ds.Open(), EDatabaseError);
  EXPECT_EQ(f.ds.Name(), "R0");
}

TEST(CalcFields, AreFilledForEveryRecordAndFollowEdits) {
  MemDataSet ds(4);
  auto twice = std::make_unique<TIntegerField>();
  twice->FieldName = "TWICE";
  twice->FieldKind = TFieldKind::Calculated;
  auto tag = std::make_unique<TStringField>(6);
  tag->FieldName = "TAG";
  tag->FieldKind = TFieldKind::Calculated;
  TField& t = ds.AddField(std::move(twice));
  ds.AddField(std::move(tag));
  ds.OnCalcFields = [](TDataSet& d) {
    EXPECT_EQ(d.State(), TDataSetState::CalcFields);
    if (d.FieldByName("QTY").IsNull()) return;
    d.FieldByName("TWICE").SetAsInteger(d.FieldByName("QTY").AsInteger() * 2);
    d.FieldByName("TAG").SetAsString("#" + d.FieldByName("NAME").AsString());
  };
  TDataSource source;
  source.SetDataSet(&ds);
  std::vector<std::string> log;
  RecordingLink grid(log, 3);
  grid.SetDataSource(&source);
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 9);
  EXPECT_EQ(&ds.Fields(7), &t);  // the columns come first
  EXPECT_LE(t.FieldNo(), 0);
  EXPECT_EQ(t.Offset(), 0);
  EXPECT_EQ(ds.FieldByName("TAG").Offset(), 5);
  EXPECT_EQ(ds.CalcFieldsSize(), 5 + 7);
  for (int i = 0; i < 4; ++i, ds.Next()) {
    EXPECT_EQ(t.AsInteger(), 2 * i);
    EXPECT_EQ(ds.FieldByName("TAG").AsString(), "#R" + std::to_string(i));
  }
  ds.First();
  ds.Edit();
  ds.FieldByName("QTY").SetAsInteger(21);
  EXPECT_EQ(t.AsInteger(), 42);
  ds.Cancel();
  EXPECT_EQ(t.AsInteger(), 0);
  ds.Append();
  EXPECT_TRUE(t.IsNull());
}

TEST(Filter, ShowsOnlyTheAcceptedRecordsBothWays) {
  MemDataSet ds(10);
  ds.OnFilterRecord = [](TDataSet& d, bool& accept) {
    EXPECT_EQ(d.State(), TDataSetState::Filter);
    accept = d.FieldByName("QTY").AsInteger() % 3 == 0;
  };
  TDataSource source;
  source.SetDataSet(&ds);
  std::vector<std::string> log;
  RecordingLink grid(log, 2);
  grid.SetDataSource(&source);
  ds.Open();
  auto walk = [&](bool forward) {
    std::vector<int32_t> seen;
    forward ? ds.First() : ds.Last();
    while (!(forward ? ds.Eof() : ds.Bof())) {
      seen.push_back(ds.Qty());
      forward ? ds.Next() : ds.Prior();
    }
    return seen;
  };
  EXPECT_EQ(walk(true).size(), 10u);
  ds.SetFiltered(true);
  EXPECT_EQ(ds.Qty(), 0);
  EXPECT_EQ(walk(true), (std::vector<int32_t>{0, 3, 6, 9}));
  EXPECT_EQ(walk(false), (std::vector<int32_t>{9, 6, 3, 0}));
  ds.SetFiltered(false);
  EXPECT_EQ(walk(false).size(), 10u);
}

}  // namespace
}  // namespace cvdb::test
