/*
 * Converts between the raw bytes a dataset keeps for a field and typed values. Getters of the
 * plain types end in GetData and setters in SetData or Clear, while blob fields go through a
 * stream of the dataset instead. The base class converts through the virtual Value and SetValue,
 * and subclasses replace the conversions they do directly. A null reads as zero, false or empty
 * text, so only IsNull and Value can tell it apart. Text or numbers that do not convert throw
 * before anything is written.
 */
#include "platform/db/fields.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/db/dataset.h"
#include "platform/db/dberrors.h"

namespace cvdb {

namespace {

// Strips spaces and tabs only; a line break stays and makes the number parsers refuse the text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ParseInt(std::string_view text, int32_t& value) {
  text = Trim(text);
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Parsing must use up the whole text, so "12a" fails. The 64-bit result is then held to the
  // 32-bit range, and value is left untouched on failure.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return false;
  value = int32_t(v);
  return true;
}

// Locale-free, so a comma never becomes the decimal point under a Qt locale.
bool ParseFloat(std::string_view text, double& value) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // std::from_chars also reads "inf" and "nan"; the isfinite test refuses them.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ParseBool(std::string_view text, bool& value) {
  text = Trim(text);
  // The comma expression stores the value and then returns true for "recognised", so a word for
  // false also returns true.
  for (std::string_view t : {"T", "True", "Y", "1"})
    if (SameName(text, t)) return value = true, true;
  for (std::string_view f : {"F", "False", "N", "0"})
    if (SameName(text, f)) return value = false, true;
  return false;
}

std::string FloatText(double v) { return VarToStr(TVariant(v)); }

// Bytes of the UTF-8 character that starts at text[at].
size_t Utf8Length(std::string_view text, size_t at) {
  const auto lead = uint8_t(text[at]);
  // A byte below 0xC0 is ASCII or a stray continuation byte and counts as one, so a loop over the
  // text always advances. The caller must pass a position inside the text.
  const size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A character cut off at the end of the text counts only the bytes that are there.
  return std::min(n, text.size() - at);
}

// The longest prefix of at most max bytes that does not end inside a
// well-formed UTF-8 character.
size_t Utf8Cut(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  // Steps back from the cut over at most three continuation bytes, as a UTF-8 character has no
  // more. For "abé" (4 bytes) and max 3, lead moves from 3 to 2, where é starts.
  size_t lead = max;
  while (lead > 0 && max - lead < 3 && (uint8_t(text[lead]) & 0xC0) == 0x80) --lead;
  // Either the cut already falls between characters or no lead byte was found; both cut at max.
  if (lead == max || (uint8_t(text[lead]) & 0xC0) != 0xC0) return max;
  const size_t length = Utf8Length(text, lead);
  for (size_t i = 1; i < length; ++i)
    if ((uint8_t(text[lead + i]) & 0xC0) != 0x80) return max;
  // In the "abé" case 2 + 2 is greater than 3, so the cut moves back to 2 and é is dropped whole.
  return lead + length > max ? lead : max;
}

// Writes through the temporary state and back, whatever happens.
class TempState {
 public:
  TempState(TDataSet& dataSet, TDataSetState state) : dataSet_(dataSet), saved_(dataSet.SetTempState(state)) {}
  // Restoring in the destructor also covers a Value() that throws; otherwise the dataset would
  // stay in the temporary state.
  ~TempState() { dataSet_.RestoreState(saved_); }
  TempState(const TempState&) = delete;
  TempState& operator=(const TempState&) = delete;

 private:
  TDataSet& dataSet_;
  TDataSetState saved_;
};

// SetKey and Filter are left out because values set there are not checked against ReadOnly: a
// read-only field can still be given a value in those states.
bool WritableState(TDataSetState s) { return s != TDataSetState::SetKey && s != TDataSetState::Filter; }

}  // namespace

const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case TFieldType::String: return "String";
    case TFieldType::Smallint: return "Smallint";
    case TFieldType::Integer: return "Integer";
    case TFieldType::Float: return "Float";
    case TFieldType::Boolean: return "Boolean";
    case TFieldType::Date: return "Date";
    case TFieldType::DateTime: return "DateTime";
    case TFieldType::Memo: return "Memo";
    case TFieldType::Blob: return "Blob";
    case TFieldType::Unknown: break;
  }
  return "Unknown";
}

// ---- TFieldDefs ----

void TFieldDefs::Add(std::string name, TFieldType type, int32_t size, bool required, int32_t fieldNo) {
  // The initializer follows the members of TFieldDef, where the field number comes before the
  // required flag, unlike the parameters.
  defs_.push_back(TFieldDef{std::move(name), type, size, fieldNo, required});
}

const TFieldDef* TFieldDefs::Find(std::string_view name) const {
  // When names repeat, the first definition wins.
  for (const TFieldDef& def : defs_)
    if (SameName(def.Name, name)) return &def;
  return nullptr;
}

// ---- TField ----

TField::TField(TFieldType type, int32_t size)
    : Transliterate(type == TFieldType::String || type == TFieldType::Memo), type_(type), size_(size) {}

TField::~TField() = default;

// The number of bytes GetData and SetData exchange with the caller, which must match the variables
// the subclasses pass: int32_t for 4, double for 8, uint8_t for 1. A string's size includes its
// terminating zero. Memo and blob give 0 because their contents travel through a stream.
int32_t TField::DataSize() const {
  switch (type_) {
    case TFieldType::String: return size_;
    case TFieldType::Smallint:
    case TFieldType::Integer:
    case TFieldType::Date: return 4;
    case TFieldType::Float:
    case TFieldType::DateTime: return 8;
    case TFieldType::Boolean: return 1;
    default: return 0;
  }
}

bool TField::CanModify() const {
  return !ReadOnly && FieldKind == TFieldKind::Data && dataSet_ != nullptr && dataSet_->CanModify();
}

// A null buffer asks only whether there is a value and copies nothing.
bool TField::IsNull() const { return !GetData(nullptr); }

bool TField::GetData(void* buffer) const {
  // While OnValidate runs, reads return the proposed value instead of the stored one, so the
  // handler can use AsString, AsInteger and the rest on it. A null validating_ then means that the
  // proposed value is null.
  if (validatingNow_) {
    if (validating_ == nullptr) return false;
    if (buffer != nullptr) std::memcpy(buffer, validating_, size_t(DataSize()));
    return true;
  }
  if (dataSet_ == nullptr || !dataSet_->Active()) return false;
  return dataSet_->GetFieldData(*this, buffer);
}

void TField::SetData(const void* buffer) {
  if (dataSet_ == nullptr) DatabaseError(SDataSetClosed);
  // ReadOnly binds only data fields, and only outside SetKey and Filter.
  if (ReadOnly && FieldKind == TFieldKind::Data && WritableState(dataSet_->State()))
    DatabaseErrorFmt(SFieldReadOnly, DisplayName());
  dataSet_->SetFieldData(*this, buffer);
}

void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // The previous pointer and flag are put back even if OnValidate throws, and a nested Validate
  // returns to the outer proposed value. The buffer is only borrowed for the call.
  struct Restore {
    TField& f;
    const void* buffer;
    bool now;
    ~Restore() { f.validating_ = buffer, f.validatingNow_ = now; }
  } restore{*this, validating_, validatingNow_};
  validating_ = buffer;
  // A separate flag is needed because a null buffer is itself a valid proposal, the one to clear
  // the field.
  validatingNow_ = true;
  OnValidate(*this);
}

void TField::Bind(TDataSet* dataSet, int32_t fieldNo, int32_t offset) {
  dataSet_ = dataSet;
  fieldNo_ = fieldNo;
  offset_ = offset;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::Clear() { SetData(nullptr); }

void TField::ConversionError(std::string_view message, std::string_view text) const { DatabaseErrorFmt(message, text); }

bool TField::ReadData(std::vector<uint8_t>& out) const {
  // At least one byte is allocated so that data() is not null, which GetData would take as a mere
  // null test.
  out.assign(size_t(std::max(DataSize(), 1)), 0);
  return GetData(out.data());
}

TVariant TField::OldValue() const {
  if (dataSet_ == nullptr) return {};
  TempState temp(*dataSet_, TDataSetState::OldValue);
  // The result is built before temp is destroyed, so Value() still reads in the OldValue state.
  return Value();
}

TVariant TField::NewValue() const {
  if (dataSet_ == nullptr) return {};
  TempState temp(*dataSet_, TDataSetState::NewValue);
  return Value();
}

// The base converts through Value and SetValue, so a subclass need only give
// those and the conversions it does better.
std::string TField::AsString() const { return VarToStr(Value()); }
void TField::SetAsString(std::string_view text) { SetValue(TVariant(std::string(text))); }

int32_t TField::AsInteger() const {
  const TVariant v = Value();
  if (const auto* i = std::get_if<int64_t>(&v)) return int32_t(*i);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (const auto* d = std::get_if<double>(&v)) {
    // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(*d);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The check must come before the cast, which is undefined for values out of range.
    if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
      ConversionError(SInvalidIntegerValue, FloatText(*d));
    return int32_t(r);
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    int32_t n = 0;
    // Blank text counts as 0 and is not an error.
    if (!Trim(*s).empty() && !ParseInt(*s, n)) ConversionError(SInvalidIntegerValue, *s);
    return n;
  }
  return 0;
}
void TField::SetAsInteger(int32_t value) { SetValue(TVariant(int64_t(value))); }

double TField::AsFloat() const {
  const TVariant v = Value();
  if (const auto* i = std::get_if<int64_t>(&v)) return double(*i);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) {
    double f = 0;
    if (!Trim(*s).empty() && !ParseFloat(*s, f)) ConversionError(SInvalidFloatValue, *s);
    return f;
  }
  return 0;
}
void TField::SetAsFloat(double value) { SetValue(TVariant(value)); }

bool TField::AsBoolean() const {
  const TVariant v = Value();
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (const auto* i = std::get_if<int64_t>(&v)) return *i != 0;
  if (const auto* d = std::get_if<double>(&v)) return *d != 0;
  if (const auto* s = std::get_if<std::string>(&v)) {
    bool b = false;
    // Blank text reads as false; other text must be one of the words ParseBool knows.
    if (!Trim(*s).empty() && !ParseBool(*s, b)) ConversionError(SInvalidBoolValue, *s);
    return b;
  }
  return false;
}
void TField::SetAsBoolean(bool value) { SetValue(TVariant(value)); }

// Date-times are plain doubles, so the float conversion serves for them as well.
TDateTime TField::AsDateTime() const { return AsFloat(); }
void TField::SetAsDateTime(TDateTime value) { SetAsFloat(value); }

// The base has no value of its own, so its conversions give empty text, 0 and false.
TVariant TField::Value() const { return {}; }

void TField::SetValue(const TVariant& value) {
  // The base setters all lead here, so a field class that does not override SetValue accepts
  // nothing but null.
  if (VarIsNull(value)) return Clear();
  DatabaseError("Field '" + DisplayName() + "' of type " + FieldTypeName(type_) + " cannot hold a value");
}

// ---- TStringField ----

TStringField::TStringField(int32_t size) : TField(TFieldType::String, size) {}

std::string TStringField::RawText() const {
  std::vector<uint8_t> raw;
  if (!ReadData(raw)) return {};
  const auto* text = reinterpret_cast<const char*>(raw.data());
  // strnlen stops at the first zero or at the end of the buffer, so a value that fills the field
  // without a terminator is not read past its end.
  return std::string(text, strnlen(text, raw.size()));
}

std::string TStringField::AsString() const {
  std::string raw = RawText();
  if (!Transliterate || DataSet() == nullptr || raw.empty()) return raw;
  std::string text;
  // Translate answers the position of the first character it cannot convert, or npos. Here false
  // converts from the stored form and, in SetAsString, true converts to it.
  if (DataSet()->Translate(raw, text, false) != std::string::npos)
    DatabaseError("Field '" + DisplayName() + "' holds a character that cannot be shown");
  return text;
}

void TStringField::SetAsString(std::string_view text) {
  // One byte is kept for the terminating zero, so a field of Size 5 holds 4 bytes of text.
  const size_t max = size_t(std::max(Size() - 1, 0));
  TDataSet* ds = Transliterate ? DataSet() : nullptr;
  std::string stored;
  if (ds == nullptr) {
    stored.assign(text.substr(0, Utf8Cut(text, max)));
  } else {
    const size_t bad = ds->Translate(text, stored, true);
    if (bad != std::string::npos && bad < text.size())
      DatabaseError("Field '" + DisplayName() + "' cannot hold the character '" +
                    std::string(text.substr(bad, Utf8Length(text, bad))) + "' in the table's code page");
    // The limit counts stored bytes, whose number can differ from the UTF-8 text's. With max 3 and
    // a code page that stores ñ in one byte, "añbc" adds up a, ñ and b to 3, stops at c, and
    // stores "añb" although that is 4 bytes of UTF-8.
    if (stored.size() > max) {
      // Cut between characters: take as many whole characters as fit stored.
      size_t at = 0, used = 0;
      std::string one;
      while (at < text.size()) {
        const size_t length = Utf8Length(text, at);
        ds->Translate(text.substr(at, length), one, true);
        if (used + one.size() > max) break;
        used += one.size();
        at += length;
      }
      ds->Translate(text.substr(0, at), stored, true);
      // Bounds the result once more, in case the prefix converts to more bytes than its characters
      // did one by one; the copy below relies on stored being shorter than buffer.
      stored.resize(std::min(stored.size(), max));
    }
  }
  // Filled with zeros, which supplies the terminator and clears the rest of the field. Empty text
  // is thus passed on as an empty string and not through Clear, unlike in the numeric fields.
  std::vector<char> buffer(size_t(std::max(Size(), 1)), '\0');
  std::memcpy(buffer.data(), stored.data(), stored.size());
  SetData(buffer.data());
}

int32_t TStringField::AsInteger() const {
  const std::string text = AsString();
  int32_t n = 0;
  if (!Trim(text).empty() && !ParseInt(text, n)) ConversionError(SInvalidIntegerValue, text);
  return n;
}
void TStringField::SetAsInteger(int32_t value) { SetAsString(std::to_string(value)); }

double TStringField::AsFloat() const {
  const std::string text = AsString();
  double f = 0;
  if (!Trim(text).empty() && !ParseFloat(text, f)) ConversionError(SInvalidFloatValue, text);
  return f;
}
void TStringField::SetAsFloat(double value) { SetAsString(FloatText(value)); }

bool TStringField::AsBoolean() const {
  const std::string text = AsString();
  bool b = false;
  if (!Trim(text).empty() && !ParseBool(text, b)) ConversionError(SInvalidBoolValue, text);
  return b;
}
// A field too short for the word gets its first letter, which reads back the same.
void TStringField::SetAsBoolean(bool value) {
  const std::string word = value ? "True" : "False";
  // The word must leave room for the terminator: with Size 5 "True" fits, but "False" is stored as
  // "F".
  SetAsString(int32_t(word.size()) < Size() ? word : word.substr(0, 1));
}

TVariant TStringField::Value() const {
  // Tested first, because AsString gives the same empty text for a null and for an empty string.
  if (IsNull()) return {};
  return AsString();
}

void TStringField::SetValue(const TVariant& value) {
  if (VarIsNull(value)) return Clear();
  SetAsString(VarToStr(value));
}

// ---- TIntegerField ----

TIntegerField::TIntegerField(TFieldType type) : TField(type, 0) {}

int32_t TIntegerField::AsInteger() const {
  int32_t v = 0;
  // Smallint fields also travel as four bytes, as DataSize states, so one int32_t serves both
  // types.
  return GetData(&v) ? v : 0;
}
void TIntegerField::SetAsInteger(int32_t value) { SetData(&value); }

std::string TIntegerField::AsString() const {
  int32_t v = 0;
  return GetData(&v) ? std::to_string(v) : std::string();
}

void TIntegerField::SetAsString(std::string_view text) {
  // Blank text clears the field to null; it does not store 0.
  if (Trim(text).empty()) return Clear();
  int32_t v = 0;
  if (!ParseInt(text, v)) ConversionError(SInvalidIntegerValue, text);
  SetAsInteger(v);
}

double TIntegerField::AsFloat() const { return AsInteger(); }

void TIntegerField::SetAsFloat(double value) {
  const double r = std::nearbyint(value);
  // The negated test also refuses NaN, and it must precede the cast.
  if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
    ConversionError(SInvalidIntegerValue, FloatText(value));
  SetAsInteger(int32_t(r));
}

TVariant TIntegerField::Value() const {
  int32_t v = 0;
  if (!GetData(&v)) return {};
  return int64_t(v);
}

void TIntegerField::SetValue(const TVariant& value) {
  // The case numbers are positions in TVariant: 0 null, 1 bool, 2 int64_t, 3 double, 4 string.
  // Reordering its alternatives would break this switch and those of the other field classes.
  switch (value.index()) {
    case 0: return Clear();
    case 1: return SetAsInteger(std::get<bool>(value) ? 1 : 0);
    case 2: {
      const int64_t v = std::get<int64_t>(value);
      // Checked in 64 bits before narrowing, so a large number raises an error and does not wrap.
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        ConversionError(SInvalidIntegerValue, std::to_string(v));
      return SetAsInteger(int32_t(v));
    }
    case 3: return SetAsFloat(std::get<double>(value));
    default: return SetAsString(std::get<std::string>(value));
  }
}

// ---- TFloatField ----

TFloatField::TFloatField() : TField(TFieldType::Float, 0) {}

double TFloatField::AsFloat() const {
  double v = 0;
  return GetData(&v) ? v : 0;
}
void TFloatField::SetAsFloat(double value) { SetData(&value); }

std::string TFloatField::AsString() const {
  double v = 0;
  return GetData(&v) ? FloatText(v) : std::string();
}

void TFloatField::SetAsString(std::string_view text) {
  if (Trim(text).empty()) return Clear();
  double v = 0;
  if (!ParseFloat(text, v)) ConversionError(SInvalidFloatValue, text);
  SetAsFloat(v);
}

int32_t TFloatField::AsInteger() const {
  const double v = AsFloat();
  const double r = std::nearbyint(v);
  // A stored NaN or a value beyond 32 bits raises an error here, while a null reads as 0.
  if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
    ConversionError(SInvalidIntegerValue, FloatText(v));
  return int32_t(r);
}
void TFloatField::SetAsInteger(int32_t value) { SetAsFloat(value); }

TVariant TFloatField::Value() const {
  double v = 0;
  if (!GetData(&v)) return {};
  return v;
}

void TFloatField::SetValue(const TVariant& value) {
  switch (value.index()) {
    case 0: return Clear();
    case 1: return SetAsFloat(std::get<bool>(value) ? 1 : 0);
    case 2: return SetAsFloat(double(std::get<int64_t>(value)));
    case 3: return SetAsFloat(std::get<double>(value));
    default: return SetAsString(std::get<std::string>(value));
  }
}

// ---- TBooleanField ----

TBooleanField::TBooleanField() : TField(TFieldType::Boolean, 0) {}

bool TBooleanField::AsBoolean() const {
  uint8_t v = 0;
  // Null reads as false, and any byte other than 0 as true.
  return GetData(&v) && v != 0;
}
void TBooleanField::SetAsBoolean(bool value) {
  const uint8_t v = value ? 1 : 0;
  SetData(&v);
}

std::string TBooleanField::AsString() const {
  uint8_t v = 0;
  if (!GetData(&v)) return {};
  return v != 0 ? "True" : "False";
}

void TBooleanField::SetAsString(std::string_view text) {
  if (Trim(text).empty()) return Clear();
  bool b = false;
  if (!ParseBool(text, b)) ConversionError(SInvalidBoolValue, text);
  SetAsBoolean(b);
}

TVariant TBooleanField::Value() const {
  uint8_t v = 0;
  if (!GetData(&v)) return {};
  return v != 0;
}

void TBooleanField::SetValue(const TVariant& value) {
  switch (value.index()) {
    case 0: return Clear();
    case 1: return SetAsBoolean(std::get<bool>(value));
    case 2: return SetAsBoolean(std::get<int64_t>(value) != 0);
    case 3: return SetAsBoolean(std::get<double>(value) != 0);
    default: return SetAsString(std::get<std::string>(value));
  }
}

// ---- TDateTimeField ----
// Value is the date-time in milliseconds (a double), as AsDateTime gives it.

TDateTimeField::TDateTimeField(TFieldType type) : TField(type, 0) {}

TDateTime TDateTimeField::AsDateTime() const {
  if (DataType() == TFieldType::Date) {
    int32_t days = 0;
    // A Date is stored as a count of days. Widening to 64 bits before multiplying matters, since
    // 25 days in milliseconds already exceed a 32-bit integer.
    return GetData(&days) ? double(int64_t(days) * MSecsPerDay) : 0;
  }
  double v = 0;
  return GetData(&v) ? v : 0;
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  if (DataType() == TFieldType::Date) {
    // floor drops the time of day: 129,600,000 ms, a day and a half, is stored as day 1. Negative
    // values, NaN and counts beyond 32 bits are refused.
    const double days = std::floor(value / double(MSecsPerDay));
    if (!(days >= 0 && days <= std::numeric_limits<int32_t>::max()))
      ConversionError(SInvalidDateValue, FloatText(value));
    const auto d = int32_t(days);
    return SetData(&d);
  }
  SetData(&value);
}

std::string TDateTimeField::AsString() const {
  // AsDateTime gives 0 for a null, which is also a valid date-time, so null is tested separately.
  if (IsNull()) return {};
  const TDateTime v = AsDateTime();
  return DataType() == TFieldType::Date ? FormatDays(int32_t(v / double(MSecsPerDay))) : FormatDateTime(v);
}

void TDateTimeField::SetAsString(std::string_view text) {
  if (Trim(text).empty()) return Clear();
  TDateTime v = 0;
  if (!ParseDateTime(std::string(text), v)) ConversionError(SInvalidDateValue, text);
  SetAsDateTime(v);
}

double TDateTimeField::AsFloat() const { return AsDateTime(); }
void TDateTimeField::SetAsFloat(double value) { SetAsDateTime(value); }

TVariant TDateTimeField::Value() const {
  if (IsNull()) return {};
  return AsDateTime();
}

void TDateTimeField::SetValue(const TVariant& value) {
  switch (value.index()) {
    case 0: return Clear();
    case 2: return SetAsDateTime(double(std::get<int64_t>(value)));
    case 3: return SetAsDateTime(std::get<double>(value));
    case 4: return SetAsString(std::get<std::string>(value));
    // Only a bool gets here. ConversionError throws, so no return is needed.
    default: ConversionError(SInvalidDateValue, VarToStr(value));
  }
}

// ---- TBlobField ----

TBlobField::TBlobField(TFieldType type) : TField(type, 0) {}

std::string TBlobField::AsString() const {
  if (DataSet() == nullptr || !DataSet()->Active()) return {};
  // The stream reads the record; it is not changed.
  auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::Read);
  return stream ? stream->ReadAll() : std::string();
}

void TBlobField::SetAsString(std::string_view text) {
  if (DataSet() == nullptr) DatabaseError(SDataSetClosed);
  // Writing through a stream bypasses SetData, so its read-only check is repeated here.
  if (ReadOnly && WritableState(DataSet()->State())) DatabaseErrorFmt(SFieldReadOnly, DisplayName());
  auto stream = DataSet()->CreateBlobStream(*this, TBlobStreamMode::Write);
  if (stream) stream->WriteAll(std::string(text));
}

TVariant TBlobField::Value() const {
  std::string bytes = AsString();
  // An empty blob and a null one both come back as null.
  if (bytes.empty()) return {};
  return bytes;
}

void TBlobField::SetValue(const TVariant& value) { SetAsString(VarToStr(value)); }

// ---- MakeField ----

std::unique_ptr<TField> MakeField(const TFieldDef& def) {
  std::unique_ptr<TField> field;
  // The switch has to name each field type: one without a case would leave field null, and the
  // lines after it dereference it. Unknown gets the plain TField, which reads as null and refuses
  // values.
  switch (def.DataType) {
    case TFieldType::String: field = std::make_unique<TStringField>(def.Size); break;
    case TFieldType::Smallint:
    case TFieldType::Integer: field = std::make_unique<TIntegerField>(def.DataType); break;
    case TFieldType::Float: field = std::make_unique<TFloatField>(); break;
    case TFieldType::Boolean: field = std::make_unique<TBooleanField>(); break;
    case TFieldType::Date:
    case TFieldType::DateTime: field = std::make_unique<TDateTimeField>(def.DataType); break;
    case TFieldType::Memo:
    case TFieldType::Blob: field = std::make_unique<TBlobField>(def.DataType); break;
    case TFieldType::Unknown: field = std::make_unique<TField>(def.DataType, def.Size); break;
  }
  field->FieldName = def.Name;
  field->Required = def.Required;
  // The field is not yet tied to a dataset; Bind does that.
  return field;
}

}  // namespace cvdb
