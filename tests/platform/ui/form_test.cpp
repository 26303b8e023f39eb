/*
 * Shows TForm windows and checks their geometry, window flags, keyboard handling, show and close
 * callbacks, and centring. The small Dialog form supplies an edit, a memo and two buttons whose
 * clicks are counted. Key tests send the key to one chosen control, then read the counters to see
 * which button the form clicked for it.
 */
#include "platform/ui/form.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "platform/ui/bitbtn.h"
#include "platform/ui/fonts.h"
#include "platform/ui/mainmenu.h"
#include "tests/platform/ui/ui_testing.h"

using cvui::AddMenuItem;
using cvui::DesignFont;
using cvui::TBitBtn;
using cvui::TBitBtnKind;
using cvui::TBorderStyle;
using cvui::TForm;

namespace {

// The two flags decide whether the buttons get the OK and Cancel kinds or are plain Custom ones.
// Their click handlers are set in both cases, so a counter that stays at 0 means the key was not
// routed there.
struct Dialog : TForm {
  Dialog(bool withDefault, bool withCancel)
      : TForm("Dialog", "A dialog", {300, 100}, TBorderStyle::Dialog, {}, DesignFont("MS Sans Serif", 8)) {
    edit = new QLineEdit(Client());
    edit->setGeometry(10, 10, 100, 22);
    memo = new QPlainTextEdit(Client());
    memo->setGeometry(10, 40, 100, 50);
    ok = new TBitBtn(Client(), "BitBtnOK", {120, 10, 75, 25}, withDefault ? TBitBtnKind::OK : TBitBtnKind::Custom);
    cancel = new TBitBtn(Client(), "BitBtnCancel", {200, 10, 75, 25},
                         withCancel ? TBitBtnKind::Cancel : TBitBtnKind::Custom);
    ok->OnClick = [this] { ++okClicks; };
    cancel->OnClick = [this] { ++cancelClicks; };
  }
  QLineEdit* edit;
  QPlainTextEdit* memo;
  TBitBtn* ok;
  TBitBtn* cancel;
  int okClicks = 0;
  int cancelClicks = 0;
};

}  // namespace

TEST(Form, ClientAreaHasItsSizeAndTheWindowIsFixed) {
  TForm form("Form", "Caption", {614, 400}, TBorderStyle::Single, {.SystemMenu = true, .Minimize = true},
             DesignFont("Arial", 8));
  form.show();
  EXPECT_EQ(form.ClientSize(), QSize(614, 400));
  EXPECT_EQ(form.windowTitle(), "Caption");
  EXPECT_EQ(form.objectName(), "Form");
  // Equal minimum and maximum sizes are what stops the user from resizing the window.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.size(), QSize(614, 400));
}

TEST(Form, MainMenuSitsAboveTheClientArea) {
  TForm form("Form", "Caption", {200, 100}, TBorderStyle::Single, {}, DesignFont("Arial", 8));
  auto* bar = new QMenuBar(&form);
  AddMenuItem(bar, "MenuAbout", "&About");
  form.SetMainMenu(bar);
  form.show();
  EXPECT_EQ(form.ClientSize(), QSize(200, 100));
  // The menu bar must add to the window, not eat into the client area: a bar 20 pixels high would
  // put the client at y = 20 and make the window 120 high.
  EXPECT_EQ(form.Client()->y(), bar->height());
  EXPECT_EQ(form.height(), 100 + bar->height());
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
}

TEST(Form, BorderFlags) {
  TForm single("A", "A", {10, 10}, TBorderStyle::Single, {.SystemMenu = true, .Minimize = true}, QFont());
  const Qt::WindowFlags s = single.windowFlags();
  // The window type spans several bits and Qt::Dialog includes the Qt::Window bit, so it has to be
  // masked and compared; a plain bit test would accept a dialog here too.
  EXPECT_EQ(s & Qt::WindowType_Mask, Qt::Window);
  EXPECT_TRUE(s & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(s & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(s & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(s & Qt::WindowMaximizeButtonHint);

  TForm dialog("B", "B", {10, 10}, TBorderStyle::Dialog, {.SystemMenu = true}, QFont());
  const Qt::WindowFlags d = dialog.windowFlags();
  EXPECT_EQ(d & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_FALSE(d & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(d & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(d & Qt::WindowCloseButtonHint);
}

TEST(Form, EnterClicksTheDefaultButtonAndEscTheCancelButton) {
  Dialog form(true, true);
  form.show();
  QTest::keyClick(form.edit, Qt::Key_Return);
  EXPECT_EQ(form.okClicks, 1);
  // The keypad's Enter is a key code of its own, apart from Return, and must reach the default
  // button as well.
  QTest::keyClick(form.edit, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(form.okClicks, 2);
  QTest::keyClick(form.edit, Qt::Key_Escape);
  EXPECT_EQ(form.cancelClicks, 1);
  EXPECT_EQ(form.okClicks, 2);
}

TEST(Form, WithoutDefaultOrCancelButtonTheKeysDoNothing) {
  Dialog form(false, false);
  form.show();
  QTest::keyClick(form.edit, Qt::Key_Return);
  QTest::keyClick(form.edit, Qt::Key_Escape);
  EXPECT_EQ(form.okClicks, 0);
  EXPECT_EQ(form.cancelClicks, 0);
}

TEST(Form, FocusedButtonTakesEnterAndMemoKeepsIt) {
  Dialog form(true, true);
  form.show();
  // The key goes to the Cancel button itself, which must win over OK although OK is the default.
  QTest::keyClick(form.cancel, Qt::Key_Return);
  EXPECT_EQ(form.cancelClicks, 1);
  EXPECT_EQ(form.okClicks, 0);
  QTest::keyClick(form.memo, Qt::Key_Return);
  EXPECT_EQ(form.okClicks, 0);
  // The memo was empty, so a single line break proves that it used the key as text input.
  EXPECT_EQ(form.memo->toPlainText(), "\n");
}

TEST(Form, DisabledDefaultButtonIsNotClicked) {
  Dialog form(true, true);
  form.show();
  form.ok->setEnabled(false);
  QTest::keyClick(form.edit, Qt::Key_Return);
  EXPECT_EQ(form.okClicks, 0);
}

TEST(Form, OnCloseRunsOnCloseButNotOnHide) {
  Dialog form(true, true);
  int closes = 0;
  form.OnClose = [&] { ++closes; };
  form.show();
  // Hiding sends no close event, so OnClose must stay quiet until close() is called.
  form.hide();
  EXPECT_EQ(closes, 0);
  form.show();
  form.close();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(form.isVisible());
}

TEST(Form, ActiveControlTakesTheFocusWhenShown) {
  Dialog form(true, true);
  form.SetActiveControl(form.cancel);
  int shows = 0;
  form.OnShow = [&] { ++shows; };
  form.show();
  // focusWidget() names the child holding the focus inside this window, whether or not the window
  // is the active one.
  EXPECT_EQ(form.focusWidget(), form.cancel);
  EXPECT_EQ(shows, 1);
}

TEST(Form, ScreenCentreCentresTheWindow) {
  Dialog form(true, true);
  const QSize screen = form.ScreenSize();
  // Without a valid screen size the centring sums below would mean nothing.
  ASSERT_TRUE(screen.isValid());
  const QPoint centre = form.ScreenCentre();
  // Half of the space left over goes before the window: a hint 300 wide on a screen 800 wide gives
  // x = 250. The size hint serves because the form has not been shown yet.
  EXPECT_EQ(centre.x(), (screen.width() - form.sizeHint().width()) / 2);
  EXPECT_EQ(centre.y(), (screen.height() - form.sizeHint().height()) / 2);
}
