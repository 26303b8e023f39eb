// cardeck_screenshots OUTDIR: renders the main window, the find dialog and
// the about box into OUTDIR/cardeck-main.png, cardeck-find.png and
// cardeck-about.png. It writes a card file of a few sample cards into the
// current directory and runs the program's own start on it, so run it in a
// scratch folder; any Qt platform will do (QT_QPA_PLATFORM=offscreen needs
// no display).
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "app/cardfile.h"
#include "app/project.h"
#include "app/unitabout.h"
#include "app/unitfinder.h"
#include "app/unitmain.h"
#include "platform/ui/guard.h"

namespace {

struct SampleCard {
  const char* Fields[15][2];
};

// The first by name is the one on show.
const SampleCard kSamples[] = {
    {{{"NAME", "Adams"},
      {"FIRST", "Jane"},
      {"ADDRESS1", "12 Oak Street"},
      {"ADDRESS2", "Apartment 4"},
      {"CITY", "Springfield"},
      {"STATE", "Illinois"},
      {"ZIP", "62701"},
      {"COUNTRY", "USA"},
      {"PHONE", "217-555-0142"},
      {"WORKPHONE", "217-555-0190"},
      {"CELLPHONE", "217-555-0117"},
      {"BEEPER", "217-555-0100"},
      {"FAX", "217-555-0191"},
      {"EMAIL", "jane.adams@example.com"},
      {"NOTES", "Met at the county fair.\r\nLikes the blue cards; call back in spring."}}},
    {{{"NAME", "Baker & Sons"}, {"PHONE", "555-0123"}, {"CITY", "Portland"}, {"NOTES", "Bakery supplies."}}},
    {{{"NAME", "Smith"}, {"FIRST", "John"}, {"CITY", "Boston"}, {"EMAIL", "john.smith@example.com"}}},
    {{{"NAME", "Quinn"}, {"FIRST", "Mary"}, {"COUNTRY", "Ireland"}}},
};

// The sample cards as the program would keep them.
void WriteSamples() {
  TCorvaneDataSet table;
  TCreateCorvaneDataSet creator;
  cardfile::SetUpTable(table);
  cardfile::SetUpCreator(creator, table);
  cardfile::Start(table, creator);
  table.Delete();  // the instructions card
  for (const SampleCard& card : kSamples) {
    table.Append();
    for (const auto& field : card.Fields)
      if (field[0] != nullptr) table.FieldByName(field[0]).SetAsString(field[1]);
    table.Post();
  }
}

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
  cvui::Guarded(WriteSamples);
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
