// TForm: a top-level window of fixed size. Its controls are children of
// Client(), the client area, placed at absolute pixel positions; a main menu,
// when set, sits above the client area and does not count in its size.
//
// Keys: Enter clicks the form's default button and Esc its cancel button
// (see TButton), unless the focused control takes the key itself.
// Callers set OnClose to learn that the window was closed by close() or by
// the title bar's close box (hide() does not run it), and SetActiveControl
// for the control that takes the focus whenever the form is shown.
#pragma once

#include <QFont>
#include <QMenuBar>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace cvui {

// Both borders are fixed; a dialog border is the window manager's dialog kind.
enum class TBorderStyle { Single, Dialog };

struct TBorderIcons {
  bool SystemMenu = true;
  bool Minimize = false;
};

class TForm : public QWidget {
  Q_OBJECT

 public:
  TForm(const QString& name, const QString& caption, QSize clientSize, TBorderStyle border, TBorderIcons icons,
        const QFont& font);

  QWidget* Client() const { return client_; }
  QSize ClientSize() const;
  TBorderStyle BorderStyle() const { return border_; }
  TBorderIcons BorderIcons() const { return icons_; }

  void SetMainMenu(QMenuBar* menu);
  QMenuBar* MainMenu() const { return menu_; }

  void SetActiveControl(QWidget* control) { activeControl_ = control; }
  QWidget* ActiveControl() const { return activeControl_; }

  // Run once by the application object right after the form is built, inside
  // the default exception box: a failure there leaves the form usable.
  virtual void FormCreate() {}

  // Asked before the window closes; false (or an exception, which is shown)
  // keeps it open.
  std::function<bool()> OnCloseQuery;
  std::function<void()> OnClose;
  std::function<void()> OnShow;
  std::function<void()> OnActivate;

  // The window's top-left corner that centres its outer frame on its screen.
  QPoint ScreenCentre() const;
  QSize ScreenSize() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool ClickButton(bool defaultButton);

  QWidget* client_;
  QVBoxLayout* layout_;
  QMenuBar* menu_ = nullptr;
  QWidget* activeControl_ = nullptr;
  TBorderStyle border_;
  TBorderIcons icons_;
};

}  // namespace cvui
