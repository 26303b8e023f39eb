// Field values in the tool's text forms, shared by dump (reading) and append
// (writing). The forms, by type:
//   C        the stored text without trailing blanks
//   N, F     the stored number (in JSON with its stored digits); blank is null,
//            a text that is no number stays text
//   D        YYYY-MM-DD; blank is null, a text that is no valid date stays text
//   L        true/false by the true letters; blank or '?' is null
//   I        the integer; B of length 8 the double; Y the value to 4 decimals
//   T        YYYY-MM-DDTHH:MM:SS.mmm; a zero day is null
//   M, G, B  (memo kinds) M the memo text, G and B base64 of the memo's bytes;
//            null without a memo (see memovalues.h)
//   others   the stored text without trailing blanks
// Text is code page 437 in the table and UTF-8 here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TcvDBFFile;

struct CvdbfCell {
  enum class Kind { Null, Boolean, Number, Text };
  Kind Type = Kind::Null;
  std::string Csv;   // the CSV text (UTF-8); empty for null
  std::string Json;  // the JSON literal
};

// The value of field k of the table's current record.
CvdbfCell FieldCell(TcvDBFFile& table, int32_t k);

// The cells of the forms above for values that come from elsewhere (the
// dataset's field objects): UTF-8 text, a number with its CSV text, a
// logical value, null.
CvdbfCell TextValueCell(std::string utf8);
CvdbfCell NumberValueCell(std::string csv, double value);
CvdbfCell BooleanValueCell(bool value);
CvdbfCell NullValueCell();
// YYYY-MM-DD, and YYYY-MM-DDTHH:MM:SS.mmm with msOfDay the milliseconds since midnight.
std::string DateText(int64_t year, int month, int day);
std::string DateTimeText(int64_t year, int month, int day, int64_t msOfDay);
// The shortest text that reads back as the same double.
std::string DoubleText(double value);

enum class CvdbfStore { Stored, BadValue, EngineError };
// Stores a value given in its text form (UTF-8) into field k of the record
// buffer. An empty text leaves the field as BlankRecord made it, except that
// text-held fields become blanks. On BadValue, why says what is wrong.
CvdbfStore StoreFieldText(TcvDBFFile& table, int32_t k, std::string_view utf8, std::string& why);
