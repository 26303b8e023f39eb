// TApplication: the program's one application object. Construct it first in
// main, set the title, create the forms with CreateForm in the order they are
// to exist, then Run. The first form created is the main form: closing it
// ends Run. The application owns the forms and destroys them, last created
// first, before Qt goes away.
//
// An exception that escapes any event handler is shown in the default
// exception box (see guard.h); the program goes on. The dataset framework's
// dialogs and the engine's pump and error box are connected to the window
// while the application object lives (dbdialogs.h, enginehooks.h). When a
// QApplication exists already (tests), the application object uses it.
#pragma once

#include <QApplication>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/guard.h"

namespace cvui {

class TApplication {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // The name in message box captions and the desktop's task list.
  void SetTitle(const QString& title);
  QString Title() const;

  // Builds a form and runs its FormCreate.
  template <class F, class... Args>
  F& CreateForm(Args&&... args) {
    auto form = std::make_unique<F>(std::forward<Args>(args)...);
    F& result = *form;
    Adopt(std::move(form));
    return result;
  }

  TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

  // Shows the main form and processes events until it is closed; answers the exit status.
  int Run();

 private:
  void Adopt(std::unique_ptr<TForm> form);

  std::unique_ptr<QApplication> qt_;
  std::vector<std::unique_ptr<TForm>> forms_;
};

}  // namespace cvui
