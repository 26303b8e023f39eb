// The framework's two doors to the user: a question in a message box, and the
// box that shows an exception nobody caught.
//
// Both are hooks that the window layer installs at start. Without a hook,
// MessageDlg writes the question to standard error and answers the safest
// button offered (Cancel, then No, then OK...), so that nothing is ever
// overwritten or deleted without a yes; ShowException writes the message to
// standard error.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

namespace cvdb {

enum class TMsgDlgType { Warning, Error, Information, Confirmation, Custom };

enum TMsgDlgBtn : uint16_t {
  mbYes = 1 << 0,
  mbNo = 1 << 1,
  mbOK = 1 << 2,
  mbCancel = 1 << 3,
  mbAbort = 1 << 4,
  mbRetry = 1 << 5,
  mbIgnore = 1 << 6,
};
using TMsgDlgButtons = uint16_t;  // a set of TMsgDlgBtn

// text, caption (empty: the kind's own caption), kind, buttons -> the button chosen.
using TMessageDlgHook = std::function<TMsgDlgBtn(std::string_view text, std::string_view caption, TMsgDlgType type,
                                                 TMsgDlgButtons buttons)>;
using TExceptionHook = std::function<void(const std::exception& e)>;

TMsgDlgBtn MessageDlg(std::string_view text, std::string_view caption, TMsgDlgType type, TMsgDlgButtons buttons);
// The button an unanswered question gets: the first of Cancel, No, Abort,
// Ignore, OK, Retry, Yes that is offered.
TMsgDlgBtn SafestButton(TMsgDlgButtons buttons);

// Shows e in the application's exception box; EAbort shows nothing.
void ShowException(const std::exception& e);

// Install a hook; an empty function restores the default. Answers the previous one.
TMessageDlgHook SetMessageDlgHook(TMessageDlgHook hook);
TExceptionHook SetExceptionHook(TExceptionHook hook);

}  // namespace cvdb
