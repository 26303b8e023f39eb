// Data-aware boxes: a line edit (TDBEdit) and a plain-text memo (TDBMemo),
// each bound to one field of a dataset through a TFieldDataLink.
//
// Set DataSource and DataField. The box shows the field's text and follows
// the dataset (scrolling, cancelling and posting show the field again). The
// first keystroke that changes the text puts the dataset in edit mode
// through the data source (its AutoEdit); when that is refused (no field, a
// read-only dataset, a record locked by another program) the keystroke is
// undone, and an exception from the dataset is shown in the default
// exception box. When the record is written the box hands its text to the
// field (SetAsString). Esc in a changed box shows the field's value again.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

#include "platform/db/datasource.h"

namespace cvui {

class TDBEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TDBEdit(QWidget* parent = nullptr);

  cvdb::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(cvdb::TDataSource* source) { link_.SetDataSource(source); }
  QString DataField() const { return QString::fromStdString(link_.FieldName()); }
  void SetDataField(const QString& name);
  cvdb::TField* Field() const { return link_.Field(); }

  // The field's length in stored bytes (a string field's Size - 1); 0: no limit.
  int MaxStoredBytes() const;
  // The bytes text takes in the dataset's character set; -1 when it holds a
  // character that set cannot store.
  int StoredLength(const QString& text) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  void ShowField();
  void TextEdited(const QString& text);
  bool Fits(const QString& text) const;
  void Revert();

  cvdb::TFieldDataLink link_;
  QString accepted_;  // the text as last shown or accepted
  int acceptedCursor_ = 0;
};

class TDBMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TDBMemo(QWidget* parent = nullptr);

  cvdb::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(cvdb::TDataSource* source) { link_.SetDataSource(source); }
  QString DataField() const { return QString::fromStdString(link_.FieldName()); }
  void SetDataField(const QString& name);
  cvdb::TField* Field() const { return link_.Field(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  void ShowField();
  void TextChanged();

  cvdb::TFieldDataLink link_;
  bool showing_ = false;  // the text is being set from the field
};

// Whether a key press may change the text of an edit box (a character,
// Backspace, Delete, paste, cut, undo...; Enter too where newLines).
// Navigation keys do not.
bool KeyMayEdit(const QKeyEvent& event, bool newLines);

}  // namespace cvui
