/*
 * Checks the life of forms under TApplication: creation order, a failing FormCreate, and the end
 * of the event loop. Every test makes its own application as a local, and its forms go when it
 * does. NamedForm writes its stages to a shared log, which the tests that read or fill it for
 * comparison clear first.
 */
#include "platform/ui/application.h"

#include <QTimer>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/platform/ui/ui_testing.h"

using cvui::TApplication;
using cvui::TBorderStyle;
using cvui::TForm;
using cvui::TModalResult;
using cvui::TMsgDlgType;

namespace {

std::vector<std::string> events;

// A form that logs its stages. The constructor sets the failure flag before CreateForm runs
// FormCreate, which logs first and then throws if asked to.
struct NamedForm : TForm {
  explicit NamedForm(const char* name, bool failCreate = false)
      : TForm(name, name, {100, 50}, TBorderStyle::Single, {}, QFont()), fail(failCreate) {
    events.push_back(std::string("build ") + name);
  }
  ~NamedForm() override { events.push_back("free " + objectName().toStdString()); }
  void FormCreate() override {
    events.push_back("create " + objectName().toStdString());
    if (fail) throw std::runtime_error("Field list is invalid");
  }
  bool fail;
};

}  // namespace

TEST(Application, CreatesFormsInOrderAndFreesThemLastFirst) {
  events.clear();
  {
    // Declared before the application because Qt's application object keeps a reference to it.
    int argc = 0;
    TApplication application(argc, nullptr);
    application.SetTitle("Cardeck");
    EXPECT_EQ(application.Title(), "Cardeck");
    auto& first = application.CreateForm<NamedForm>("First");
    application.CreateForm<NamedForm>("Second");
    EXPECT_EQ(application.MainForm(), &first);
    EXPECT_TRUE(first.testAttribute(Qt::WA_QuitOnClose));
  }
  // Compared after the inner block, since the free entries appear only when the application is
  // destroyed.
  EXPECT_EQ(events, (std::vector<std::string>{"build First", "create First", "build Second", "create Second",
                                              "free Second", "free First"}));
}

TEST(Application, FailingFormCreateIsShownAndTheFormStays) {
  events.clear();
  // Must be in place before CreateForm, as the error box comes up inside that call.
  uitest::MessageAnswers answers({TModalResult::OK});
  int argc = 0;
  TApplication application(argc, nullptr);
  auto& form = application.CreateForm<NamedForm>("Main", true);
  ASSERT_EQ(answers.Asked().size(), 1u);
  EXPECT_EQ(answers.Asked()[0].Text, "Field list is invalid");
  EXPECT_EQ(answers.Asked()[0].Type, TMsgDlgType::Error);
  EXPECT_EQ(application.MainForm(), &form);
}

TEST(Application, RunEndsWhenTheMainFormCloses) {
  int argc = 0;
  TApplication application(argc, nullptr);
  auto& main = application.CreateForm<NamedForm>("Main");
  auto& other = application.CreateForm<NamedForm>("Other");
  EXPECT_FALSE(other.testAttribute(Qt::WA_QuitOnClose));
  // Fires once Run has started the loop. The second timer closes the main form on a later pass;
  // had closing the other form ended the loop, the main form could still be visible at the last
  // check.
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(main.isVisible());
    other.show();
    other.close();  // a secondary form closing does not end the program
    QTimer::singleShot(0, [&] { main.close(); });
  });
  EXPECT_EQ(application.Run(), 0);
  EXPECT_FALSE(main.isVisible());
}
