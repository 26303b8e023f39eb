// The card window sharing its card file with other programs, each a real
// process: this test program started again to run one of the helpers at the
// end (disabled tests, run only when asked for by name).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/project.h"
#include "app/unitabout.h"
#include "app/unitfinder.h"
#include "app/unitmain.h"
#include "engine/storage/diskfile.h"
#include "tests/app/card_folder.h"
#include "tests/platform/ui/ui_testing.h"

extern char** environ;

using apptest::Card;
using apptest::ReadCards;
using cvui::TApplication;
using cvui::TMessageDlgRequest;
using cvui::TModalResult;
using cvui::TMsgDlgBtn;
using cvui::TMsgDlgType;
using cvui::TScopedMessageDlgHook;

namespace {

// This program run again with one helper test, in its own process, its
// standard input and output (and error) piped to us.
class Helper {
 public:
  Helper(const std::string& test, const std::vector<std::string>& env) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw std::runtime_error("no /proc/self/exe");
    self[n] = '\0';
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {self, "--gtest_also_run_disabled_tests", "--gtest_filter=HelperProgram." + test};
    std::vector<std::string> vars = env;
    for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& v : vars) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawn(&pid_, self, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (rc != 0) throw std::runtime_error("posix_spawn");
  }
  ~Helper() {
    if (toChild_ >= 0) close(toChild_);
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(fromChild_);
  }

  // Reads the helper's output until a line equals line (true) or it ends.
  bool WaitFor(const std::string& line) {
    for (std::string got; ReadLine(got);)
      if (got == line) return true;
    return false;
  }
  // Closes its input (the helper's cue to end), reads the rest of its
  // output and answers its exit status.
  int Finish() {
    close(std::exchange(toChild_, -1));
    for (std::string got; ReadLine(got);) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  // Lines it wrote so far that start with prefix, without it.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& l : lines_)
      if (l.rfind(prefix, 0) == 0) found.push_back(l.substr(prefix.size()));
    return found;
  }

 private:
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      pollfd p{fromChild_, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) return false;  // a minute of silence: give up
      char c;
      if (read(fromChild_, &c, 1) != 1) return !line.empty();
      if (c == '\n') break;
      line += c;
    }
    lines_.push_back(line);
    return true;
  }

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  int status_ = -1;
  std::vector<std::string> lines_;
};

// The program as it starts (the application object installs the engine's
// pump and error box), its main window on screen.
class CardWindow {
 public:
  CardWindow() { main.show(); }
  int argc = 0;
  TApplication application{argc, nullptr};
  TCardeckMainForm& main = CreateCardeckForms(application).Main;
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Waits for the end of our input.
void WaitForInputToEnd() {
  for (int c; (c = std::getchar()) != EOF;) {
  }
}

}  // namespace

TEST(Sharing, AnotherProgramsRecordLockIsReportedWhileTheWindowRepaints) {
  apptest::CardFolder folder;
  apptest::WriteCardFile({{"Adams"}, {"Smith", "John"}});
  CardWindow w;
  w.main.ButtonLetters['S' - 'A']->click();
  ASSERT_EQ(w.main.DBEditLastName->text(), "Smith");

  Helper other("DISABLED_HoldCardLock", {"CARDECK_HELPER_DIR=" + folder.Path(), "CARDECK_HELPER_RECORD=2"});
  ASSERT_TRUE(other.WaitFor("LOCKED"));

  // While the engine waits for the lock, the timer asks for repaints and
  // the window paints.
  int paints = 0;
  struct PaintCounter : QObject {
    int* Paints = nullptr;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++*Paints;
      return false;
    }
  } counter;
  counter.Paints = &paints;
  // Paint events reach the window's widgets, whichever needs painting.
  qApp->installEventFilter(&counter);
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { w.main.update(); });
  timer.start(20);
  QCoreApplication::processEvents();
  paints = 0;
  int paintsAtBox = -1;
  std::vector<TMessageDlgRequest> asked;
  const auto started = std::chrono::steady_clock::now();
  {
    TScopedMessageDlgHook hook([&](const TMessageDlgRequest& request) {
      asked.push_back(request);
      paintsAtBox = paints;
      return TModalResult::OK;
    });
    QTest::keyClick(w.main.DBEditFirstName, 'x');
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Text, "Record is locked by another user");
  EXPECT_EQ(asked[0].Type, TMsgDlgType::Error);
  EXPECT_GE(waited, std::chrono::seconds(cvLockRetrySeconds));
  EXPECT_GT(paintsAtBox, 10) << "the window did not repaint while the engine waited";
  EXPECT_EQ(w.main.DBEditFirstName->text(), "John");
  EXPECT_EQ(w.main.TableCardeck.State(), cvdb::TDataSetState::Browse);

  EXPECT_EQ(other.Finish(), 0);
  QTest::keyClick(w.main.DBEditFirstName, 'x');
  EXPECT_EQ(w.main.TableCardeck.State(), cvdb::TDataSetState::Edit);
  EXPECT_EQ(w.main.DBEditFirstName->text(), "Johnx");
}

TEST(Sharing, ASecondCardeckOnTheSameFolderReportsInBoxesAndLosesNoCard) {
  apptest::CardFolder folder;
  apptest::WriteCardFile({{"Adams"}, {"Baker", "Bo"}, {"Smith", "John"}, {"Gone", "", "", true}});
  {
    CardWindow w;
    w.main.ButtonLetters['S' - 'A']->click();
    w.main.DBEditFirstName->setFocus();
    QTest::keyClick(w.main.DBEditFirstName, Qt::Key_End);
    QTest::keyClicks(w.main.DBEditFirstName, "ny");
    ASSERT_EQ(w.main.TableCardeck.State(), cvdb::TDataSetState::Edit);

    Helper second("DISABLED_SecondCardeck", {"CARDECK_HELPER_DIR=" + folder.Path()});
    ASSERT_TRUE(second.WaitFor("STARTED"));
    EXPECT_EQ(second.Finish(), 0);
    const std::vector<std::string> boxes = second.Lines("BOX ");
    for (const std::string& box : boxes) std::cout << "the second Cardeck showed: " << box << "\n";
    // It could not pack under our open card: it says so in a box.
    ASSERT_FALSE(boxes.empty());
    // Nothing went past the boxes (the engine's default handler writes to standard error).
    for (const std::string& line : second.Lines(""))
      if (line.find("Corvane Error") != std::string::npos) {
        EXPECT_EQ(line.rfind("BOX ", 0), 0u) << line;
      }

    w.main.BitBtnRightArrow->click();  // writes the edited card
    EXPECT_EQ(w.main.TableCardeck.State(), cvdb::TDataSetState::Browse);
  }
  std::vector<Card> cards = ReadCards();
  std::sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) { return a.Name < b.Name; });
  EXPECT_EQ(cards, (std::vector<Card>{{"Adams"}, {"Baker", "Bo"}, {"Smith", "Johnny"}}));
}

// ---- The helpers, run in a process of their own ----

// Locks record CARDECK_HELPER_RECORD of the card file in CARDECK_HELPER_DIR
// by the dBase IV protocol, says LOCKED and holds the lock until its input ends.
TEST(HelperProgram, DISABLED_HoldCardLock) {
  TcvDBFFile file(Env("CARDECK_HELPER_DIR") + "/CARDECK.DBF", cvfs::fmReadWrite | cvfs::fmShareDenyNone);
  ASSERT_TRUE(file.OpenTable());
  file.SetLockProtocol(uint8_t(TcvLokProtocol::DB4Lock));
  ASSERT_TRUE(file.GoTo(std::atoi(Env("CARDECK_HELPER_RECORD").c_str())));
  ASSERT_TRUE(file.LockRecord());
  std::printf("LOCKED\n");
  std::fflush(stdout);
  WaitForInputToEnd();
  file.ReleaseLock();
}

// Cardeck started as the program starts, in CARDECK_HELPER_DIR; every
// message box it shows is written out as "BOX <text>" and answered as its
// default button would be.
TEST(HelperProgram, DISABLED_SecondCardeck) {
  std::filesystem::current_path(Env("CARDECK_HELPER_DIR"));
  TScopedMessageDlgHook hook([](const TMessageDlgRequest& request) {
    std::printf("BOX %s\n", request.Text.simplified().toStdString().c_str());
    std::fflush(stdout);
    if (request.Buttons.testFlag(TMsgDlgBtn::OK)) return TModalResult::OK;
    return request.Buttons.testFlag(TMsgDlgBtn::Cancel) ? TModalResult::Cancel : TModalResult::No;
  });
  {
    int argc = 0;
    TApplication application(argc, nullptr);
    TCardeckForms forms = CreateCardeckForms(application);
    forms.Main.show();
    QCoreApplication::processEvents();
    std::printf("STARTED\n");
    std::fflush(stdout);
    // A look at the cards, as a user would page through them.
    forms.Main.ButtonNumber->click();
    forms.Main.BitBtnRightArrow->click();
  }
  WaitForInputToEnd();
}
