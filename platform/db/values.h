// Values that cross the framework's interface: the variant of Locate, Lookup
// and TField::Value, and the framework's date and date-time forms.
//
// Dates: a day count, 1 = 1 January 0001 of the proleptic Gregorian calendar
// (so 1 January 2000 is 730120). Date-times: milliseconds, day count x
// 86,400,000 plus the milliseconds since midnight, held in a double (exact for
// every millisecond of years 1 to 9999). A date field's buffer holds the day
// count as a 32-bit integer; a date-time field's buffer holds the double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace cvdb {

// Null, Boolean, integer, float or UTF-8 text.
using TVariant = std::variant<std::monostate, bool, int64_t, double, std::string>;

bool VarIsNull(const TVariant& v);
// Text form of a value: "" for null, "True"/"False", numbers as AsString gives them.
std::string VarToStr(const TVariant& v);

// Field and definition names compare ignoring ASCII case.
bool SameName(std::string_view a, std::string_view b);

using TDateTime = double;
constexpr int64_t MSecsPerDay = 86400000;

// 0 when y, m, d name no day of years 1 to 9999.
int32_t EncodeDays(int32_t year, int32_t month, int32_t day);
// False for a day count outside years 1 to 9999.
bool DecodeDays(int32_t days, int32_t& year, int32_t& month, int32_t& day);
// "YYYY-MM-DD"; "" for a day count outside years 1 to 9999.
std::string FormatDays(int32_t days);
// "YYYY-MM-DD HH:MM:SS", with ".mmm" when the milliseconds are not 0.
std::string FormatDateTime(TDateTime value);
// "YYYY-MM-DD", optionally followed by " HH:MM[:SS[.mmm]]" (or 'T' for the blank).
bool ParseDateTime(const std::string& text, TDateTime& value);

}  // namespace cvdb
