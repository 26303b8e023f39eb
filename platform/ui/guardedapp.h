// TGuardedApplication: the QApplication of the program. Qt does not let
// exceptions pass through its event loop; this one catches an exception that
// escaped an event handler not already wrapped in Guarded and shows it in the
// default exception box. Tests construct it in place of a plain QApplication.
#pragma once

#include <QApplication>

namespace cvui {

class TGuardedApplication : public QApplication {
  Q_OBJECT

 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace cvui
