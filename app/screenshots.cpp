// cardeck_screenshots OUTDIR: renders the main window, the find dialog and
// the about box into OUTDIR/cardeck-main.png, cardeck-find.png and
// cardeck-about.png. It runs the program's own start in the current
// directory, so run it in a scratch folder; any Qt platform will do
// (QT_QPA_PLATFORM=offscreen needs no display).
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "app/project.h"
#include "app/unitabout.h"
#include "app/unitfinder.h"
#include "app/unitmain.h"

namespace {

bool Save(QWidget& window, const QString& path) {
  QApplication::processEvents();
  if (window.grab().save(path)) return true;
  std::fprintf(stderr, "cardeck_screenshots: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cardeck_screenshots OUTDIR\n");
    return 2;
  }
  cvui::TApplication application(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  TCardeckForms forms = CreateCardeckForms(application);

  forms.Main.show();
  bool ok = Save(forms.Main, out.filePath("cardeck-main.png"));
  forms.Main.BitBtnFindClick();
  forms.Finder.EditFind->setText("Smi");
  ok = Save(forms.Finder, out.filePath("cardeck-find.png")) && ok;
  forms.Finder.BitBtnCancelClick();
  forms.Main.MenuAboutClick();
  ok = Save(forms.About, out.filePath("cardeck-about.png")) && ok;
  forms.About.BitBtnOKClick();
  return ok ? 0 : 1;
}
