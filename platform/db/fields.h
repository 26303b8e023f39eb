// Field definitions and field objects of a dataset.
//
// A TFieldDef describes one column as the dataset's source gives it (name,
// type, size, field number). A TField is the object through which callers and
// controls read and write that column of the dataset's active record: it asks
// its dataset for the bytes (TDataSet::GetFieldData / SetFieldData) and turns
// them into the typed values below. Field objects belong to their dataset.
//
// Buffer forms exchanged with the dataset, by type (DataSize bytes):
//   String    Size bytes: the stored characters, zero-terminated (Size = length + 1)
//   Smallint, Integer   32-bit signed integer
//   Float     8-byte double
//   Boolean   one byte, 0 or 1
//   Date      32-bit day count (values.h)
//   DateTime  8-byte double of milliseconds (values.h)
//   Memo, Blob  nothing: their bytes go through TDataSet::CreateBlobStream
//
// Text: a string or memo field with Transliterate on (the default) converts
// between the dataset's stored character set and UTF-8 through
// TDataSet::Translate; a character the stored set cannot hold raises an
// EDatabaseError naming the field. A string longer than the field is cut to
// the field's length in stored bytes, never inside a character.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/values.h"

namespace cvdb {

class TDataSet;

enum class TFieldType { Unknown, String, Smallint, Integer, Float, Boolean, Date, DateTime, Memo, Blob };
// Data: a column of the source. Calculated: filled by OnCalcFields, held in the
// record buffer's calculated-fields part. InternalCalc: computed by the dataset.
enum class TFieldKind { Data, Calculated, InternalCalc, Lookup };

const char* FieldTypeName(TFieldType type);

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::Unknown;
  int32_t Size = 0;     // string: length + 1; 0 for the other types
  int32_t FieldNo = 0;  // the source's 1-based column number
  bool Required = false;
};

// The definitions in the order they were added.
class TFieldDefs {
 public:
  void Clear() { defs_.clear(); }
  void Add(std::string name, TFieldType type, int32_t size, bool required, int32_t fieldNo);
  int32_t Count() const { return int32_t(defs_.size()); }
  const TFieldDef& operator[](int32_t i) const { return defs_.at(size_t(i)); }
  const TFieldDef* Find(std::string_view name) const;  // ignoring ASCII case
  auto begin() const { return defs_.begin(); }
  auto end() const { return defs_.end(); }

 private:
  std::vector<TFieldDef> defs_;
};

class TField {
 public:
  TField(TFieldType type, int32_t size);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // Settings (set before the dataset opens, or by the dataset when it makes the fields).
  std::string FieldName;
  std::string DisplayLabel;  // empty: the field name
  TFieldKind FieldKind = TFieldKind::Data;
  bool ReadOnly = false;
  bool Required = false;
  bool Transliterate = false;  // on by default for string and memo fields
  // Called with the field before a new value is stored; may throw to refuse it.
  // While it runs, the value the field reads is the new one (ValidateBuffer).
  std::function<void(TField&)> OnValidate;
  std::function<void(TField&)> OnChange;

  // Identity and layout (the dataset sets these when it binds the fields).
  TFieldType DataType() const { return type_; }
  int32_t Size() const { return size_; }
  virtual int32_t DataSize() const;             // bytes of the buffer form
  int32_t FieldNo() const { return fieldNo_; }  // <= 0 for calculated fields
  int32_t Offset() const { return offset_; }    // in the calculated-fields part
  TDataSet* DataSet() const { return dataSet_; }
  std::string DisplayName() const { return DisplayLabel.empty() ? FieldName : DisplayLabel; }
  bool IsBlob() const { return type_ == TFieldType::Memo || type_ == TFieldType::Blob; }
  bool Calculated() const { return FieldKind != TFieldKind::Data; }
  bool CanModify() const;

  // Values of the dataset's active record (or of the buffer its state selects).
  bool IsNull() const;
  virtual std::string AsString() const;
  virtual void SetAsString(std::string_view text);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  virtual TVariant Value() const;
  virtual void SetValue(const TVariant& value);
  void Clear();  // stores a null value
  // The value as it was read from the source (the dataset's old-value state)
  // and as it will be written (new-value state).
  TVariant OldValue() const;
  TVariant NewValue() const;

  // Raw buffer access. GetData answers false for a null value; buffer may be
  // null when only the null test is wanted. SetData(nullptr) stores a null.
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);
  // While OnValidate runs: the buffer being validated (null = a null value).
  const void* ValidateBuffer() const { return validating_; }
  // Runs OnValidate for the buffer about to be stored.
  void Validate(const void* buffer);

  // Used by the dataset.
  void Bind(TDataSet* dataSet, int32_t fieldNo, int32_t offset);
  void Change();  // after a store: OnChange

 protected:
  [[noreturn]] void ConversionError(std::string_view message, std::string_view text) const;
  // A read that must see the value: copies the buffer form into out, answers null-ness.
  bool ReadData(std::vector<uint8_t>& out) const;

 private:
  TFieldType type_;
  int32_t size_;
  int32_t fieldNo_ = 0;
  int32_t offset_ = 0;
  TDataSet* dataSet_ = nullptr;
  const void* validating_ = nullptr;
  bool validatingNow_ = false;  // OnValidate runs (validating_ may then be null)
};

class TStringField : public TField {
 public:
  explicit TStringField(int32_t size);
  std::string AsString() const override;
  void SetAsString(std::string_view text) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  TVariant Value() const override;
  void SetValue(const TVariant& value) override;
  // The stored bytes without conversion (as GetData delivers them).
  std::string RawText() const;
};

// Small integer and integer: one class, two types (the source's width decides).
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TFieldType type = TFieldType::Integer);
  std::string AsString() const override;
  void SetAsString(std::string_view text) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TVariant Value() const override;
  void SetValue(const TVariant& value) override;
};

class TFloatField : public TField {
 public:
  TFloatField();
  std::string AsString() const override;  // shortest text that reads back as the same double
  void SetAsString(std::string_view text) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TVariant Value() const override;
  void SetValue(const TVariant& value) override;
};

class TBooleanField : public TField {
 public:
  TBooleanField();
  std::string AsString() const override;             // "True" / "False"; "" when null
  void SetAsString(std::string_view text) override;  // T/F, True/False, Y/N, 1/0; "" stores null
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  TVariant Value() const override;
  void SetValue(const TVariant& value) override;
};

// Date and date-time: one class, two types.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TFieldType type = TFieldType::DateTime);
  std::string AsString() const override;  // FormatDays / FormatDateTime; "" when null
  void SetAsString(std::string_view text) override;
  double AsFloat() const override;  // the date-time milliseconds
  void SetAsFloat(double value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  TVariant Value() const override;
  void SetValue(const TVariant& value) override;
};

// Memo and blob: the bytes through a blob stream of the dataset.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = TFieldType::Blob);
  std::string AsString() const override;  // all bytes (memo: converted as the stream gives them)
  void SetAsString(std::string_view text) override;
  TVariant Value() const override;
  void SetValue(const TVariant& value) override;
};

// The field object for a definition's type.
std::unique_ptr<TField> MakeField(const TFieldDef& def);

}  // namespace cvdb
