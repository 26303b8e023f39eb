/*
 * Builds the three windows through CreateCardeckForms, checks the application's settings and which
 * window ends the program, then opens and closes both dialogs from the main form.
 */
#include "app/project.h"

#include "tests/app/forms_fixture.h"

TEST(Project, CreatesTheThreeWindowsInOrderAndWiresThem) {
  apptest::CardFolder folder;
  int argc = 0;
  cvui::TApplication application(argc, nullptr);
  TCardeckForms forms = CreateCardeckForms(application);
  EXPECT_EQ(application.Title(), "Cardeck");
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_EQ(application.MainForm(), &forms.Main);
  EXPECT_TRUE(forms.Main.testAttribute(Qt::WA_QuitOnClose));
  EXPECT_FALSE(forms.Finder.testAttribute(Qt::WA_QuitOnClose));
  EXPECT_FALSE(forms.About.testAttribute(Qt::WA_QuitOnClose));
  EXPECT_FALSE(forms.Finder.isVisible());
  EXPECT_FALSE(forms.About.isVisible());
  forms.Main.show();
  // The handlers are called directly; they reach the dialogs only if CreateCardeckForms has linked
  // them to the main form.
  forms.Main.BitBtnFindClick();
  EXPECT_TRUE(forms.Finder.isVisible());
  forms.Finder.BitBtnCancelClick();
  forms.Main.MenuAboutClick();
  EXPECT_TRUE(forms.About.isVisible());
  forms.About.BitBtnOKClick();
  EXPECT_TRUE(forms.Main.isEnabled());
}
