/*
 * Translates the dataset framework's message box requests into this layer's types, and the user's
 * answer back. Once InstallDatabaseDialogs has registered the hooks, framework questions pass
 * through AskUser and exceptions go to ShowException.
 */
#include "platform/ui/dbdialogs.h"

#include <QString>
#include <string_view>

#include "platform/db/dialogs.h"
#include "platform/ui/guard.h"
#include "platform/ui/messagedlg.h"

namespace cvui {
namespace {

struct TButtonPair {
  cvdb::TMsgDlgBtn Db;
  TMsgDlgBtn Ui;
  TModalResult Result;
};

// Each row ties a button's framework flag to its flag and result in this layer. AskUser reads the
// table both ways, so a button without a row would be neither offered nor reported.
constexpr TButtonPair kPairs[] = {
    {cvdb::mbYes, TMsgDlgBtn::Yes, TModalResult::Yes},
    {cvdb::mbNo, TMsgDlgBtn::No, TModalResult::No},
    {cvdb::mbOK, TMsgDlgBtn::OK, TModalResult::OK},
    {cvdb::mbCancel, TMsgDlgBtn::Cancel, TModalResult::Cancel},
    {cvdb::mbAbort, TMsgDlgBtn::Abort, TModalResult::Abort},
    {cvdb::mbRetry, TMsgDlgBtn::Retry, TModalResult::Retry},
    {cvdb::mbIgnore, TMsgDlgBtn::Ignore, TModalResult::Ignore},
};

TMsgDlgType TypeOf(cvdb::TMsgDlgType type) {
  switch (type) {
    case cvdb::TMsgDlgType::Warning: return TMsgDlgType::Warning;
    case cvdb::TMsgDlgType::Error: return TMsgDlgType::Error;
    case cvdb::TMsgDlgType::Information: return TMsgDlgType::Information;
    case cvdb::TMsgDlgType::Confirmation: return TMsgDlgType::Confirmation;
    case cvdb::TMsgDlgType::Custom: break;
  }
  return TMsgDlgType::Custom;
}

// The size is passed along because a string_view need not end in a zero byte.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

cvdb::TMsgDlgBtn AskUser(std::string_view text, std::string_view caption, cvdb::TMsgDlgType type,
                         cvdb::TMsgDlgButtons buttons) {
  TMsgDlgButtons offered;
  for (const TButtonPair& pair : kPairs)
    if (buttons & pair.Db) offered |= pair.Ui;
  const TModalResult answer = MessageDlg(Text(text), TypeOf(type), offered, Text(caption));
  // With Yes and No offered, a No answer matches the second row and returns mbNo.
  for (const TButtonPair& pair : kPairs)
    if (pair.Result == answer) return pair.Db;
  // A box closed without an answer takes the answer that changes nothing.
  return cvdb::SafestButton(buttons);
}

}  // namespace

void InstallDatabaseDialogs() {
  cvdb::SetMessageDlgHook(AskUser);
  cvdb::SetExceptionHook([](const std::exception& error) { ShowException(error); });
}

}  // namespace cvui
