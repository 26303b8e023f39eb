// Output forms shared by the commands: CSV (RFC 4180) and JSON. CSV input
// is read by CsvInput (csvinput.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A CSV field, quoted when it holds a comma, a double quote, CR or LF.
std::string CsvField(std::string_view text);
// Fields joined with commas and ended with CRLF.
std::string CsvRecord(const std::vector<std::string>& fields);
// CsvField appended to out, for writers that fill one large buffer.
void AppendCsvField(std::string& out, std::string_view text);

// A JSON string literal of UTF-8 text, quotes included.
std::string JsonString(std::string_view utf8);
void AppendJsonString(std::string& out, std::string_view utf8);
// A number in the table's syntax without blanks (an optional sign, digits with
// an optional point, an optional exponent) appended to out as a JSON number of
// the same digits: no '+', no leading zeros, "0" before a leading point, no
// trailing point. JSON numbers have no precision limit, so 20-digit integers
// and 18 significant digits stay exact. False, out unchanged, for other text;
// exponent, when given, says whether the number has one.
bool AppendJsonNumberText(std::string& out, std::string_view number, bool* exponent = nullptr);
// Whether the text is a number of that syntax, and whether it has an exponent.
bool IsNumberText(std::string_view number, bool& exponent);
// A JSON number: integral values as integers, the others in the shortest form
// that reads back as the same double; "null" for infinities and NaN.
std::string JsonNumber(double value);
