#include "tools/dumprecords.h"

#include <cstring>

#include "engine/base/codepage.h"
#include "engine/base/strings.h"
#include "engine/storage/dates.h"
#include "engine/storage/dbffile.h"
#include "tools/codepage.h"
#include "tools/formats.h"

namespace {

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

}  // namespace

void AppendDumpHeader(std::string& out, bool json, bool withDeleted, const std::vector<std::string>& keys) {
  if (json) return;
  if (withDeleted) out += "_deleted";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0 || withDeleted) out += ',';
    AppendCsvField(out, keys[i]);
  }
  out += "\r\n";
}

void AppendDumpRecord(std::string& out, bool json, bool withDeleted, bool deleted,
                      const std::vector<std::string>& keys, const std::vector<CvdbfCell>& cells) {
  if (!json) {
    if (withDeleted && deleted) out += '*';
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0 || withDeleted) out += ',';
      AppendCsvField(out, cells[i].Csv);
    }
    out += "\r\n";
    return;
  }
  out += '{';
  bool first = true;
  if (withDeleted) {
    out += deleted ? "\"_deleted\": true" : "\"_deleted\": false";
    first = false;
  }
  for (size_t i = 0; i < cells.size() && i < keys.size(); ++i) {
    if (!first) out += ", ";
    first = false;
    AppendJsonString(out, keys[i]);
    out += ": ";
    out += cells[i].Json;
  }
  out += "}\n";
}

CvdbfRecordWriter::CvdbfRecordWriter(TcvDBFFile& table, std::vector<int32_t> fields, bool json, bool withDeleted)
    : table_(table), json_(json), withDeleted_(withDeleted) {
  const uint16_t page = TableCodePage();
  // A page the conversions do not know converts as 437, byte by byte too.
  singleByte_ = cvFindCodePage(page) != nullptr || !cvCodePageKnown(page);
  if (singleByte_)
    for (size_t b = 0; b < high_.size(); ++b) high_[b] = TableToUtf8(std::string(1, char(0x80 + b)));
  for (const int32_t k : fields) {
    Column c;
    c.Field = k;
    c.Name = TableToUtf8(table.FieldName(k));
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
    if (!columns_.empty() || withDeleted_) c.Lead = ", ";
    AppendJsonString(c.Lead, c.Name);
    c.Lead += ": ";
    columns_.push_back(std::move(c));
  }
}

void CvdbfRecordWriter::AppendHeader(std::string& out) const {
  if (json_) return;
  if (withDeleted_) out += "_deleted";
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0 || withDeleted_) out += ',';
    AppendCsvField(out, columns_[i].Name);
  }
  out += "\r\n";
}

void CvdbfRecordWriter::AppendRecord(std::string& out) {
  const char* record = reinterpret_cast<const char*>(table_.RecordBuffer.data());
  const bool deleted = table_.IsDeleted();
  if (json_) {
    out += '{';
    if (withDeleted_) out += deleted ? "\"_deleted\": true" : "\"_deleted\": false";
  } else if (withDeleted_ && deleted) {
    out += '*';
  }
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    if (json_) out += c.Lead;
    else if (i > 0 || withDeleted_) out += ',';
    if (c.Type == Kind::Cell) {
      AppendCell(out, FieldCell(table_, c.Field));
      continue;
    }
    if (c.Nullable && table_.IsNull(c.Field)) {
      AppendNull(out);
      continue;
    }
    const std::string_view raw(record + c.Offset, c.Length);
    switch (c.Type) {
      case Kind::Text: AppendText(out, TrimRight(raw)); break;
      case Kind::Number: AppendNumber(out, raw); break;
      case Kind::Date: AppendDate(out, raw); break;
      case Kind::Logical:
        if (raw.empty() || raw[0] == ' ' || raw[0] == '?') {
          AppendNull(out);
        } else {
          const bool truth = raw[0] != 0 && std::strchr(cvTrueLetters, raw[0]) != nullptr;
          if (json_) out += truth ? "true" : "false";
          else out += truth ? 'T' : 'F';
        }
        break;
      case Kind::Cell: break;
    }
  }
  out += json_ ? "}\n" : "\r\n";
}

void CvdbfRecordWriter::AppendText(std::string& out, std::string_view stored) {
  std::string_view utf8 = stored;
  if (!singleByte_) {
    scratch_ = TableToUtf8(stored);
    utf8 = scratch_;
  } else if (HasHighBytes(stored)) {
    scratch_.clear();
    for (const char ch : stored) {
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x80) scratch_ += ch;
      else scratch_ += high_[b - 0x80];
    }
    utf8 = scratch_;
  }
  if (json_) AppendJsonString(out, utf8);
  else AppendCsvField(out, utf8);
}

// The stored digits in both forms. A text with an exponent may still lie out
// of the range the table's numbers have; cvParseNumber says.
void CvdbfRecordWriter::AppendNumber(std::string& out, std::string_view stored) {
  const std::string_view text = TrimNumber(stored);
  if (text.empty()) {
    AppendNull(out);
    return;
  }
  const size_t before = out.size();
  std::string& digits = json_ ? out : scratch_;
  if (!json_) scratch_.clear();
  bool number = AppendJsonNumberText(digits, text);
  long double value = 0;
  if (number && text.find_first_of("eE") != std::string_view::npos) number = cvParseNumber(text, value);
  if (json_) {
    if (number) return;
    out.resize(before);
  } else if (number) {
    out.append(text);
    return;
  }
  AppendText(out, text);
}

void CvdbfRecordWriter::AppendDate(std::string& out, std::string_view stored) {
  if (IsBlank(stored)) {
    AppendNull(out);
    return;
  }
  // Eight digits or it is no date: the engine's conversion would take blanks
  // and signs inside the parts.
  bool digits = stored.size() == 8;
  for (const char c : stored) digits &= c >= '0' && c <= '9';
  const int32_t dayNumber = digits ? StorageToDayNumber(stored) : -1;
  if (dayNumber <= 0) {
    AppendText(out, TrimRight(stored));
    return;
  }
  // Every stored date the engine accepts names its own year, month and day
  // again, so the digits need no trip through the day number.
  if (json_) out += '"';
  out.append(stored.substr(0, 4));
  out += '-';
  out.append(stored.substr(4, 2));
  out += '-';
  out.append(stored.substr(6, 2));
  if (json_) out += '"';
}

void CvdbfRecordWriter::AppendNull(std::string& out) const {
  if (json_) out += "null";
}

void CvdbfRecordWriter::AppendCell(std::string& out, const CvdbfCell& cell) const {
  if (json_) out += cell.Json;
  else AppendCsvField(out, cell.Csv);
}
