/*
 * Routes questions and exception messages to installed hooks, or to standard error when there is
 * none. The two hooks are shared by the whole program and are read anew at each call.
 */
#include "platform/db/dialogs.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/db/dberrors.h"

namespace cvdb {

namespace {

// A local static is built on first use, so a hook can be installed even during the start-up of
// other globals.
TMessageDlgHook& DialogHook() {
  static TMessageDlgHook hook;
  return hook;
}

TExceptionHook& ExceptionHook() {
  static TExceptionHook hook;
  return hook;
}

}  // namespace

TMsgDlgBtn SafestButton(TMsgDlgButtons buttons) {
  for (TMsgDlgBtn b : {mbCancel, mbNo, mbAbort, mbIgnore, mbOK, mbRetry, mbYes})
    if (buttons & b) return b;
  // Reached when no known button is offered, so the answer may be one the caller did not list.
  return mbCancel;
}

TMsgDlgBtn MessageDlg(std::string_view text, std::string_view caption, TMsgDlgType type, TMsgDlgButtons buttons) {
  if (DialogHook()) return DialogHook()(text, caption, type, buttons);
  // Nobody can answer: say what was asked and take the answer that changes nothing.
  std::fprintf(stderr, "%.*s%s%.*s\n", int(caption.size()), caption.data(), caption.empty() ? "" : ": ",
               int(text.size()), text.data());
  return SafestButton(buttons);
}

void ShowException(const std::exception& e) {
  // Tested before the hook, which therefore never sees an EAbort.
  if (dynamic_cast<const EAbort*>(&e) != nullptr) return;
  if (ExceptionHook()) {
    ExceptionHook()(e);
    return;
  }
  std::fprintf(stderr, "%s\n", e.what());
}

TMessageDlgHook SetMessageDlgHook(TMessageDlgHook hook) { return std::exchange(DialogHook(), std::move(hook)); }

TExceptionHook SetExceptionHook(TExceptionHook hook) { return std::exchange(ExceptionHook(), std::move(hook)); }

}  // namespace cvdb
