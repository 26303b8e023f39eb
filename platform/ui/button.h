// TButton: a push button at a fixed place. OnClick runs through the default
// exception box. Enter on the focused button clicks it; the form's Enter and
// Esc keys click the button marked default (setDefault) or cancel
// (SetCancel), which is what callers mark to get dialog keys.
#pragma once

#include <QPushButton>
#include <QRect>
#include <QString>
#include <functional>

namespace cvui {

class TButton : public QPushButton {
  Q_OBJECT

 public:
  TButton(QWidget* parent, const QString& name, const QRect& geometry, const QString& caption);

  std::function<void()> OnClick;

  void SetCancel(bool cancel) { cancel_ = cancel; }
  bool IsCancel() const { return cancel_; }
  // The tooltip; the layout calls it the hint.
  void SetHint(const QString& hint) { setToolTip(hint); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The place the button's click goes; glyph buttons of the close kind close their form instead.
  virtual void Click();

 private:
  bool cancel_ = false;
};

}  // namespace cvui
