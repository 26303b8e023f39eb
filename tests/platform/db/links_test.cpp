#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform/db/memdataset.h"

namespace cvdb::test {
namespace {

struct Held {
  const char* name;
  std::function<void(TDataSet&)> whileDisabled;
  const char* events;       // what the link hears while disabled
  const char* afterEnable;  // and when the last EnableControls comes
};

class DisabledControls : public ::testing::TestWithParam<Held> {};

TEST_P(DisabledControls, HearOnlyStateChangesUntilEnabledAgain) {
  const Held& h = GetParam();
  MemDataSet ds(5);
  TDataSource source;
  source.SetDataSet(&ds);
  std::vector<std::string> log;
  RecordingLink link(log, 2);
  link.SetDataSource(&source);
  ds.Open();
  log.clear();
  ds.DisableControls();
  ds.DisableControls();
  h.whileDisabled(ds);
  EXPECT_EQ(Joined(log), h.events);
  log.clear();
  ds.EnableControls();
  EXPECT_TRUE(ds.ControlsDisabled());
  EXPECT_TRUE(log.empty());
  ds.EnableControls();
  EXPECT_FALSE(ds.ControlsDisabled());
  EXPECT_EQ(Joined(log), h.afterEnable);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisabledControls,
                         ::testing::Values(Held{"Nothing", [](TDataSet&) {}, "", ""},
                                           Held{"Scrolling",
                                                [](TDataSet& ds) {
                                                  ds.Next();
                                                  ds.Last();
                                                },
                                                "", "link:DataSetChanged"},
                                           Held{"Editing",
                                                [](TDataSet& ds) {
                                                  ds.Edit();
                                                  ds.FieldByName("NAME").SetAsString("X");
                                                  ds.Post();
                                                },
                                                "link:EditingChanged link:EditingChanged", "link:DataSetChanged"},
                                           Held{"Layout",
                                                [](TDataSet& ds) {
                                                  ds.DataEvent(TDataEvent::LayoutChange, 0);
                                                  ds.Next();
                                                },
                                                "", "link:LayoutChanged"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A single-value control as a test double: it shows the field's text and
// hands back what was typed.
struct EditBox {
  TFieldDataLink link;
  std::string text, typed;
  int shown = 0, activeChanges = 0, editingChanges = 0;
  int echoes = 0;  // repaints caused by the control's own write
  explicit EditBox(TDataSource& source, const char* field) {
    link.OnDataChange = [this] {
      ++shown;
      text = link.Field() != nullptr ? link.Field()->AsString() : "";
    };
    link.OnUpdateData = [this] {
      const int before = shown;
      link.Field()->SetAsString(typed);
      echoes += shown - before;
    };
    link.OnActiveChange = [this] { ++activeChanges; };
    link.OnEditingChange = [this] { ++editingChanges; };
    link.SetFieldName(field);
    link.SetDataSource(&source);
  }
  void Type(const std::string& t) {
    ASSERT_TRUE(link.Edit());
    typed = t;
    link.Modified();
  }
};

TEST(FieldDataLink, ShowsItsFieldAndHandsBackWhatWasTyped) {
  MemDataSet ds(3);
  TDataSource source;
  source.SetDataSet(&ds);
  EditBox name(source, "name"), qty(source, "QTY");
  EXPECT_EQ(name.link.Field(), nullptr);
  ds.Open();
  EXPECT_EQ(name.activeChanges, 1);
  ASSERT_EQ(name.link.Field(), &ds.FieldByName("NAME"));
  EXPECT_EQ(name.text, "R0");
  ds.Next();
  EXPECT_EQ(name.text, "R1");

  name.Type("Zed");
  EXPECT_EQ(ds.State(), TDataSetState::Edit);
  EXPECT_EQ(name.editingChanges, 1);
  const int nameShown = name.shown, qtyShown = qty.shown;
  ds.FieldByName("QTY").SetAsInteger(7);  // another field: only its own control repaints
  EXPECT_EQ(name.shown, nameShown);
  EXPECT_EQ(qty.shown, qtyShown + 1);
  EXPECT_EQ(qty.text, "7");
  EXPECT_TRUE(name.link.IsModified());

  ds.Post();
  EXPECT_EQ(name.echoes, 0);
  EXPECT_EQ(ds.rows[1].name, "Zed");
  EXPECT_EQ(*ds.rows[1].qty, 7);
  EXPECT_FALSE(name.link.IsModified());
  EXPECT_EQ(name.text, "Zed");
  EXPECT_EQ(name.editingChanges, 2);

  name.Type("Lost");
  name.link.Reset();  // the user pressed Escape
  EXPECT_FALSE(name.link.IsModified());
  ds.Post();
  EXPECT_EQ(ds.rows[1].name, "Zed");

  ds.Close();
  EXPECT_EQ(name.activeChanges, 2);
  EXPECT_EQ(name.link.Field(), nullptr);
  EXPECT_EQ(name.text, "");
}

TEST(FieldDataLink, CannotEditAReadOnlyFieldOrDataset) {
  MemDataSet ds(2);
  TDataSource source;
  source.SetDataSet(&ds);
  EditBox name(source, "NAME");
  ds.Open();
  ds.FieldByName("NAME").ReadOnly = true;
  EXPECT_FALSE(name.link.CanModify());
  EXPECT_FALSE(name.link.Edit());
  ds.FieldByName("NAME").ReadOnly = false;
  ds.readOnly = true;
  EXPECT_FALSE(name.link.Edit());
  ds.readOnly = false;
  source.AutoEdit = false;
  EXPECT_FALSE(name.link.Edit());
  EXPECT_EQ(ds.State(), TDataSetState::Browse);
  source.AutoEdit = true;
  EXPECT_TRUE(name.link.Edit());
}

TEST(DataSource, TellsItsHandlersAndLetsGoOfItsPartners) {
  auto ds = std::make_unique<MemDataSet>(2);
  auto source = std::make_unique<TDataSource>();
  std::vector<std::string> log;
  source->OnStateChange = [&](TDataSource& s) { log.push_back("state " + std::to_string(int(s.State()))); };
  source->OnDataChange = [&](TDataSource&, TField* f) { log.push_back(f ? "data " + f->FieldName : "data"); };
  source->SetDataSet(ds.get());
  RecordingLink link(log);
  link.SetDataSource(source.get());
  ds->Open();
  ds->Edit();
  ds->FieldByName("QTY").SetAsInteger(3);
  source->SetEnabled(false);
  ds->Next();  // not heard
  source->SetEnabled(true);
  EXPECT_EQ(Joined(log),
            "link:ActiveChanged state 1 data link:CheckBrowseMode link:EditingChanged state 2 link:RecordChanged(*) "
            "data link:RecordChanged(QTY) data QTY link:ActiveChanged link:EditingChanged state 0 "
            "link:ActiveChanged state 1 data");
  ds.reset();  // the source and the link stay usable
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  source.reset();
  EXPECT_EQ(link.DataSource(), nullptr);
}

}  // namespace
}  // namespace cvdb::test
