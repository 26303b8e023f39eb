#include "platform/ui/application.h"

#include "platform/ui/dbdialogs.h"
#include "platform/ui/enginehooks.h"
#include "platform/ui/guardedapp.h"
#include "platform/ui/look.h"

namespace cvui {

TApplication::TApplication(int& argc, char** argv) {
  // Tests bring their own QApplication; the program has none yet.
  if (!QCoreApplication::instance()) qt_ = std::make_unique<TGuardedApplication>(argc, argv);
  InstallLook();
  InstallDatabaseDialogs();
  InstallEngineHooks();
}

TApplication::~TApplication() {
  while (!forms_.empty()) forms_.pop_back();
  RemoveEngineHooks();
}

void TApplication::SetTitle(const QString& title) { QCoreApplication::setApplicationName(title); }

QString TApplication::Title() const { return QCoreApplication::applicationName(); }

void TApplication::Adopt(std::unique_ptr<TForm> form) {
  // Only the main form ends the program when it closes.
  form->setAttribute(Qt::WA_QuitOnClose, forms_.empty());
  TForm* created = form.get();
  forms_.push_back(std::move(form));
  Guarded([created] { created->FormCreate(); });
}

int TApplication::Run() {
  if (TForm* main = MainForm()) main->show();
  return QApplication::exec();
}

}  // namespace cvui
