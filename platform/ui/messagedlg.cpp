/*
 * Shows a modal question or notice and turns the chosen button into a TModalResult. MessageDlg
 * first settles the caption and offers the request to the hook; only without one does it build a
 * QMessageBox. The table kButtons drives both the adding of buttons and the translation of the
 * answer, so a new button kind needs a row there.
 */
#include "platform/ui/messagedlg.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace cvui {
namespace {

// One hook for the whole process, empty until set and created on first use.
TMessageDlgHook& Hook() {
  static TMessageDlgHook hook;
  return hook;
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::Warning: return QMessageBox::Warning;
    case TMsgDlgType::Error: return QMessageBox::Critical;
    case TMsgDlgType::Information: return QMessageBox::Information;
    case TMsgDlgType::Confirmation: return QMessageBox::Question;
    case TMsgDlgType::Custom: break;
  }
  return QMessageBox::NoIcon;
}

struct TButtonMap {
  TMsgDlgBtn Button;
  QMessageBox::StandardButton Standard;
  TModalResult Result;
};

// In the order the buttons stand in the box; the first one is the default.
constexpr TButtonMap kButtons[] = {
    {TMsgDlgBtn::Yes, QMessageBox::Yes, TModalResult::Yes},
    {TMsgDlgBtn::No, QMessageBox::No, TModalResult::No},
    {TMsgDlgBtn::OK, QMessageBox::Ok, TModalResult::OK},
    {TMsgDlgBtn::Cancel, QMessageBox::Cancel, TModalResult::Cancel},
    {TMsgDlgBtn::Abort, QMessageBox::Abort, TModalResult::Abort},
    {TMsgDlgBtn::Retry, QMessageBox::Retry, TModalResult::Retry},
    {TMsgDlgBtn::Ignore, QMessageBox::Ignore, TModalResult::Ignore},
};

}  // namespace

QString DefaultCaption(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::Warning: return "Warning";
    case TMsgDlgType::Error: return "Error";
    case TMsgDlgType::Information: return "Information";
    case TMsgDlgType::Confirmation: return "Confirm";
    case TMsgDlgType::Custom: break;
  }
  return QCoreApplication::applicationName();
}

TMessageDlgHook SetMessageDlgHook(TMessageDlgHook hook) {
  // The old hook is moved out before the new one goes in, so nested scopes can each put back what
  // they found.
  TMessageDlgHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

TModalResult MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, const QString& caption) {
  TMessageDlgRequest request{text, caption.isEmpty() ? DefaultCaption(type) : caption, type, buttons};
  if (Hook()) return Hook()(request);

  QMessageBox box(IconOf(type), request.Caption, text, QMessageBox::NoButton, QApplication::activeWindow());
  QPushButton* first = nullptr;
  QPushButton* escape = nullptr;
  // Table order decides, not the order of the caller's flags: No | Yes still makes Yes the
  // default.
  for (const TButtonMap& b : kButtons) {
    if (!buttons.testFlag(b.Button)) continue;
    QPushButton* button = box.addButton(b.Standard);
    if (!first) first = button;
    // Esc answers Cancel, else No, as the box's close button does.
    if (b.Button == TMsgDlgBtn::Cancel || (b.Button == TMsgDlgBtn::No && !escape)) escape = button;
  }
  if (first) box.setDefaultButton(first);
  if (escape) box.setEscapeButton(escape);
  box.exec();
  const auto chosen = box.standardButton(box.clickedButton());
  for (const TButtonMap& b : kButtons)
    if (b.Standard == chosen) return b.Result;
  // Reached when no table button was reported as clicked. Yes with No then answers No, adding
  // Cancel makes it Cancel, and a box with neither answers None.
  return escape ? (buttons.testFlag(TMsgDlgBtn::Cancel) ? TModalResult::Cancel : TModalResult::No) : TModalResult::None;
}

}  // namespace cvui
