#include "platform/ui/dbcontrols.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <string>
#include <utility>

#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/ui/guard.h"

namespace cvui {
namespace {

// Edit mode for the link, asked for through its data source; false when
// refused. The dataset's exception (a locked record, say) is shown here, in
// the key handler, where Qt could not pass it on.
bool BeginEdit(cvdb::TFieldDataLink& link) {
  if (link.Editing()) return true;
  bool editing = false;
  Guarded([&] { editing = link.Edit(); });
  return editing;
}

QString FieldText(const cvdb::TFieldDataLink& link) {
  const cvdb::TField* field = link.Field();
  return field != nullptr ? QString::fromStdString(field->AsString()) : QString();
}

}  // namespace

bool KeyMayEdit(const QKeyEvent& event, bool newLines) {
  static constexpr QKeySequence::StandardKey kEditing[] = {
      QKeySequence::Paste,
      QKeySequence::Cut,
      QKeySequence::Undo,
      QKeySequence::Redo,
      QKeySequence::Delete,
      QKeySequence::Backspace,
      QKeySequence::DeleteEndOfWord,
      QKeySequence::DeleteStartOfWord,
      QKeySequence::DeleteEndOfLine,
      QKeySequence::DeleteCompleteLine,
  };
  for (QKeySequence::StandardKey key : kEditing)
    if (event.matches(key)) return true;
  switch (event.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: return newLines;
    default: break;
  }
  // With Ctrl, Alt or Meta a key is a command (copy, a menu's accelerator).
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QString text = event.text();
  return !text.isEmpty() && text[0].isPrint();
}

// ---- TDBEdit ----

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
  link_.OnDataChange = [this] { ShowField(); };
  link_.OnUpdateData = [this] {
    if (cvdb::TField* field = link_.Field()) field->SetAsString(text().toStdString());
  };
  connect(this, &QLineEdit::textEdited, this, &TDBEdit::TextEdited);
}

void TDBEdit::SetDataField(const QString& name) {
  link_.SetFieldName(name.toStdString());
  setProperty("DataField", name);
}

int TDBEdit::MaxStoredBytes() const {
  const cvdb::TField* field = link_.Field();
  return field != nullptr && field->DataType() == cvdb::TFieldType::String ? field->Size() - 1 : 0;
}

int TDBEdit::StoredLength(const QString& text) const {
  const std::string utf8 = text.toStdString();
  const cvdb::TField* field = link_.Field();
  if (field == nullptr || !field->Transliterate || field->DataSet() == nullptr) return int(utf8.size());
  std::string stored;
  if (field->DataSet()->Translate(utf8, stored, true) != std::string::npos) return -1;
  return int(stored.size());
}

bool TDBEdit::Fits(const QString& text) const {
  const int limit = MaxStoredBytes();
  if (limit == 0) return true;
  const int length = StoredLength(text);
  return length >= 0 && length <= limit;
}

void TDBEdit::ShowField() {
  // The same text again (the record re-read for an edit) keeps the cursor.
  if (const QString shown = FieldText(link_); shown != text()) setText(shown);
  accepted_ = text();
  acceptedCursor_ = cursorPosition();
}

void TDBEdit::Revert() {
  setText(accepted_);
  setCursorPosition(acceptedCursor_);
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && link_.IsModified()) {
    link_.Reset();
    selectAll();
    event->accept();
    return;
  }
  if (KeyMayEdit(*event, false) && !BeginEdit(link_)) {
    event->accept();
    return;
  }
  acceptedCursor_ = cursorPosition();
  QLineEdit::keyPressEvent(event);
}

void TDBEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty() && !BeginEdit(link_)) {
    event->accept();
    return;
  }
  acceptedCursor_ = cursorPosition();
  QLineEdit::inputMethodEvent(event);
}

void TDBEdit::TextEdited(const QString& edited) {
  QString wanted = edited;
  if (!link_.Editing()) {
    // Changed past the key handler (the context menu's paste, a drop): the
    // edit mode comes now, and may show the record afresh.
    Revert();
    if (!BeginEdit(link_)) return;
    accepted_ = text();
  }
  if (!Fits(wanted)) {
    Revert();
    return;
  }
  if (text() != wanted) setText(wanted);
  accepted_ = wanted;
  acceptedCursor_ = cursorPosition();
  link_.Modified();
}

// ---- TDBMemo ----

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  link_.OnDataChange = [this] { ShowField(); };
  // Memos keep DOS line ends; the editor works with plain new lines.
  link_.OnUpdateData = [this] {
    if (cvdb::TField* field = link_.Field()) field->SetAsString(toPlainText().replace('\n', "\r\n").toStdString());
  };
  connect(this, &QPlainTextEdit::textChanged, this, &TDBMemo::TextChanged);
}

void TDBMemo::SetDataField(const QString& name) {
  link_.SetFieldName(name.toStdString());
  setProperty("DataField", name);
}

void TDBMemo::ShowField() {
  const QString shown = FieldText(link_).replace("\r\n", "\n");
  if (shown == toPlainText()) return;
  const bool was = std::exchange(showing_, true);
  setPlainText(shown);
  showing_ = was;
}

void TDBMemo::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && link_.IsModified()) {
    link_.Reset();
    event->accept();
    return;
  }
  if (KeyMayEdit(*event, true) && !BeginEdit(link_)) {
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TDBMemo::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty() && !BeginEdit(link_)) {
    event->accept();
    return;
  }
  QPlainTextEdit::inputMethodEvent(event);
}

void TDBMemo::TextChanged() {
  if (showing_) return;
  if (!link_.Editing()) {
    // Changed past the key handler: keep the change only once editing.
    const QString wanted = toPlainText();
    if (!BeginEdit(link_)) {
      ShowField();
      return;
    }
    const bool was = std::exchange(showing_, true);
    setPlainText(wanted);
    showing_ = was;
  }
  link_.Modified();
}

}  // namespace cvui
