/*
 * Brings mouse clicks, Enter and click() calls together in Qt's clicked signal, which leads to the
 * virtual Click and from there to OnClick.
 */
#include "platform/ui/button.h"

#include <QKeyEvent>

#include "platform/ui/guard.h"

namespace cvui {

TButton::TButton(QWidget* parent, const QString& name, const QRect& geometry, const QString& caption)
    : QPushButton(caption, parent) {
  setObjectName(name);
  setGeometry(geometry);
  // Outside a QDialog the focused button would not take Enter otherwise.
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

void TButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    // Going through click() leaves a disabled button inert and still emits clicked for other
    // listeners.
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void TButton::Click() { Guarded(OnClick); }

}  // namespace cvui
