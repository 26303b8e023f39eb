// MessageDlg: a modal message box with a text, a caption, a kind (which picks
// the icon and the default caption) and a set of buttons; answers the button
// the user chose.
//
// Tests must answer every box themselves: install a hook with
// TScopedMessageDlgHook; while a hook is set no window is shown and the hook's
// answer is returned instead.
#pragma once

#include <QFlags>
#include <QString>
#include <functional>

namespace cvui {

enum class TMsgDlgType { Warning, Error, Information, Confirmation, Custom };

enum class TMsgDlgBtn : unsigned { Yes = 1, No = 2, OK = 4, Cancel = 8, Abort = 16, Retry = 32, Ignore = 64 };
Q_DECLARE_FLAGS(TMsgDlgButtons, TMsgDlgBtn)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgDlgButtons)

enum class TModalResult { None, OK, Cancel, Yes, No, Abort, Retry, Ignore };

struct TMessageDlgRequest {
  QString Text;
  QString Caption;
  TMsgDlgType Type;
  TMsgDlgButtons Buttons;
};

using TMessageDlgHook = std::function<TModalResult(const TMessageDlgRequest&)>;

// An empty caption means the kind's own: "Warning", "Error", "Information",
// "Confirm", or the application's title for a plain box.
TModalResult MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, const QString& caption = {});

QString DefaultCaption(TMsgDlgType type);

// Answers the previous hook (empty when none was set).
TMessageDlgHook SetMessageDlgHook(TMessageDlgHook hook);

class TScopedMessageDlgHook {
 public:
  explicit TScopedMessageDlgHook(TMessageDlgHook hook) : previous_(SetMessageDlgHook(std::move(hook))) {}
  ~TScopedMessageDlgHook() { SetMessageDlgHook(std::move(previous_)); }
  TScopedMessageDlgHook(const TScopedMessageDlgHook&) = delete;
  TScopedMessageDlgHook& operator=(const TScopedMessageDlgHook&) = delete;

 private:
  TMessageDlgHook previous_;
};

}  // namespace cvui
