/*
 * Delivers events through QApplication and reports one as unhandled when its handler threw a
 * standard exception.
 */
#include "platform/ui/guardedapp.h"

#include <exception>

#include "platform/ui/guard.h"

namespace cvui {

bool TGuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(error);
    return false;
  }
}

}  // namespace cvui
