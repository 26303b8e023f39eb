/*
 * Converts field values between the stored form of a table's current record and the tool's text
 * forms, in both directions. Reading goes through FieldCell, which decides by null and memo first,
 * then by storage form, then by type letter, and ends in a cell that holds the CSV text and the
 * JSON literal together. Writing goes through StoreFieldText, which takes UTF-8 to the table's
 * code page, parses it by the same storage form and type letter, and puts the result into the
 * record buffer. Both act on the record that is current, so the table must be positioned first.
 */
#include "tools/fieldvalues.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/base/bytes.h"
#include "engine/base/strings.h"
#include "engine/storage/dates.h"
#include "engine/storage/dbffile.h"
#include "tools/codepage.h"
#include "tools/formats.h"
#include "tools/memovalues.h"
#include "tools/reports.h"

namespace {

// Takes bytes in the table's code page, while TextValueCell takes UTF-8; text that is already
// UTF-8 would be converted twice here.
CvdbfCell TextCell(std::string_view stored) { return TextValueCell(TableToUtf8(stored)); }
CvdbfCell NumberCell(std::string csv, double value) { return NumberValueCell(std::move(csv), value); }
CvdbfCell BooleanCell(bool value) { return BooleanValueCell(value); }
CvdbfCell NullCell() { return NullValueCell(); }

// An empty text counts as blank too; tabs and other control characters do not.
bool IsBlank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Numbers: blanks and stray control whitespace around the digits are no part of them.
std::string_view TrimNumber(std::string_view s) {
  // The result is a view into s, so the caller's string has to outlive it.
  const char* ws = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(ws);
  // With nothing but whitespace there is no first character, and substr from npos would throw.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// Pads with zeros but never cuts: 7 at width 3 gives "007", while 12345 at width 4 stays "12345".
std::string Digits(int64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  return buf;
}

CvdbfCell MemoCell(TcvDBFFile& table, int32_t k) { return MemoFieldCell(table, k); }

CvdbfCell DateTimeCell(TcvDBFFile& table, int32_t k) {
  const long double value = table.GetNumber(k);
  if (DateTimeDay(value) == 0) return NullCell();
  const TcvDateTimeParts t = SplitDateTime(value);
  // A year outside 0 to 9999 does not fit the four-digit form, so the field's own text is shown
  // instead.
  if (t.Year < 0 || t.Year > 9999) return TextCell(TrimRight(table.GetText(k)));
  return TextCell(DateTimeText(t.Year, t.Month, t.Day, t.MsOfDay));
}

// The stored integer counts ten-thousandths and is formatted in integer arithmetic, so no digit is
// lost to a double. For -12345 the magnitude is 12345, which gives 1 and 2345, hence "-1.2345".
CvdbfCell CurrencyCell(TcvDBFFile& table, int32_t k) {
  const std::string raw = table.GetText(k);
  const auto v = int64_t(cvbytes::GetU64LE(reinterpret_cast<const uint8_t*>(raw.data())));
  // Negating as unsigned keeps the lowest 64-bit value defined; -v would overflow for it.
  const uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  std::string text(v < 0 ? "-" : "");
  text += std::to_string(magnitude / 10000);
  text += '.';
  // The padding carries the value: 10005 must become "1.0005", not "1.5".
  text += Digits(int64_t(magnitude % 10000), 4);
  CvdbfCell cell;
  cell.Type = CvdbfCell::Kind::Number;
  cell.Csv = text;
  cell.Json = text;
  return cell;
}

// The CSV and JSON texts can differ for the same value: 100000 is "1e+05" in CSV, being shorter,
// but "100000" in JSON, where JsonNumber writes integral values as integers.
CvdbfCell DoubleCell(TcvDBFFile& table, int32_t k) {
  const double v = double(table.GetNumber(k));
  return NumberCell(DoubleText(v), v);
}

}  // namespace

CvdbfCell TextValueCell(std::string utf8) {
  CvdbfCell cell;
  cell.Type = CvdbfCell::Kind::Text;
  cell.Csv = std::move(utf8);
  // Reads cell.Csv because utf8 has been moved from by now.
  cell.Json = JsonString(cell.Csv);
  return cell;
}

// The CSV text is taken as given and the JSON comes from value alone, so the caller must pass two
// that agree.
CvdbfCell NumberValueCell(std::string csv, double value) {
  CvdbfCell cell;
  cell.Type = CvdbfCell::Kind::Number;
  cell.Csv = std::move(csv);
  cell.Json = JsonNumber(value);
  return cell;
}

CvdbfCell BooleanValueCell(bool value) {
  CvdbfCell cell;
  cell.Type = CvdbfCell::Kind::Boolean;
  cell.Csv.assign(1, value ? 'T' : 'F');
  cell.Json.assign(value ? "true" : "false");
  return cell;
}

// Type keeps its default, Null, and Csv stays empty. In CSV a null therefore looks like an empty
// text; only the JSON tells null from "".
CvdbfCell NullValueCell() {
  CvdbfCell cell;
  cell.Json = "null";
  return cell;
}

std::string DateText(int64_t year, int month, int day) {
  return Digits(year, 4) + "-" + Digits(month, 2) + "-" + Digits(day, 2);
}

// For 45296789 ms the divisions give 12 hours, 34 minutes, 56 seconds and 789 ms, so the time part
// is "12:34:56.789".
std::string DateTimeText(int64_t year, int month, int day, int64_t msOfDay) {
  return DateText(year, month, day) + "T" + Digits(msOfDay / 3600000, 2) + ":" + Digits(msOfDay / 60000 % 60, 2) + ":" +
         Digits(msOfDay / 1000 % 60, 2) + "." + Digits(msOfDay % 1000, 3);
}

std::string DoubleText(double value) {
  char buf[40];
  // The shortest form of a double needs at most 24 characters, so the buffer suffices and the
  // error code needs no test.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

CvdbfCell FieldCell(TcvDBFFile& table, int32_t k) {
  const TcvFieldDescriptor* f = table.Field(k);
  // A field number the table does not know reads as null, just like a field marked null. This
  // comes before any value is fetched.
  if (f == nullptr || table.IsNull(k)) return NullCell();
  if (f->IsMemo()) return MemoCell(table, k);
  switch (f->Form) {
    case TcvFieldForm::Int32: {
      const auto v = int32_t(table.GetNumber(k));
      return NumberCell(std::to_string(v), v);
    }
    case TcvFieldForm::Double: return DoubleCell(table, k);
    case TcvFieldForm::Currency: return CurrencyCell(table, k);
    case TcvFieldForm::DateTime: return DateTimeCell(table, k);
    case TcvFieldForm::BlockNumber: return MemoCell(table, k);
    case TcvFieldForm::Text: break;
  }
  // The views made below point into raw, which therefore has to live until the cell is built.
  const std::string raw = table.GetText(k);
  switch (f->Type) {
    case 'N':
    case 'F': {
      const std::string_view text = TrimNumber(raw);
      if (text.empty()) return NullCell();
      long double value = 0;
      if (!cvdbf::ParseNumber(text, value)) return TextCell(text);
      // JSON keeps the stored digits, which a double would round past the 15th.
      CvdbfCell cell = NumberCell(std::string(text), double(value));
      // NumberCell filled Json from the double; it is emptied because the next call appends. A
      // stored "00123.50" keeps that text in CSV and becomes 123.50 in JSON.
      cell.Json.clear();
      AppendJsonNumberText(cell.Json, text);
      return cell;
    }
    case 'D': {
      if (IsBlank(raw)) return NullCell();
      // Eight digits or it is no date: the engine's own conversion would accept
      // blanks and signs inside the parts.
      const bool digits = raw.size() == 8 && raw.find_first_not_of("0123456789") == std::string_view::npos;
      // The -1 for a text that is not eight digits joins the conversion's own non-positive
      // results, so one test below sends both to the text form.
      const int32_t dayNumber = digits ? StorageToDayNumber(raw) : -1;
      if (dayNumber <= 0) return TextCell(TrimRight(raw));
      const TcvCalendarDate date = DayNumberToDate(dayNumber);
      return TextCell(DateText(date.Year, date.Month, date.Day));
    }
    case 'L': {
      if (raw.empty() || raw[0] == ' ' || raw[0] == '?') return NullCell();
      // Only the first byte decides. The test against 0 is needed because strchr finds the
      // terminator of the letters when asked for NUL.
      return BooleanCell(raw[0] != 0 && std::strchr(cvTrueLetters, raw[0]) != nullptr);
    }
    default: return TextCell(TrimRight(raw));
  }
}

namespace {

// The whole text must be used up, so "12a" and an empty text fail. A minus sign is accepted, a
// plus sign or a leading blank is not.
bool ParseInt(std::string_view s, int64_t& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// YYYY-MM-DD or YYYYMMDD.
bool ParseCalendarDate(std::string_view s, int64_t& year, int& month, int& day) {
  std::string digits;
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    digits = std::string(s.substr(0, 4)) + std::string(s.substr(5, 2)) + std::string(s.substr(8, 2));
  } else if (s.size() == 8) {
    digits = std::string(s);
  } else {
    return false;
  }
  int64_t y = 0, m = 0, d = 0;
  // ParseInt alone would take "-123" as a four-character year, so signs are ruled out first.
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  if (!ParseInt(std::string_view(digits).substr(0, 4), y) || !ParseInt(std::string_view(digits).substr(4, 2), m) ||
      !ParseInt(std::string_view(digits).substr(6, 2), d))
    return false;
  // The parts are written even when the validity test below then fails; callers may use them only
  // after true.
  year = y;
  month = int(m);
  day = int(d);
  return IsValidDate(month, day, int32_t(year));
}

// YYYY-MM-DD, optionally followed by T or a blank and HH:MM[:SS[.mmm]].
bool ParseDateTime(std::string_view s, long double& value) {
  int64_t year = 0;
  int month = 0, day = 0;
  // Exactly ten characters are handed on, so only the dashed layout can match here; YYYYMMDD is
  // refused in a date and time.
  if (s.size() < 10 || !ParseCalendarDate(s.substr(0, 10), year, month, day)) return false;
  // Stays 0 for a date alone, which thus means midnight.
  int64_t ms = 0;
  std::string_view rest = s.substr(10);
  if (!rest.empty()) {
    if (rest[0] != 'T' && rest[0] != ' ') return false;
    rest.remove_prefix(1);
    int64_t h = 0, mi = 0, sec = 0, milli = 0;
    // The length test comes first so that the indexing stays in range; hours need two digits, and
    // "9:05" is refused.
    if (rest.size() < 5 || rest[2] != ':' || !ParseInt(rest.substr(0, 2), h) || !ParseInt(rest.substr(3, 2), mi))
      return false;
    rest.remove_prefix(5);
    if (!rest.empty()) {
      if (rest.size() < 3 || rest[0] != ':' || !ParseInt(rest.substr(1, 2), sec)) return false;
      rest.remove_prefix(3);
      if (!rest.empty()) {
        // Milliseconds need exactly three digits: ".500" is accepted, ".5" is not.
        if (rest.size() != 4 || rest[0] != '.' || !ParseInt(rest.substr(1), milli)) return false;
      }
    }
    // The tests below zero matter because ParseInt lets a part such as "-1" through.
    if (h > 23 || mi > 59 || sec > 59 || milli < 0 || h < 0 || mi < 0 || sec < 0) return false;
    ms = ((h * 60 + mi) * 60 + sec) * 1000 + milli;
  }
  value = ComposeDateTime(CivilToJulianDay(year, month, day), ms);
  return true;
}

CvdbfStore PutChecked(bool ok) {
  if (ok) return CvdbfStore::Stored;
  return HasEngineErrors() ? CvdbfStore::EngineError : CvdbfStore::BadValue;
}

}  // namespace

CvdbfStore StoreFieldText(TcvDBFFile& table, int32_t k, std::string_view utf8, std::string& why) {
  const TcvFieldDescriptor* f = table.Field(k);
  if (f == nullptr) {
    why = "no such field";
    return CvdbfStore::BadValue;
  }
  const std::string text = Utf8ToTable(utf8);
  // Tested before the memo check, so an empty text is accepted for a memo field as well.
  if (text.empty()) {
    if (f->Form == TcvFieldForm::Text) table.PutText(k, "");
    return CvdbfStore::Stored;
  }
  if (f->IsMemo()) {
    why = "a memo field takes its value through the memo file";
    return CvdbfStore::BadValue;
  }
  // Keys end at a NUL when a tag is built but not when it is kept up to
  // date, so a value holding one would give the two different keys.
  if (text.find('\0') != std::string::npos) {
    why = "a NUL character is not allowed in a value";
    return CvdbfStore::BadValue;
  }
  auto number = [&](long double& value) {
    if (cvdbf::ParseNumber(TrimNumber(text), value)) return true;
    why = "not a number";
    return false;
  };
  long double value = 0;
  switch (f->Form) {
    case TcvFieldForm::Int32: {
      int64_t v = 0;
      // Parsing into 64 bits first lets 2147483648 be read and then refused by the range test
      // instead of wrapping.
      if (!ParseInt(TrimNumber(text), v) || v < INT32_MIN || v > INT32_MAX) {
        why = "not a 32-bit integer";
        return CvdbfStore::BadValue;
      }
      return PutChecked(table.PutNumber(k, (long double)v));
    }
    case TcvFieldForm::Double:
      if (!number(value)) return CvdbfStore::BadValue;
      return PutChecked(table.PutNumber(k, value));
    case TcvFieldForm::Currency:
      if (!number(value)) return CvdbfStore::BadValue;
      // The parse above only checks the text. The engine gets the text itself, so value plays no
      // part in what is stored.
      return PutChecked(table.PutNumberText(k, TrimNumber(text)));
    case TcvFieldForm::DateTime:
      if (!ParseDateTime(text, value)) {
        why = "not a date and time (YYYY-MM-DDTHH:MM:SS.mmm)";
        return CvdbfStore::BadValue;
      }
      return PutChecked(table.PutNumber(k, value));
    case TcvFieldForm::BlockNumber:
    case TcvFieldForm::Text: break;
  }
  switch (f->Type) {
    case 'N':
    case 'F':
      if (!number(value)) return CvdbfStore::BadValue;
      // Every digit the field can hold is kept: a double would round the 18th on.
      return PutChecked(table.PutNumberText(k, TrimNumber(text)));
    case 'D': {
      int64_t year = 0;
      int month = 0, day = 0;
      if (!ParseCalendarDate(text, year, month, day)) {
        why = "not a date (YYYY-MM-DD)";
        return CvdbfStore::BadValue;
      }
      return PutChecked(table.PutDate(k, DateToDayNumber(month, day, int32_t(year))));
    }
    case 'L': {
      // The question mark is stored as it is, and FieldCell reads it back as null.
      if (text == "?") return PutChecked(table.PutText(k, "?"));
      // The text is known to be neither empty nor to hold a NUL, so strchr cannot match the
      // terminator here.
      if (text.size() == 1 && std::strchr(cvTrueLetters, text[0]) != nullptr)
        return PutChecked(table.PutLogical(k, true));
      if (text.size() == 1 && std::strchr("FfNn", text[0]) != nullptr) return PutChecked(table.PutLogical(k, false));
      if (text == "true" || text == "false") return PutChecked(table.PutLogical(k, text == "true"));
      why = "not a logical value (T or F)";
      return CvdbfStore::BadValue;
    }
    default:
      // The length is that of the converted text, in bytes of the table's code page rather than of
      // the UTF-8 given. Longer text is refused, not cut.
      if (text.size() > size_t(f->Length)) {
        why = "longer than the field's " + std::to_string(f->Length) + " bytes";
        return CvdbfStore::BadValue;
      }
      return PutChecked(table.PutText(k, text));
  }
}
