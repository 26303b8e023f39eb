/*
 * Formats the table's current record straight from its stored bytes. CvdbfLineForm knows the
 * punctuation of CSV and JSON lines; CvdbfRecordWriter sorts the columns into kinds once, in its
 * constructor, and then formats each record by kind, leaving the special columns to FieldCell. The
 * table's code page must be chosen before a writer is built, because field names and the byte
 * conversions are prepared there. The caller moves the table from record to record and owns the
 * output string.
 */
#include "tools/dumprecords.h"

#include <cstring>

#include "engine/base/codepage.h"
#include "engine/base/strings.h"
#include "engine/storage/dates.h"
#include "engine/storage/dbffile.h"
#include "tools/codepage.h"
#include "tools/formats.h"

namespace {

// True for an empty string too.
bool IsBlank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// As FieldCell reads numbers: control whitespace around the digits is no part of them.
std::string_view TrimNumber(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool HasHighBytes(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::vector<std::string> FieldNames(TcvDBFFile& table, const std::vector<int32_t>& fields) {
  std::vector<std::string> names;
  for (const int32_t k : fields) names.push_back(TableToUtf8(table.FieldName(k)));
  return names;
}

}  // namespace

// Keys are escaped once here rather than for each record. Keys ID and NAME give the leads "ID":
// and , "NAME": so that Before only has to append one. With withDeleted the first lead has a comma
// as well, since "_deleted" stands before it.
CvdbfLineForm::CvdbfLineForm(bool json, bool withDeleted, const std::vector<std::string>& keys)
    : json_(json), withDeleted_(withDeleted), names_(keys) {
  for (const std::string& key : keys) {
    std::string lead = leads_.empty() && !withDeleted ? "" : ", ";
    AppendJsonString(lead, key);
    lead += ": ";
    leads_.push_back(std::move(lead));
  }
}

void CvdbfLineForm::AppendHeader(std::string& out) const {
  if (json_) return;
  if (withDeleted_) out += "_deleted";
  for (size_t i = 0; i < names_.size(); ++i) {
    if (i > 0 || withDeleted_) out += ',';
    AppendCsvField(out, names_[i]);
  }
  out += "\r\n";
}

// In CSV the mark is a column of its own: '*' for a deleted record, nothing for a live one. The
// comma after it comes from Before, which for that reason writes one even ahead of field 0.
void CvdbfLineForm::Begin(std::string& out, bool deleted) const {
  if (json_) {
    out += '{';
    if (withDeleted_) out += deleted ? "\"_deleted\": true" : "\"_deleted\": false";
  } else if (withDeleted_ && deleted) {
    out += '*';
  }
}

void CvdbfLineForm::Before(std::string& out, size_t i) const {
  if (json_)
    out += leads_[i];
  else if (i > 0 || withDeleted_)
    out += ',';
}

void CvdbfLineForm::End(std::string& out) const { out += json_ ? "}\n" : "\r\n"; }

// In CSV a null is simply nothing between two commas.
void CvdbfLineForm::AppendNull(std::string& out) const {
  if (json_) out += "null";
}

void CvdbfLineForm::AppendBoolean(std::string& out, bool value) const {
  if (json_)
    out += value ? "true" : "false";
  else
    out += value ? 'T' : 'F';
}

void CvdbfLineForm::AppendText(std::string& out, std::string_view utf8) const {
  if (json_)
    AppendJsonString(out, utf8);
  else
    AppendCsvField(out, utf8);
}

// Written unquoted in both forms, so the caller must pass text that is already a valid JSON number
// when the form is JSON.
void CvdbfLineForm::AppendNumber(std::string& out, std::string_view number) const { out.append(number); }

void CvdbfLineForm::AppendCell(std::string& out, const CvdbfCell& cell) const {
  if (json_)
    out += cell.Json;
  else
    AppendCsvField(out, cell.Csv);
}

CvdbfRecordWriter::CvdbfRecordWriter(TcvDBFFile& table, std::vector<int32_t> fields, bool json, bool withDeleted)
    : table_(table), form_(json, withDeleted, FieldNames(table, fields)) {
  // Read once: a later change of the table's page would not reach singleByte_ or high_.
  const uint16_t page = TableCodePage();
  // A page the conversions do not know converts as 437, byte by byte too.
  singleByte_ = cvcodepages::Find(page) != nullptr || !cvcodepages::Known(page);
  // With one character per byte, the UTF-8 text of each high byte can be looked up instead of
  // converting every value.
  if (singleByte_)
    for (size_t b = 0; b < high_.size(); ++b) high_[b] = TableToUtf8(std::string(1, char(0x80 + b)));
  for (const int32_t k : fields) {
    Column c;
    c.Field = k;
    // A field number without a descriptor keeps the kind a new Column starts with, as do the
    // fields the test below turns away.
    if (const TcvFieldDescriptor* f = table.Field(k)) {
      c.Nullable = f->NullBit >= 0;
      c.Offset = size_t(f->Offset);
      c.Length = size_t(f->Length);
      // A V or Q value's length lives in the null flags: FieldCell reads it.
      if (!f->IsMemo() && f->Form == TcvFieldForm::Text && f->LengthBit < 0) {
        switch (f->Type) {
          case 'N':
          case 'F': c.Type = Kind::Number; break;
          case 'D': c.Type = Kind::Date; break;
          case 'L': c.Type = Kind::Logical; break;
          default: c.Type = Kind::Text; break;
        }
      }
    }
    columns_.push_back(c);
  }
}

void CvdbfRecordWriter::AppendHeader(std::string& out) const { form_.AppendHeader(out); }

void CvdbfRecordWriter::AppendRecord(std::string& out) {
  // Fetched anew for each record; the views cut from it below are used up before the call returns.
  const char* record = reinterpret_cast<const char*>(table_.RecordBuffer.data());
  form_.Begin(out, table_.IsDeleted());
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    form_.Before(out, i);
    // Handled ahead of the null test and of raw, because FieldCell gets the value from the table
    // by field number and needs neither offset nor length.
    if (c.Type == Kind::Cell) {
      form_.AppendCell(out, FieldCell(table_, c.Field));
      continue;
    }
    // Must come before the stored bytes are looked at: a null field is null whatever its bytes
    // hold.
    if (c.Nullable && table_.IsNull(c.Field)) {
      form_.AppendNull(out);
      continue;
    }
    const std::string_view raw(record + c.Offset, c.Length);
    switch (c.Type) {
      case Kind::Text: AppendText(out, TrimRight(raw)); break;
      case Kind::Number: AppendNumber(out, raw); break;
      case Kind::Date: AppendDate(out, raw); break;
      case Kind::Logical:
        // Blank and '?' both mean that no value was entered, which is null and not false. Any
        // other letter outside cvTrueLetters is false.
        if (raw.empty() || raw[0] == ' ' || raw[0] == '?')
          form_.AppendNull(out);
        else
          form_.AppendBoolean(out, raw[0] != 0 && std::strchr(cvTrueLetters, raw[0]) != nullptr);
        break;
      case Kind::Cell: break;
    }
  }
  form_.End(out);
}

// Three routes: other than single-byte pages convert the whole text, text with high bytes is put
// together from high_, and pure ASCII is passed on as a view without a copy. The view of scratch_
// holds only until the next call.
void CvdbfRecordWriter::AppendText(std::string& out, std::string_view stored) {
  std::string_view utf8 = stored;
  if (!singleByte_) {
    scratch_ = TableToUtf8(stored);
    utf8 = scratch_;
  } else if (HasHighBytes(stored)) {
    scratch_.clear();
    for (const char ch : stored) {
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x80)
        scratch_ += ch;
      else
        scratch_ += high_[b - 0x80];
    }
    utf8 = scratch_;
  }
  form_.AppendText(out, utf8);
}

// The stored digits in both forms. A text with an exponent may still lie out
// of the range the table's numbers have; cvdbf::ParseNumber says.
void CvdbfRecordWriter::AppendNumber(std::string& out, std::string_view stored) {
  const std::string_view text = TrimNumber(stored);
  if (text.empty()) {
    form_.AppendNull(out);
    return;
  }
  // In JSON the digits go into out while they are being checked, so the length is kept to cut them
  // off again if the value proves out of range. In CSV nothing has been added yet and the cut
  // changes nothing.
  const size_t before = out.size();
  bool exponent = false;
  bool number = form_.Json() ? AppendJsonNumberText(out, text, &exponent) : IsNumberText(text, exponent);
  long double value = 0;
  // Only a text with an exponent needs the costlier parse.
  if (number && exponent && !cvdbf::ParseNumber(text, value)) {
    number = false;
    out.resize(before);
  }
  // What is not a number is still shown, as text, so damaged data stays visible in the dump. The
  // CSV branch appends here because IsNumberText only judges, while the JSON call has already
  // written.
  if (!number)
    AppendText(out, text);
  else if (!form_.Json())
    form_.AppendNumber(out, text);
}

void CvdbfRecordWriter::AppendDate(std::string& out, std::string_view stored) {
  if (IsBlank(stored)) {
    form_.AppendNull(out);
    return;
  }
  // Eight digits or it is no date: the engine's conversion would take blanks
  // and signs inside the parts.
  bool digits = stored.size() == 8;
  for (const char c : stored) digits &= c >= '0' && c <= '9';
  // The digit test comes first, so the conversion sees only eight digits. A value it refuses is
  // written as stored instead of becoming null.
  if (!digits || StorageToDayNumber(stored) <= 0) {
    AppendText(out, TrimRight(stored));
    return;
  }
  // Every stored date the engine accepts names its own year, month and day
  // again, so the digits need no trip through the day number.
  char text[10] = {stored[0], stored[1], stored[2], stored[3], '-', stored[4], stored[5], '-', stored[6], stored[7]};
  form_.AppendText(out, std::string_view(text, sizeof text));
}
