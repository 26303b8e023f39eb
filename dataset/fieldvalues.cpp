// TCorvaneDataSet's field values, editing and blob streams.
//
// Field operations lend the record image of the buffer the dataset's state
// selects to the handler (TcvRecordSwap) and use the handler's own field
// operations on it. As everywhere in the adapter, the report an engine call
// leaves is raised once the call has returned and the image is back.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dataset/corvanedataset.h"
#include "dataset/messages.h"
#include "dataset/recordswap.h"
#include "engine/base/bytes.h"
#include "engine/base/codepage.h"
#include "engine/base/strings.h"
#include "engine/storage/dates.h"
#include "platform/db/dberrors.h"
#include "platform/db/dialogs.h"

using cvdb::DatabaseError;
using cvdb::DatabaseErrorFmt;
using cvdb::DecodeDays;
using cvdb::EncodeDays;
using cvdb::MSecsPerDay;
using cvdb::SFieldReadOnly;
using cvdb::ShowException;
using cvdb::SNotBlobField;
using cvdb::SNotEditing;
using cvdb::soBeginning;
using cvdb::soCurrent;
using cvdb::soEnd;
using cvdb::TBlobStreamMode;
using cvdb::TDataEvent;
using cvdb::TDataSetState;
using cvdb::TField;
using cvdb::TFieldKind;
using cvdb::TFieldType;
using cvdb::TRecordBuffer;
using cvdb::TSeekOrigin;
using cvdb::TStream;

namespace {

bool IsEditing(TDataSetState s) { return s == TDataSetState::Edit || s == TDataSetState::Insert; }

int32_t RoundToInt32(long double v) {
  if (v >= -2147483648.0L && v <= 2147483647.0L && v == (long double)int32_t(v)) return int32_t(v);
  // Ties to even, as the framework's rounding of a float to an integer does.
  const long double r = std::nearbyint(v);
  if (!(r >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (!(r <= std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(r);
}

// yyyymmdd of a stored date; 0 for anything that is not exactly a valid date.
int32_t StoredDays(std::string_view raw) {
  raw = TrimRight(raw);
  if (raw.size() != 8 || raw.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  auto number = [&](size_t at, size_t n) {
    int32_t v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (raw[i] - '0');
    return v;
  };
  return EncodeDays(number(0, 4), number(4, 2), number(6, 2));
}

// A number of field k. The engine reads text numbers from their first 31
// characters, which makes a number right-aligned in a wider field 0: text is
// read here whole, with the engine's own number syntax (blank or invalid: 0).
long double NumberOf(TcvDBFFile& t, const TcvFieldDescriptor& f) {
  if (f.Form != TcvFieldForm::Text || f.Length <= 31) return t.GetNumber(f.Number);
  const std::string text = t.GetText(f.Number);
  long double v = 0;
  return cvdbf::ParseNumber(TrimLeft(TrimRight(text)), v) ? v : 0;
}

// The common number forms (an optional sign, at most 18 digits with an
// optional point) read exactly as the engine's parser reads them: the digits
// as an integer, divided by the power of ten of the decimals (both exact in
// a long double, so the quotient is the correctly rounded long double the
// engine's parser gives). Blank is 0. False for anything else.
bool QuickNumber(std::string_view s, long double& value) {
  static constexpr long double kPowers[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L, 1e9L,
                                            1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L};
  s = TrimRight(s);
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i == s.size()) {
    value = 0;
    return true;
  }
  const bool negative = s[i] == '-';
  if (s[i] == '-' || s[i] == '+') ++i;
  uint64_t m = 0;
  int digits = 0, decimals = -1;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9' || digits == 18) return false;
    m = m * 10 + uint64_t(c - '0');
    ++digits;
    if (decimals >= 0) ++decimals;
  }
  if (digits == 0) return false;
  const long double v = (long double)m / kPowers[decimals < 0 ? 0 : decimals];
  value = negative ? -v : v;
  return true;
}

void StoreNumber(TFieldType type, long double v, void* buffer) {
  if (buffer == nullptr) return;
  if (type == TFieldType::Float) {
    const double d = double(v);
    std::memcpy(buffer, &d, sizeof d);
  } else {
    const int32_t i = RoundToInt32(v);
    std::memcpy(buffer, &i, sizeof i);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Which buffer

TcvRecordBuffer* TCorvaneDataSet::StateBuffer() {
  switch (State()) {
    case TDataSetState::Browse: return IsEmpty() ? nullptr : static_cast<TcvRecordBuffer*>(ActiveBuffer());
    case TDataSetState::Edit:
    case TDataSetState::Insert:
    case TDataSetState::NewValue:
    case TDataSetState::OldValue: return static_cast<TcvRecordBuffer*>(ActiveBuffer());
    case TDataSetState::CalcFields: return static_cast<TcvRecordBuffer*>(CalcBuffer());
    default: return nullptr;
  }
}

std::vector<uint8_t>* TCorvaneDataSet::StateImage() {
  if (!handler_) return nullptr;
  // The record AcceptRecord is testing is the handler's current one.
  if (State() == TDataSetState::Filter) return &handler_->RecordBuffer;
  if (State() == TDataSetState::OldValue && fetchedForEdit_ &&
      handler_->SavedRecord.size() == handler_->RecordBuffer.size())
    return &handler_->SavedRecord;
  TcvRecordBuffer* buf = StateBuffer();
  return buf == nullptr ? nullptr : &buf->Image;
}

// ---------------------------------------------------------------------------
// Field values

bool TCorvaneDataSet::GetFieldData(const TField& field, void* buffer) {
  if (!handler_) return false;
  const TDataSetState state = State();
  if (state == TDataSetState::Browse && IsEmpty()) return false;
  if (field.FieldNo() <= 0) {
    if (state != TDataSetState::Browse && !IsEditing(state) && state != TDataSetState::CalcFields) return true;
    TcvRecordBuffer* buf = StateBuffer();
    const auto at = size_t(field.Offset());
    if (buf == nullptr || at >= buf->Calc.size()) return true;
    const bool present = buf->Calc[at] != 0;
    const size_t n = std::min(size_t(field.DataSize()), buf->Calc.size() - at - 1);
    if (present && buffer != nullptr) std::memcpy(buffer, buf->Calc.data() + at + 1, n);
    return present;
  }
  std::vector<uint8_t>* image = StateImage();
  if (image == nullptr) return true;
  const int32_t k = field.FieldNo();
  const TcvFieldDescriptor* f = handler_->Field(k);
  if (f == nullptr) return true;
  if (buffer != nullptr) std::memset(buffer, 0, size_t(field.DataSize()));
  if (f->NullBit >= 0) {
    TcvRecordSwap lend(*handler_, *image);
    if (handler_->IsNull(k)) return false;
  }
  // Fields held as characters are read from the image as they stand, the way
  // the handler's own operations read them; the rest go through the handler.
  const std::string_view raw(reinterpret_cast<const char*>(image->data()) + f->Offset, size_t(f->Length));
  const bool text = f->Form == TcvFieldForm::Text;
  bool present = true;
  switch (field.DataType()) {
    case TFieldType::String:
      if (text && f->Type == 'C') {
        // The buffer form is zero-terminated: a NUL ends the text (other
        // programs pad with NULs), and what stays before it is trimmed.
        const std::string_view shown = TrimRight(raw.substr(0, raw.find('\0')));
        present = !shown.empty();
        if (present && buffer != nullptr)
          std::memcpy(buffer, shown.data(), std::min(shown.size(), size_t(std::max(field.DataSize() - 1, 0))));
        return present;
      }
      break;
    case TFieldType::Smallint:
    case TFieldType::Integer:
    case TFieldType::Float: {
      long double v = 0;
      if (!text || !QuickNumber(raw, v)) break;
      StoreNumber(field.DataType(), v, buffer);
      return true;
    }
    case TFieldType::Boolean: {
      const char c = raw.empty() ? 0 : raw[0];
      const uint8_t v = c != 0 && std::strchr(cvTrueLetters, c) != nullptr ? 1 : 0;
      if (buffer != nullptr) std::memcpy(buffer, &v, 1);
      return true;
    }
    case TFieldType::Date: {
      const int32_t days = StoredDays(raw);
      if (days != 0 && buffer != nullptr) std::memcpy(buffer, &days, sizeof days);
      return days != 0;
    }
    default: break;
  }
  {
    TcvRecordSwap lend(*handler_, *image);
    switch (field.DataType()) {
      case TFieldType::String: {
        std::string shown = handler_->GetDisplayText(k);
        shown.resize(std::min(shown.size(), shown.find('\0')));
        TrimRightInPlace(shown);
        present = !shown.empty();
        if (present && buffer != nullptr)
          std::memcpy(buffer, shown.data(), std::min(shown.size(), size_t(std::max(field.DataSize() - 1, 0))));
        break;
      }
      case TFieldType::Smallint:
      case TFieldType::Integer:
      case TFieldType::Float: StoreNumber(field.DataType(), NumberOf(*handler_, *f), buffer); break;
      case TFieldType::DateTime: {
        // Day 0 is the empty date-time (the engine's blank record holds it):
        // null, not a day before year 1.
        present = f->Length < 4 || cvbytes::GetU32LE(handler_->RecordBuffer.data() + f->Offset) != 0;
        const double v = double(handler_->GetNumber(k));
        if (present && buffer != nullptr) std::memcpy(buffer, &v, sizeof v);
        break;
      }
      default: break;
    }
  }
  RaisePending();
  return present;
}

void TCorvaneDataSet::SetFieldData(TField& field, const void* buffer) {
  const TDataSetState state = State();
  if (!IsEditing(state) && state != TDataSetState::SetKey && state != TDataSetState::CalcFields &&
      state != TDataSetState::Filter && state != TDataSetState::NewValue)
    DatabaseError(SNotEditing);
  if (field.FieldNo() <= 0) {
    TcvRecordBuffer* buf = StateBuffer();
    const auto at = size_t(field.Offset());
    if (buf != nullptr && at < buf->Calc.size()) {
      buf->Calc[at] = buffer != nullptr ? 1 : 0;
      const size_t n = std::min(size_t(field.DataSize()), buf->Calc.size() - at - 1);
      if (buffer != nullptr) std::memcpy(buf->Calc.data() + at + 1, buffer, n);
    }
  } else {
    if (state == TDataSetState::CalcFields) DatabaseError(SNotEditing);
    if (field.ReadOnly && state != TDataSetState::SetKey && state != TDataSetState::Filter)
      DatabaseErrorFmt(SFieldReadOnly, field.DisplayName());
    field.Validate(buffer);
    if (field.FieldKind == TFieldKind::InternalCalc) return;
    std::vector<uint8_t>* image = StateImage();
    const int32_t k = field.FieldNo();
    const TcvFieldDescriptor* f = handler_ ? handler_->Field(k) : nullptr;
    if (image != nullptr && f != nullptr) {
      TcvRecordSwap lend(*handler_, *image);
      // A null number is blank in text form, 0 in binary form.
      auto putNumber = [&](long double v) {
        if (buffer == nullptr && f->Form == TcvFieldForm::Text)
          handler_->PutText(k, "");
        else
          handler_->PutNumber(k, v);
      };
      switch (field.DataType()) {
        case TFieldType::String:
          handler_->PutFieldText(k, buffer != nullptr ? static_cast<const char*>(buffer) : "");
          break;
        case TFieldType::Smallint:
        case TFieldType::Integer: {
          int32_t v = 0;
          if (buffer != nullptr) std::memcpy(&v, buffer, sizeof v);
          putNumber(v);
          break;
        }
        case TFieldType::Boolean: {
          uint8_t v = 0;
          if (buffer != nullptr) std::memcpy(&v, buffer, 1);
          handler_->PutLogical(k, v != 0);
          break;
        }
        case TFieldType::Float: {
          double v = 0;
          if (buffer != nullptr) std::memcpy(&v, buffer, sizeof v);
          putNumber(v);
          break;
        }
        case TFieldType::DateTime: {
          double v = 0;
          if (buffer != nullptr) std::memcpy(&v, buffer, sizeof v);
          // Null is day 0, the empty date-time.
          else
            v = double(-cvdates::kTimeBaseDay * MSecsPerDay);
          handler_->PutNumber(k, v);
          break;
        }
        case TFieldType::Date: {
          int32_t days = 0;
          if (buffer != nullptr) std::memcpy(&days, buffer, sizeof days);
          int32_t y = 0, m = 0, d = 0;
          std::string text(8, ' ');
          if (buffer != nullptr && DecodeDays(days, y, m, d)) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%04d%02d%02d", y, m, d);
            text = digits;
          }
          handler_->PutText(k, text);
          break;
        }
        default: break;
      }
    }
    RaisePending();
  }
  if (state != TDataSetState::CalcFields && state != TDataSetState::Filter && state != TDataSetState::NewValue)
    DataEvent(TDataEvent::FieldChange, reinterpret_cast<intptr_t>(&field));
}

// ---------------------------------------------------------------------------
// Character sets

uint16_t TCorvaneDataSet::CodePage() const {
  if (codePage_ != 0) return codePage_;
  return handler_ ? cvcodepages::PageOfMark(handler_->HeaderImage[29]) : 437;
}

size_t TCorvaneDataSet::Translate(std::string_view src, std::string& dest, bool toStored) {
  // ASCII reads alike in every code page a table may name, and most stored
  // text is ASCII: no conversion, no code page lookup.
  if (std::all_of(src.begin(), src.end(), [](char c) { return uint8_t(c) < 0x80; })) {
    if (src.data() != dest.data() || src.size() != dest.size()) dest.assign(src.data(), src.size());
    return cvcodepages::kConvertedAll;
  }
  // src may lie in dest: convert aside, then move.
  std::string out;
  size_t refused = cvcodepages::kConvertedAll;
  if (toStored)
    refused = cvcodepages::Utf8ToText(CodePage(), src, out);
  else
    out = cvcodepages::TextToUtf8(CodePage(), src);
  dest = std::move(out);
  return refused;
}

// ---------------------------------------------------------------------------
// Editing

void TCorvaneDataSet::InternalInitRecord(TRecordBuffer& buffer) {
  auto& buf = static_cast<TcvRecordBuffer&>(buffer);
  handler_->BlankRecord();
  handler_->SavedRecord = handler_->RecordBuffer;
  buf.Image = handler_->RecordBuffer;
  RaisePending();
}

void TCorvaneDataSet::InternalEdit() {
  auto* active = static_cast<TcvRecordBuffer*>(ActiveBuffer());
  if (active == nullptr) return;
  handler_->GoTo(active->RecNo);
  RaisePending();
  // A refused lock is the answer here, not an engine failure to report.
  ++handler_->ErrorSuppression;
  const bool locked = handler_->LockRecord();
  --handler_->ErrorSuppression;
  if (!locked) DatabaseError(cvds::SRecordLocked);
  // The record as it is now, not as it was fetched: another program may have
  // changed it since, and the edit must start from its change.
  std::copy_n(handler_->RecordBuffer.begin(), handler_->RecordLength, active->Image.begin());
  fetchedForEdit_ = true;
}

void TCorvaneDataSet::InternalPost() {
  auto* active = static_cast<TcvRecordBuffer*>(ActiveBuffer());
  if (active == nullptr) return;
  const bool inserting = State() == TDataSetState::Insert;
  TcvDataSetTable& t = *handler_;
  bool ok = false;
  if (inserting) {
    std::copy_n(active->Image.begin(), t.RecordLength, t.RecordBuffer.begin());
    ok = t.Append();
  } else {
    // The saved copy must be this record as in the file: index upkeep takes
    // the old keys from it.
    if (t.CurrentRecord != active->RecNo || t.SavedRecord.size() != t.RecordBuffer.size()) t.GoTo(active->RecNo);
    RaisePending();
    std::copy_n(active->Image.begin(), t.RecordLength, t.RecordBuffer.begin());
    // Which fields changed decides which keys are looked at: compare with
    // the saved copy rather than trust flags a fetch may have reset.
    for (int32_t k = 0; k <= t.FieldCount; ++k) {
      const size_t from = k == 0 ? 0 : size_t(t.Field(k)->Offset);
      const size_t n = k == 0 ? 1 : size_t(t.Field(k)->Length);
      if (!std::equal(t.RecordBuffer.begin() + from, t.RecordBuffer.begin() + from + n, t.SavedRecord.begin() + from))
        t.FieldChanged[size_t(k)] = 1;
    }
    ok = t.WriteRecord(active->RecNo);
  }
  // A failed write keeps the lock and the state: the user may retry or cancel.
  RaisePending();
  if (!ok) DatabaseError(cvds::SCorvaneError);
  t.UnlockRange();
  fetchedForEdit_ = false;
  firstPending_ = lastPending_ = false;
  RaisePending();
}

void TCorvaneDataSet::InternalCancel() {
  handler_->UnlockRange();
  fetchedForEdit_ = false;
  RaisePending();
}

void TCorvaneDataSet::InternalAddRecord(TRecordBuffer& buffer, bool /*append: always at the end*/) {
  auto& buf = static_cast<TcvRecordBuffer&>(buffer);
  std::copy_n(buf.Image.begin(), handler_->RecordLength, handler_->RecordBuffer.begin());
  const bool ok = handler_->Append();
  RaisePending();
  if (!ok) DatabaseError(cvds::SCorvaneError);
  handler_->UnlockRange();
  fetchedForEdit_ = false;
  RaisePending();
}

void TCorvaneDataSet::InternalDelete() {
  auto* active = static_cast<TcvRecordBuffer*>(ActiveBuffer());
  if (active == nullptr) return;
  bool ok = false;
  {
    TcvRecordSwap lend(*handler_, active->Image);
    // Marked, the record must stay reachable until it is rewritten.
    handler_->UseDeleted = true;
    if (handler_->CurrentRecord != active->RecNo) handler_->GoTo(active->RecNo);
    ok = handler_->CurrentRecord == active->RecNo && handler_->DeleteRecord();
    handler_->UseDeleted = useDeleted_;
  }
  RaisePending();
  if (!ok) DatabaseError(cvds::SCannotDelete);
  // The resync that follows re-reads the current record. Hidden now, it must
  // give way to the next visible one, or to the previous one when it was the
  // last: moving on here leaves the handler on that record (a move past the
  // end stops on the last visible record), which the re-read then takes.
  if (!useDeleted_) {
    handler_->GoTo(RecNext);
    RaisePending();
  }
}

// ---------------------------------------------------------------------------
// Blob streams

std::unique_ptr<TStream> TCorvaneDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (!field.IsBlob()) DatabaseErrorFmt(SNotBlobField, field.DisplayName());
  return std::make_unique<TCRBlobStream>(field, mode);
}

TCRBlobStream::TCRBlobStream(TField& field, TBlobStreamMode mode)
    : field_(field), dataSet_(static_cast<TCorvaneDataSet&>(*field.DataSet())), fieldNo_(field.FieldNo()) {
  record_ = dataSet_.StateImage();
  if (record_ == nullptr) return;
  if (mode != TBlobStreamMode::Read) {
    if (field.ReadOnly) DatabaseErrorFmt(SFieldReadOnly, field.DisplayName());
    if (!IsEditing(dataSet_.State())) DatabaseError(SNotEditing);
  }
  if (mode == TBlobStreamMode::Write) {
    modified_ = true;
    return;
  }
  TcvDataSetTable& t = *dataSet_.handler_;
  {
    TcvRecordSwap lend(t, *record_);
    const uint32_t length = t.MemoSize(fieldNo_);
    if (length >= 1) {
      data_.resize(length);
      uint32_t got = length;
      if (t.MemoRead(fieldNo_, data_.data(), got))
        data_.resize(got);
      else
        data_.clear();
      hasData_ = true;
    }
  }
  dataSet_.RaisePending();
  if (hasData_ && field.Transliterate) {
    std::string text;
    dataSet_.Translate(std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size()), text, false);
    data_.assign(text.begin(), text.end());
  }
}

TCRBlobStream::~TCRBlobStream() {
  if (!modified_ || !IsEditing(dataSet_.State()) || !dataSet_.handler_) return;
  // The bytes go to the memo file now; the block number reaches the table
  // with the record's post.
  try {
    auto* active = static_cast<TcvRecordBuffer*>(dataSet_.ActiveBuffer());
    if (active == nullptr) return;
    std::string bytes(data_.begin(), data_.end());
    if (field_.Transliterate) {
      std::string stored;
      if (dataSet_.Translate(bytes, stored, true) != cvcodepages::kConvertedAll)
        DatabaseErrorFmt(cvds::SMemoCharacter, field_.DisplayName());
      bytes = std::move(stored);
    }
    bool ok = false;
    {
      TcvRecordSwap lend(*dataSet_.handler_, active->Image);
      ok = dataSet_.handler_->MemoWrite(fieldNo_, bytes.data(), uint32_t(bytes.size()));
    }
    dataSet_.RaisePending();
    if (!ok) DatabaseError(cvds::SCorvaneError);
    dataSet_.SetModified(true);
    dataSet_.DataEvent(TDataEvent::FieldChange, reinterpret_cast<intptr_t>(&field_));
  } catch (const std::exception& e) {
    ShowException(e);
  }
}

int32_t TCRBlobStream::Read(void* buffer, int32_t count) {
  if (!hasData_ || count <= 0) return 0;
  const int64_t left = std::max<int64_t>(0, int64_t(data_.size()) - position_);
  const auto n = int32_t(std::min<int64_t>(count, left));
  if (n > 0) std::memcpy(buffer, data_.data() + position_, size_t(n));
  position_ += n;
  return n;
}

int32_t TCRBlobStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (!hasData_) {
    data_.assign(bytes, bytes + count);
    position_ = count;
  } else {
    // What followed the position is dropped.
    data_.resize(size_t(std::max<int64_t>(position_, 0)));
    data_.insert(data_.end(), bytes, bytes + count);
    position_ += count;
  }
  hasData_ = true;
  modified_ = true;
  return count;
}

int64_t TCRBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: position_ = offset; break;
    case soCurrent: position_ += offset; break;
    case soEnd: position_ = int64_t(hasData_ ? data_.size() : 0) + offset; break;
  }
  if (position_ < 0) position_ = 0;
  return position_;
}
