/*
 * Creates the main window first because both dialogs take a reference to it, then hands it their
 * addresses. The returned references are good only while the application keeps the forms.
 */
#include "app/project.h"

#include "app/unitabout.h"
#include "app/unitfinder.h"
#include "app/unitmain.h"
#include "platform/ui/cardimage.h"

TCardeckForms CreateCardeckForms(cvui::TApplication& application) {
  application.SetTitle("Cardeck");
  QApplication::setWindowIcon(QIcon(cvui::TCardImage::Picture()));
  auto& main = application.CreateForm<TCardeckMainForm>();
  auto& finder = application.CreateForm<TCardeckFindForm>(main);
  auto& about = application.CreateForm<TFormAboutBox>(main);
  main.SetDialogs(&finder, &about);
  return {main, finder, about};
}
