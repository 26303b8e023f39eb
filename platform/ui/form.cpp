#include "platform/ui/form.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/ui/button.h"
#include "platform/ui/guard.h"

namespace cvui {
namespace {

Qt::WindowFlags FlagsOf(TBorderStyle border, TBorderIcons icons) {
  Qt::WindowFlags flags = border == TBorderStyle::Dialog ? Qt::Dialog : Qt::Window;
  // Only the buttons asked for: no maximise box, and the frame cannot be dragged bigger.
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;
  if (icons.SystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (icons.Minimize) flags |= Qt::WindowMinimizeButtonHint;
  return flags;
}

}  // namespace

TForm::TForm(const QString& name, const QString& caption, QSize clientSize, TBorderStyle border, TBorderIcons icons,
             const QFont& font)
    : QWidget(nullptr, FlagsOf(border, icons)),
      client_(new QWidget(this)),
      layout_(new QVBoxLayout(this)),
      border_(border),
      icons_(icons) {
  setObjectName(name);
  setWindowTitle(caption);
  setFont(font);
  client_->setObjectName(name + "Client");
  client_->setFixedSize(clientSize);
  // The layout only stacks menu and client area; it fixes the window to their size.
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  layout_->setSizeConstraint(QLayout::SetFixedSize);
  layout_->addWidget(client_);
  // Fixed from the start, not only once shown: callers may read the size first.
  layout_->activate();
}

QSize TForm::ClientSize() const { return client_->size(); }

void TForm::SetMainMenu(QMenuBar* menu) {
  menu_ = menu;
  layout_->setMenuBar(menu);
  layout_->activate();
}

QSize TForm::ScreenSize() const {
  const QScreen* s = screen();
  return s ? s->geometry().size() : QSize();
}

QPoint TForm::ScreenCentre() const {
  const QScreen* s = screen();
  if (!s) return pos();
  const QRect area = s->geometry();
  // Before the first show the layout has not fixed the size yet; its hint is that size.
  const QSize frame = isVisible() ? frameGeometry().size() : sizeHint();
  return {area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2};
}

bool TForm::ClickButton(bool defaultButton) {
  for (TButton* button : findChildren<TButton*>()) {
    const bool marked = defaultButton ? button->isDefault() : button->IsCancel();
    if (marked && button->isVisibleTo(this) && button->isEnabled()) {
      button->click();
      return true;
    }
  }
  return false;
}

void TForm::keyPressEvent(QKeyEvent* event) {
  const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && ClickButton(true)) return;
  if (plain && event->key() == Qt::Key_Escape && ClickButton(false)) return;
  QWidget::keyPressEvent(event);
}

void TForm::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  if (OnCloseQuery) {
    canClose = false;
    Guarded([&] { canClose = OnCloseQuery(); });
  }
  if (!canClose) {
    event->ignore();
    return;
  }
  event->accept();
  Guarded(OnClose);
}

void TForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  if (activeControl_) activeControl_->setFocus(Qt::OtherFocusReason);
  Guarded(OnShow);
}

void TForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) Guarded(OnActivate);
}

}  // namespace cvui
