#include "platform/ui/guard.h"

#include <QCoreApplication>
#include <QString>

#include "platform/ui/messagedlg.h"

namespace cvui {

void ShowException(const std::exception& error) {
  QString text = QString::fromUtf8(error.what());
  // The box shows a sentence: a text that ends without punctuation gets a full stop.
  if (!text.isEmpty() && text.back() > QChar('.')) text += '.';
  MessageDlg(text, TMsgDlgType::Error, TMsgDlgBtn::OK, QCoreApplication::applicationName());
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
