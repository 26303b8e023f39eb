#include "platform/ui/enginehooks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QThread>

#include "engine/base/errors.h"
#include "engine/storage/fileservices.h"
#include "platform/ui/messagedlg.h"

namespace cvui {

bool PumpEngineEvents() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) return false;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // One pass per call: the engine calls again between its attempts, and a
  // "more to do" answer would keep it here for as long as any zero-interval
  // timer lives.
  return false;
}

void ShowEngineError(const char* message) {
  MessageDlg(QString::fromUtf8(message != nullptr ? message : ""), TMsgDlgType::Error, TMsgDlgBtn::OK,
             QCoreApplication::applicationName());
}

void InstallEngineHooks() {
  cvfs::PumpHook = PumpEngineEvents;
  cverrors::ErrorBoxHook = ShowEngineError;
}

void RemoveEngineHooks() {
  if (cvfs::PumpHook == PumpEngineEvents) cvfs::PumpHook = nullptr;
  if (cverrors::ErrorBoxHook == ShowEngineError) cverrors::ErrorBoxHook = nullptr;
}

}  // namespace cvui
