// The data-aware edit box and memo over a real table: what they show, the
// first keystroke's edit mode, the limit in stored bytes, refused edits and
// handing the text back when the record is written.
#include <QTimer>

#include "dataset/corvanedataset.h"
#include "dataset/tablecreator.h"
#include "engine/storage/diskfile.h"
#include "engine/table/tablehandler.h"
#include "platform/ui/application.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/enginehooks.h"
#include "tests/platform/ui/ui_testing.h"
#include "tests/support/testing.h"

using cvdb::TDataSetState;
using cvui::InstallEngineHooks;
using cvui::PumpEngineEvents;
using cvui::RemoveEngineHooks;
using cvui::ShowEngineError;
using cvui::TApplication;
using cvui::TDBEdit;
using cvui::TDBMemo;
using cvui::TMessageDlgRequest;
using cvui::TModalResult;
using cvui::TMsgDlgBtn;
using cvui::TMsgDlgButtons;
using cvui::TMsgDlgType;
using cvui::TScopedMessageDlgHook;

namespace {

// Contents of one record; Notes uses the carriage return and line feed pairs that the table
// stores.
struct Row {
  const char* Name;
  const char* Notes;
};

// T.DBF with NAME (5 characters) and the memo NOTES, open, on its first row.
class Table {
 public:
  explicit Table(std::initializer_list<Row> rows) {
    ds.SetDatabaseName(dir.Path());
    ds.SetTableName("T.DBF");
    ds.SetLockProtocol(TcvLokProtocol::DB4Lock);
    TCreateCorvaneDataSet creator;
    creator.AutoOverwrite = true;
    creator.DBFTable = &ds;
    creator.DBFType = TcvDBFTypes::DBaseIV;
    creator.SetCreateFields({"NAME;C;5;0", "NOTES;M;10;0"});
    // ASSERT returns from its function and cannot be used in a constructor, so a failure is only
    // recorded here.
    EXPECT_TRUE(creator.CreateTable());
    for (const Row& row : rows) {
      ds.Append();
      ds.FieldByName("NAME").SetAsString(row.Name);
      ds.FieldByName("NOTES").SetAsString(row.Notes);
      ds.Post();
    }
    // Appending leaves the cursor on the last new row, and the tests expect to start on the first.
    ds.First();
    source.SetDataSet(&ds);
  }
  std::string Name() const { return ds.FieldByName("NAME").AsString(); }
  std::string Notes() const { return ds.FieldByName("NOTES").AsString(); }

  // Members are destroyed in reverse order: the source goes first, then the data set, and the
  // directory that holds its files last.
  cvtest::TempDir dir;
  TCorvaneDataSet ds;
  cvdb::TDataSource source;
};

// Binds an edit box and a memo to one source, so both follow the same record. The table is
// declared before the controls and therefore outlives them, which they need because they refer to
// its source.
class DBEdit : public ::testing::Test {
 protected:
  DBEdit() {
    edit.SetDataSource(&table.source);
    edit.SetDataField("NAME");
    memo.SetDataSource(&table.source);
    memo.SetDataField("NOTES");
    edit.show();
    memo.show();
  }

  Table table{{"Ann", "one\r\ntwo"}, {"Bob", ""}};
  TDBEdit edit;
  TDBMemo memo;
};

}  // namespace

TEST_F(DBEdit, ShowsTheFieldAndFollowsTheCursor) {
  EXPECT_EQ(edit.text(), "Ann");
  EXPECT_EQ(edit.DataField(), "NAME");
  EXPECT_EQ(edit.property("DataField").toString(), "NAME");
  // The limit comes from the field's width in the table, not from a setting on the control.
  EXPECT_EQ(edit.MaxStoredBytes(), 5);
  // The stored line end of two characters is shown as a single newline.
  EXPECT_EQ(memo.toPlainText(), "one\ntwo");
  EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  table.ds.Next();
  EXPECT_EQ(edit.text(), "Bob");
  EXPECT_EQ(memo.toPlainText(), "");
  // Closing has to empty the control and drop its field, so that it does not keep a pointer to one
  // that is no longer open.
  table.ds.Close();
  EXPECT_EQ(edit.text(), "");
  EXPECT_EQ(edit.Field(), nullptr);
}

TEST_F(DBEdit, NavigationKeysLeaveTheDatasetBrowsing) {
  // These keys move the cursor without changing text, so they must not open the record for
  // editing, which would also lock it.
  for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End}) QTest::keyClick(&edit, key);
  QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);  // copy
  EXPECT_EQ(table.ds.State(), TDataSetState::Browse);
}

TEST_F(DBEdit, TheFirstKeystrokeEditsAndTheTextIsWrittenWithTheRecord) {
  // Puts the cursor behind the text without selecting it; the typed letter would otherwise land
  // elsewhere or replace the name.
  edit.end(false);
  QTest::keyClick(&edit, 'y');
  EXPECT_EQ(table.ds.State(), TDataSetState::Edit);
  EXPECT_EQ(edit.text(), "Anny");
  EXPECT_EQ(table.Name(), "Ann");  // not before the record is written
  // Posting fetches the pending text from the control before the record is written.
  table.ds.Post();
  EXPECT_EQ(table.Name(), "Anny");
  EXPECT_EQ(edit.text(), "Anny");
}

TEST_F(DBEdit, TypingStopsAtTheFieldsLengthInStoredBytes) {
  struct Case {
    const char* Typed;
    const char* Shown;
  };
  // Each case starts from the 3 bytes of Ann and has room for 2 more. The accented pair fits,
  // although it takes 4 bytes in UTF-8, because the count is made in the table's code page.
  const Case cases[] = {
      {"ie", "Annie"},
      {"iex", "Annie"},                             // the sixth byte is refused
      {"\xC3\xA9\xC3\xA8", "Ann\xC3\xA9\xC3\xA8"},  // é and è: one byte each in the table
      {"\xE2\x82\xAC", "Ann"},                      // € has no byte in code page 437
  };
  for (const Case& c : cases) {
    edit.end(false);
    uitest::TypeText(&edit, QString::fromUtf8(c.Typed));
    EXPECT_EQ(edit.text(), QString::fromUtf8(c.Shown)) << c.Typed;
    // Brings back the stored name, so that no case builds on the text of the one before.
    table.ds.Cancel();
    EXPECT_EQ(edit.text(), "Ann");
  }
  EXPECT_EQ(edit.StoredLength(QString::fromUtf8("\xC3\xA9")), 1);
  // -1 stands for text that cannot be stored at all and must not be mistaken for a length.
  EXPECT_EQ(edit.StoredLength(QString::fromUtf8("\xE2\x82\xAC")), -1);
}

TEST_F(DBEdit, ARefusedEditUndoesTheKeystroke) {
  struct Case {
    const char* What;
    std::function<void(Table&, TDBEdit&)> Set;
  };
  const Case cases[] = {
      {"no automatic edit", [](Table& t, TDBEdit&) { t.source.AutoEdit = false; }},
      {"read-only dataset",
       [](Table& t, TDBEdit&) {
         // The flag is changed while the data set is closed and takes effect with the new Open.
         t.ds.Close();
         t.ds.SetReadOnly(true);
         t.ds.Open();
       }},
      {"no such field", [](Table&, TDBEdit& e) { e.SetDataField("NOPE"); }},
      {"closed dataset", [](Table& t, TDBEdit&) { t.ds.Close(); }},
  };
  for (const Case& c : cases) {
    // A fresh table and control for each case, since the settings would otherwise carry over.
    Table t{{"Ann", ""}};
    TDBEdit e;
    e.SetDataSource(&t.source);
    e.SetDataField("NAME");
    c.Set(t, e);
    // Read after the case is set up, because closing the data set or naming an unknown field may
    // change what is shown.
    const QString before = e.text();
    QTest::keyClick(&e, 'x');
    // Deleting has to be refused like typing, as it changes the text too.
    QTest::keyClick(&e, Qt::Key_Backspace);
    EXPECT_EQ(e.text(), before) << c.What;
    EXPECT_NE(t.ds.State(), TDataSetState::Edit) << c.What;
  }
}

TEST_F(DBEdit, EscShowsTheFieldAgain) {
  QTest::keyClicks(&edit, "x");
  QTest::keyClick(&edit, Qt::Key_Escape);
  EXPECT_EQ(edit.text(), "Ann");
  // Posting after Esc shows that the typed letter was really dropped and not just hidden from
  // view.
  table.ds.Post();
  EXPECT_EQ(table.Name(), "Ann");
}

TEST_F(DBEdit, ALockedRecordIsReportedWhileTheWindowKeepsRunning) {
  // The hooks for this test only, and a wait of one to two seconds: long
  // enough to see the timer run.
  struct Settings {
    // Stores the old retry time and sets one second in a single step. The destructor puts it back
    // even when an ASSERT leaves the test early.
    uint16_t Retry = std::exchange(cvLockRetrySeconds, 1);
    Settings() { InstallEngineHooks(); }
    ~Settings() {
      cvLockRetrySeconds = Retry;
      RemoveEngineHooks();
    }
  } settings;
  // Another object of this process holds the record, as another program would.
  TcvTableHandler other(table.dir.File("T.DBF"), cvfs::fmReadWrite | cvfs::fmShareDenyNone);
  ASSERT_TRUE(other.OpenTable());
  // Both sides need the same protocol, or their locks would not collide.
  other.SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
  // The record on which the edit box stands.
  ASSERT_TRUE(other.GoTo(1));
  ASSERT_TRUE(other.LockRecord());
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  std::vector<TMessageDlgRequest> asked;
  int ticksAtBox = 0;
  {
    // Takes the place of the box and notes how often the timer had fired by then. It covers the
    // first keystroke only.
    TScopedMessageDlgHook hook([&](const TMessageDlgRequest& request) {
      asked.push_back(request);
      ticksAtBox = ticks;
      return TModalResult::OK;
    });
    // Does not return until the wait for the lock is over and the box has been answered.
    QTest::keyClick(&edit, 'x');
  }
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Text, "Record is locked by another user");
  EXPECT_EQ(asked[0].Type, TMsgDlgType::Error);
  // At 10 milliseconds a tick, a wait of one second allows about 100; asking for more than 20
  // leaves room for a slow machine.
  EXPECT_GT(ticksAtBox, 20);  // the timer ran while the engine waited
  EXPECT_EQ(edit.text(), "Ann");
  EXPECT_EQ(table.ds.State(), TDataSetState::Browse);
  other.ReleaseLock();
  // The same key now works, so the refusal left neither the control nor the data set in a blocked
  // state.
  QTest::keyClick(&edit, 'x');
  EXPECT_EQ(table.ds.State(), TDataSetState::Edit);
}

TEST_F(DBEdit, TheMemoEditsOnItsFirstKeystrokeAndKeepsDosLineEnds) {
  memo.moveCursor(QTextCursor::End);
  // Return alone starts the edit; its newline is turned into the stored pair when the record is
  // posted.
  QTest::keyClick(&memo, Qt::Key_Return);
  QTest::keyClicks(&memo, "three");
  EXPECT_EQ(table.ds.State(), TDataSetState::Edit);
  table.ds.Post();
  EXPECT_EQ(table.Notes(), "one\r\ntwo\r\nthree");
  EXPECT_EQ(memo.toPlainText(), "one\ntwo\nthree");
}

TEST_F(DBEdit, TheMemoIsRefusedLikeTheEditBoxAndEscResetsIt) {
  table.source.AutoEdit = false;
  QTest::keyClicks(&memo, "x");
  EXPECT_EQ(memo.toPlainText(), "one\ntwo");
  // Switching AutoEdit back on is enough; the memo need not be bound again after a refusal.
  table.source.AutoEdit = true;
  QTest::keyClicks(&memo, "x");
  EXPECT_EQ(table.ds.State(), TDataSetState::Edit);
  QTest::keyClick(&memo, Qt::Key_Escape);
  EXPECT_EQ(memo.toPlainText(), "one\ntwo");
  table.ds.Post();
  // Esc withdrew the change, so Post leaves the stored line ends as they were.
  EXPECT_EQ(table.Notes(), "one\r\ntwo");
}

TEST(EngineHooks, TheApplicationInstallsThePumpAndTheErrorBox) {
  {
    int argc = 0;
    TApplication application(argc, nullptr);
    EXPECT_EQ(cvfs::PumpHook, &PumpEngineEvents);
    EXPECT_EQ(cverrors::ErrorBoxHook, &ShowEngineError);
    uitest::MessageAnswers answers({TModalResult::OK});
    // Called directly, as the engine would do; the text must arrive unchanged, with one OK button.
    cverrors::ErrorBoxHook("Corvane Error 5, SubCode 1107, CARDECK.DBF");
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].Text, "Corvane Error 5, SubCode 1107, CARDECK.DBF");
    EXPECT_EQ(answers.Asked()[0].Type, TMsgDlgType::Error);
    EXPECT_EQ(answers.Asked()[0].Buttons, TMsgDlgButtons(TMsgDlgBtn::OK));
    EXPECT_EQ(answers.Asked()[0].Caption, "Cardeck");
  }
  // Checked after the block, because the hooks must be gone once the application is destroyed and
  // its functions can no longer serve.
  EXPECT_EQ(cvfs::PumpHook, nullptr);
  EXPECT_EQ(cverrors::ErrorBoxHook, nullptr);
}

TEST(EngineHooks, ThePumpMakesOnePassEvenWithAZeroIntervalTimer) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  // Such a timer is due again on every pass, so the queue never runs dry.
  timer.start(0);
  // "Nothing more" at once, or the engine's PumpAll would never return.
  EXPECT_FALSE(PumpEngineEvents());
  // Shows that the single pass did deliver events and did not merely return false.
  EXPECT_GE(ticks, 1);
}
