#include "platform/ui/guard.h"

#include <QCoreApplication>
#include <QString>

#include "platform/db/dberrors.h"
#include "platform/ui/messagedlg.h"

namespace cvui {

void ShowException(const std::exception& error) {
  // An abort leaves an operation on purpose and says nothing.
  if (dynamic_cast<const cvdb::EAbort*>(&error)) return;
  MessageDlg(QString::fromUtf8(error.what()), TMsgDlgType::Error, TMsgDlgBtn::OK, QCoreApplication::applicationName());
}

void Guarded(const std::function<void()>& handler) {
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  }
}

}  // namespace cvui
